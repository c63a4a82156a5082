/*
 * Simulates a CKKS ciphertext by keeping its slot values as plain complex numbers, next to a chain
 * index, scale and device. Each binary operation checks the operand's device, size and chain
 * index. It then counts itself in the context under its RunStats code, updates the values and
 * reports them to the context with the chain index. Composite operations (multiply, multiplyPlain,
 * square) run their checks before the raw step, then relinearize and rescale. Products and
 * rotations write into a thread-local scratch buffer that is swapped with the ciphertext's own
 * storage. The certainlyAccepts family predicts, without changing anything, whether an operation
 * would pass these checks.
 */
#include "hebase/mockup/MockupCiphertext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "hebase/RunStats.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/SectionTimer.h"

namespace quorvane {

MockupCiphertext::MockupCiphertext(const MockupContext& he)
    : AbstractCiphertext(he), mockupContext(&he)
{
}

MockupCiphertext::~MockupCiphertext() {}

// ---- Helpers ----

namespace {

typedef std::complex<double> Complex;

// Value loops built for the baseline and, where the platform dispatches at
// load time, for AVX2 as well.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define QV_VALUE_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QV_VALUE_LOOP
#endif

// out[i] = a[i] * b[i] by the textbook formula (ac - bd, ad + bc), which the
// compiler vectorises; returns whether an operand part is infinite. Only then
// can std::complex's product differ (it recovers infinities that the formula
// turns into NaN + iNaN, C99 Annex G); with finite or NaN operands the two are
// equal to the bit, contraction into fused multiply-adds being off.
QV_VALUE_LOOP __attribute__((optimize("fp-contract=off"))) bool
multiplyParts(const double* a, const double* b, double* out, size_t n)
{
  // HUGE_VAL is positive infinity for IEEE doubles, so fabs(x) == inf catches both signs.
  const double inf = HUGE_VAL;
  // Flags are OR-ed without branching, so the loop body stays the same for every slot.
  int infinite = 0;
  for (size_t i = 0; i < n; ++i) {
    // std::complex<double> arrays are laid out as interleaved pairs: slot i has its real part at
    // 2i and its imaginary part at 2i + 1.
    const double ar = a[2 * i];
    const double ai = a[2 * i + 1];
    const double br = b[2 * i];
    const double bi = b[2 * i + 1];
    out[2 * i] = ar * br - ai * bi;
    out[2 * i + 1] = ar * bi + ai * br;
    infinite |= (std::fabs(ar) == inf) | (std::fabs(ai) == inf) | (std::fabs(br) == inf) |
                (std::fabs(bi) == inf);
  }
  return infinite != 0;
}

// A buffer of the thread that takes the values of an operation and is then
// swapped with the operand's, so that no copy is made.
std::vector<Complex>& scratchOfSize(size_t n)
{
  // Per thread, so concurrent operations never share it. It is reallocated only when the size
  // changes. After a swap it holds the operand's former buffer, so a repeat at the same size
  // allocates nothing.
  thread_local std::vector<Complex> scratch;
  if (scratch.size() != n)
    scratch = std::vector<Complex>(n);
  return scratch;
}

// a[i] *= b[i] for every i, with std::complex's results; b may be a.
void multiplyValues(std::vector<Complex>& a, const std::vector<Complex>& b)
{
  const size_t n = a.size();
  // The results go to a separate buffer, so when b is a, its values are not overwritten while they
  // are still being read.
  std::vector<Complex>& out = scratchOfSize(n);
  const bool infinite = multiplyParts(reinterpret_cast<const double*>(a.data()),
                                      reinterpret_cast<const double*>(b.data()),
                                      reinterpret_cast<double*>(out.data()), n);
  // Every slot is recomputed with std::complex, not only the infinite ones.
  if (infinite)
    for (size_t i = 0; i < n; ++i)
      out[i] = a[i] * b[i];
  // After the swap, a holds the products and the scratch buffer holds the old values.
  a.swap(out);
}

// Slot i receives slot i + shift (0 <= shift < size).
void rotateValues(std::vector<Complex>& values, size_t shift)
{
  std::vector<Complex>& out = scratchOfSize(values.size());
  // For values [a, b, c, d] and shift 1, out becomes [b, c, d, a]: the tail from shift goes first,
  // then the first shift values go at the end.
  std::copy(values.begin() + shift, values.end(), out.begin());
  std::copy(values.begin(), values.begin() + shift, out.end() - shift);
  values.swap(out);
}

} // namespace

void MockupCiphertext::checkDevice(DeviceType otherDevice) const
{
  if (getCurrentDevice() != otherDevice)
    throw std::runtime_error("Operands are not in the same device (CPU / GPU).");
}

void MockupCiphertext::checkMatching(size_t otherSize, int otherChainIndex,
                                     const char* otherKind) const
{
  // Sizes are checked before chain indexes, so a ciphertext that differs in both is refused as
  // "mismatching sizes".
  if (rawVals.size() != otherSize)
    throw std::invalid_argument("mismatching sizes");
  if (!he.getTraits().getAutomaticallyManagesChainIndices() && getChainIndex() != otherChainIndex)
    throw std::invalid_argument("MockupCiphertext: mismatching chain indexes. This ciphertext: " +
                                std::to_string(getChainIndex()) + ", other " + otherKind + ": " +
                                std::to_string(otherChainIndex));
}

const MockupCiphertext& MockupCiphertext::checkOperand(const AbstractCiphertext& other) const
{
  // An operand of another kind makes dynamic_cast throw std::bad_cast.
  const MockupCiphertext& o = dynamic_cast<const MockupCiphertext&>(other);
  checkDevice(o.getCurrentDevice());
  checkMatching(o.rawVals.size(), o.getChainIndex(), "ciphertext");
  return o;
}

const MockupPlaintext& MockupCiphertext::checkOperand(const AbstractPlaintext& other) const
{
  const MockupPlaintext& o = dynamic_cast<const MockupPlaintext&>(other);
  checkDevice(o.getCurrentDevice());
  checkMatching(o.rawVals.size(), o.getChainIndex(), "plaintext");
  return o;
}

// Values are reported together with the current chain index (-1 when hidden).
void MockupCiphertext::trackValues() const { mockupContext->trackValues(rawVals, getChainIndex()); }

void MockupCiphertext::count(int code) const
{
  mockupContext->trackOperation(code, getChainIndex());
}

template <typename Operand, typename Op>
void MockupCiphertext::combine(const Operand& other, int code, Op op)
{
  // All checks run before the count, so a refused operation neither counts nor changes values.
  const std::vector<std::complex<double>>& w = checkOperand(other).rawVals;
  count(code);
  // Each value of w is read before the same slot is written: other may be
  // this very ciphertext.
  for (size_t i = 0; i < rawVals.size(); ++i)
    rawVals[i] = op(rawVals[i], w[i]);
  trackValues();
}

template <typename Operand>
void MockupCiphertext::multiplyBy(const Operand& other, int code)
{
  const std::vector<std::complex<double>>& w = checkOperand(other).rawVals;
  count(code);
  // The product is written through the scratch buffer, so other may be this ciphertext.
  multiplyValues(rawVals, w);
  trackValues();
}

template <typename Op>
void MockupCiphertext::transform(Op op)
{
  for (std::complex<double>& v : rawVals)
    v = op(v);
  trackValues();
}

// ---- Copy and persistence ----

std::shared_ptr<AbstractCiphertext> MockupCiphertext::doClone() const
{
  SectionTimer timer("MockupCiphertext::doClone");
  // A copy is counted only when the chain index is visible and set.
  if (getChainIndex() != -1)
    count(RunStats::C_COPY);
  return std::shared_ptr<AbstractCiphertext>(new MockupCiphertext(*this));
}

void MockupCiphertext::moveFrom(AbstractCiphertext& other)
{
  MockupCiphertext& o = dynamic_cast<MockupCiphertext&>(other);
  // The other ciphertext's values are moved out, leaving its vector in a moved-from state.
  rawVals = std::move(o.rawVals);
  chainIndex = o.chainIndex;
  scale = o.scale;
  device = o.device;
}

int64_t MockupCiphertext::save(std::ostream& out) const
{
  LeafTimer timer("MockupCiphertext::save");
  // Ciphertext and plaintext bodies share the MockupPlaintext format. The same false flag is
  // passed to save, checkSavable and load.
  return MockupPlaintext::saveBody(out, rawVals, chainIndex, false);
}

void MockupCiphertext::checkSavable() const
{
  MockupPlaintext::checkBodySavable(rawVals.size(), false);
}

int64_t MockupCiphertext::load(std::istream& in)
{
  LeafTimer timer("MockupCiphertext::load");
  int64_t read = MockupPlaintext::loadBody(in, he, false, rawVals, chainIndex);
  // A body with no values is not reported to the context.
  if (!rawVals.empty())
    trackValues();
  return read;
}

// ---- Ciphertext operands ----

void MockupCiphertext::add(const AbstractCiphertext& other)
{
  SectionTimer timer("MockupCiphertext::add");
  // The device is checked again in addRaw and in checkOperand; all three checks agree.
  checkDevice(other.getCurrentDevice());
  addRaw(other);
}

void MockupCiphertext::addRaw(const AbstractCiphertext& other)
{
  LeafTimer timer("MockupCiphertext::addRaw");
  checkDevice(other.getCurrentDevice());
  combine(other, RunStats::ADD_RAW, std::plus<std::complex<double>>());
}

void MockupCiphertext::sub(const AbstractCiphertext& other)
{
  SectionTimer timer("MockupCiphertext::sub");
  checkDevice(other.getCurrentDevice());
  subRaw(other);
}

void MockupCiphertext::subRaw(const AbstractCiphertext& other)
{
  LeafTimer timer("MockupCiphertext::subRaw");
  checkDevice(other.getCurrentDevice());
  combine(other, RunStats::SUB_RAW, std::minus<std::complex<double>>());
}

void MockupCiphertext::multiply(const AbstractCiphertext& other)
{
  SectionTimer timer("MockupCiphertext::multiply");
  checkDevice(other.getCurrentDevice());
  // Operand and rescale target are checked before multiplyRaw, so a refused product changes
  // nothing and counts nothing.
  checkOperand(other);
  checkRescalable();
  multiplyRaw(other);
  relinearize();
  rescale();
}

void MockupCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  LeafTimer timer("MockupCiphertext::multiplyRaw");
  checkDevice(other.getCurrentDevice());
  multiplyBy(other, RunStats::MULTIPLY_RAW);
}

// ---- Plaintext operands ----

void MockupCiphertext::addPlain(const AbstractPlaintext& plain)
{
  SectionTimer timer("MockupCiphertext::addPlain");
  // The device is checked by checkOperand inside combine.
  addPlainRaw(plain);
}

void MockupCiphertext::addPlainRaw(const AbstractPlaintext& plain)
{
  LeafTimer timer("MockupCiphertext::addPlainRaw");
  combine(plain, RunStats::ADD_PLAIN_RAW, std::plus<std::complex<double>>());
}

void MockupCiphertext::subPlain(const AbstractPlaintext& plain)
{
  SectionTimer timer("MockupCiphertext::subPlain");
  subPlainRaw(plain);
}

void MockupCiphertext::subPlainRaw(const AbstractPlaintext& plain)
{
  LeafTimer timer("MockupCiphertext::subPlainRaw");
  combine(plain, RunStats::SUB_PLAIN_RAW, std::minus<std::complex<double>>());
}

void MockupCiphertext::multiplyPlain(const AbstractPlaintext& plain)
{
  SectionTimer timer("MockupCiphertext::multiplyPlain");
  checkDevice(plain.getCurrentDevice());
  checkOperand(plain);
  checkRescalable();
  multiplyPlainRaw(plain);
  // No relinearization, unlike multiply.
  rescale();
}

void MockupCiphertext::multiplyPlainRaw(const AbstractPlaintext& plain)
{
  LeafTimer timer("MockupCiphertext::multiplyPlainRaw");
  checkDevice(plain.getCurrentDevice());
  multiplyBy(plain, RunStats::MULTIPLY_PLAIN_RAW);
}

// ---- Single-operand operations ----

void MockupCiphertext::square()
{
  SectionTimer timer("MockupCiphertext::square");
  checkRescalable();
  squareRaw();
  relinearize();
  rescale();
}

void MockupCiphertext::squareRaw()
{
  LeafTimer timer("MockupCiphertext::squareRaw");
  count(RunStats::SQUARE_RAW);
  // Each slot v becomes v², with real part re² - im² and imaginary part 2·re·im.
  transform([](std::complex<double> v) {
    return std::complex<double>(v.real() * v.real() - v.imag() * v.imag(),
                                2 * v.real() * v.imag());
  });
}

void MockupCiphertext::multiplyScalar(int scalar)
{
  SectionTimer timer("MockupCiphertext::multiplyScalar(int)");
  count(RunStats::MULTIPLY_PLAIN_RAW);
  // Both parts are scaled by the integer as a double. The chain index does not move.
  double factor = static_cast<double>(scalar);
  transform([factor](std::complex<double> v) {
    return std::complex<double>(v.real() * factor, v.imag() * factor);
  });
}

void MockupCiphertext::relinearize() { count(RunStats::RELINEARIZE); }

void MockupCiphertext::rescale() { rescaleRaw(); }

void MockupCiphertext::rescaleRaw()
{
  // Counted before reduceChainIndex, so the rescale is recorded at its starting chain index.
  count(RunStats::RESCALE_RAW);
  reduceChainIndex();
}

void MockupCiphertext::conjugate() { conjugateRaw(); }

void MockupCiphertext::conjugateRaw()
{
  LeafTimer timer("MockupCiphertext::conjugate");
  // Conjugation is not counted but its values are tracked.
  transform([](std::complex<double> v) { return std::conj(v); });
}

void MockupCiphertext::negate()
{
  LeafTimer timer("MockupCiphertext::negate");
  count(RunStats::NEGATE);
  transform([](std::complex<double> v) { return std::complex<double>(-v.real(), -v.imag()); });
}

void MockupCiphertext::rotate(int n)
{
  LeafTimer timer("MockupCiphertext::rotate");
  count(RunStats::ROTATE);
  mockupContext->trackRotation(n);
  // An empty ciphertext is still counted and its rotation recorded; it only has no values to move.
  if (rawVals.empty())
    return;
  // Offsets of any size are taken modulo the number of values.
  int64_t size = static_cast<int64_t>(rawVals.size());
  // C++ % keeps the sign of n. For n = -1 with 8 values, -1 % 8 = -1, (-1 + 8) % 8 = 7, so slot i
  // receives slot i + 7, the same as slot i - 1.
  int64_t shift = ((static_cast<int64_t>(n) % size) + size) % size;
  rotateValues(rawVals, static_cast<size_t>(shift));
}

void MockupCiphertext::innerSum(int rot1, int rot2, bool reverse)
{
  LeafTimer timer("MockupCiphertext::innerSum");
  addRotatedCopies(rot1, rot2, reverse);
}

void MockupCiphertext::multiplyByChangingScale(double factor)
{
  LeafTimer timer("MockupCiphertext::multiplyByChangingScale");
  // Nothing is counted, and the stored scale is not changed here.
  transform([factor](std::complex<double> v) {
    return std::complex<double>(v.real() * factor, v.imag() * factor);
  });
}

// ---- Chain index ----

void MockupCiphertext::setChainIndex(int newChainIndex)
{
  // With hidden chain indexes the call is ignored entirely: no check and no tracking.
  if (!he.getTraits().getSupportsExplicitChainIndices())
    return;
  checkChainIndexTarget(newChainIndex);
  chainIndex = newChainIndex;
  // Values are reported at the new chain index before the index itself is recorded.
  trackValues();
  mockupContext->trackChainIndex(newChainIndex);
}

void MockupCiphertext::checkChainIndexTarget(int newChainIndex) const
{
  // At current index 5, the value 3 passes and 6 is refused, as is any value below 0 or above the
  // top.
  if (newChainIndex < 0 || newChainIndex > he.getTopChainIndex() || newChainIndex > chainIndex)
    throw std::invalid_argument(
        "Given chain index is out of range or higher than current. Given CI= " +
        std::to_string(newChainIndex) + " current CI= " + std::to_string(chainIndex));
}

bool MockupCiphertext::certainlyMatches(DeviceType otherDevice, size_t otherSize,
                                        int otherChainIndex, bool rescaled, bool lowered) const
{
  // With lowered, a lower operand is met at its chain index, which
  // setChainIndex accepts when it is one the tracking accepts.
  const int at = lowered && otherChainIndex < chainIndex ? otherChainIndex : chainIndex;
  // A product with rescaling must land at 1 or above so that the rescale stays at or above 0.
  const int lowest = rescaled ? 1 : 0;
  // Always false when chain indexes are hidden, unlike certainlyTakesLevels. Example: this at 5,
  // other at 3, lowered gives at = 3, which matches 3, so true when the device and size match.
  return he.getTraits().getSupportsExplicitChainIndices() && getCurrentDevice() == otherDevice &&
         rawVals.size() == otherSize &&
         (he.getTraits().getAutomaticallyManagesChainIndices() || at == otherChainIndex) &&
         at >= lowest && at <= he.getTopChainIndex();
}

bool MockupCiphertext::certainlyAccepts(CipherOperation op, const AbstractCiphertext& other) const
{
  const auto* o = dynamic_cast<const MockupCiphertext*>(&other);
  // An operand of another kind or another context is never certain.
  if (o == nullptr || &o->he != &he)
    return false;
  const bool rescaled = op == &AbstractCiphertext::multiply;
  const bool known = rescaled || op == &AbstractCiphertext::add ||
                     op == &AbstractCiphertext::addRaw || op == &AbstractCiphertext::sub ||
                     op == &AbstractCiphertext::subRaw || op == &AbstractCiphertext::multiplyRaw;
  // Ciphertext operands may be met at a lower chain index.
  return known && certainlyMatches(o->getCurrentDevice(), o->rawVals.size(), o->getChainIndex(),
                                   rescaled, true);
}

bool MockupCiphertext::certainlyAccepts(PlainOperation op, const AbstractPlaintext& other) const
{
  const auto* p = dynamic_cast<const MockupPlaintext*>(&other);
  if (p == nullptr || &p->getContext() != &he)
    return false;
  const bool rescaled = op == &AbstractCiphertext::multiplyPlain;
  const bool known = rescaled || op == &AbstractCiphertext::addPlain ||
                     op == &AbstractCiphertext::addPlainRaw ||
                     op == &AbstractCiphertext::subPlain ||
                     op == &AbstractCiphertext::subPlainRaw ||
                     op == &AbstractCiphertext::multiplyPlainRaw;
  // Not lowered: a plaintext must be at this ciphertext's own chain index unless the context
  // manages chain indexes.
  return known && certainlyMatches(p->getCurrentDevice(), p->getRawValues().size(),
                                   p->getChainIndex(), rescaled, false);
}

bool MockupCiphertext::certainlyTakesLevels(int levels) const
{
  // An empty ciphertext or a negative level count always fails.
  if (rawVals.empty() || levels < 0)
    return false;
  return !he.getTraits().getSupportsExplicitChainIndices() ||
         (chainIndex - levels >= 0 && chainIndex <= he.getTopChainIndex());
}

void MockupCiphertext::checkRescalable() const
{
  // The rescale target must be a valid setChainIndex target. At 0, the target -1 is refused.
  if (he.getTraits().getSupportsExplicitChainIndices())
    checkChainIndexTarget(chainIndex - 1);
}

int MockupCiphertext::getChainIndex() const
{
  // Hidden chain indexes report -1 whatever value is stored.
  return he.getTraits().getSupportsExplicitChainIndices() ? chainIndex : -1;
}

int MockupCiphertext::slotCount() const { return he.slotCount(); }

} // namespace quorvane
