/*
 * Simulates a CKKS ciphertext that holds no values, only a chain index and a flag marking whether
 * one was set. Each operation first checks its operands' chain indexes, then counts itself in the
 * context under its RunStats code at this ciphertext's chain index. Rescales lower the chain
 * index. Composite operations (multiply, multiplyPlain, square) are built from raw counts plus
 * relinearize and rescaleRaw. Saving, loading, conjugation and scale changes are refused with "Not
 * implemented".
 */
#include "hebase/mockup/EmptyCiphertext.h"

#include <algorithm>
#include <stdexcept>

#include "hebase/AbstractPlaintext.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/EmptyContext.h"

namespace quorvane {

namespace {

[[noreturn]] void refuseNotImplemented() { throw std::runtime_error("Not implemented"); }

const char* const CHAIN_INDEX_OUT_OF_RANGE =
    "Given chain index is out of range or higher than current";

} // namespace

EmptyCiphertext::EmptyCiphertext(const EmptyContext& he)
    : AbstractCiphertext(he), emptyContext(&he)
{
}

EmptyCiphertext::~EmptyCiphertext() {}

std::shared_ptr<AbstractCiphertext> EmptyCiphertext::doClone() const
{
  // A copy is counted only when the chain index is visible and set; getChainIndex gives -1
  // otherwise.
  if (getChainIndex() != -1)
    count(RunStats::C_COPY);
  // The private copy constructor copies the context pointer, chain index and flag.
  return std::shared_ptr<EmptyCiphertext>(new EmptyCiphertext(*this));
}

void EmptyCiphertext::moveFrom(AbstractCiphertext& other)
{
  // A ciphertext of another kind makes dynamic_cast throw std::bad_cast.
  const EmptyCiphertext& o = dynamic_cast<const EmptyCiphertext&>(other);
  chainIndex = o.chainIndex;
  chainIndexSet = o.chainIndexSet;
}

int64_t EmptyCiphertext::save(std::ostream&) const { refuseNotImplemented(); }

int64_t EmptyCiphertext::load(std::istream&) { refuseNotImplemented(); }

void EmptyCiphertext::checkChainIndex(int otherChainIndex) const
{
  // With chain indexes not managed automatically, an operand at 3 against this ciphertext at 4 is
  // refused. An operand at -1 against a hidden index (-1) passes.
  if (!emptyContext->getTraits().getAutomaticallyManagesChainIndices() &&
      otherChainIndex != getChainIndex())
    throw std::invalid_argument("mismatching chain indexes");
}

// The chain index is -1 when the context hides chain indexes.
void EmptyCiphertext::count(int code) const { emptyContext->trackOperation(code, getChainIndex()); }

void EmptyCiphertext::add(const AbstractCiphertext& other) { addRaw(other); }

void EmptyCiphertext::addRaw(const AbstractCiphertext& other)
{
  checkChainIndex(other.getChainIndex());
  count(RunStats::ADD_RAW);
}

void EmptyCiphertext::sub(const AbstractCiphertext& other) { subRaw(other); }

void EmptyCiphertext::subRaw(const AbstractCiphertext& other)
{
  checkChainIndex(other.getChainIndex());
  count(RunStats::SUB_RAW);
}

void EmptyCiphertext::multiply(const AbstractCiphertext& other)
{
  // Both checks come before any count, so a refused product leaves the statistics unchanged. The
  // product is counted as multiplyRaw, relinearize and rescaleRaw.
  checkChainIndex(other.getChainIndex());
  checkRescalable();
  count(RunStats::MULTIPLY_RAW);
  relinearize();
  rescaleRaw();
}

void EmptyCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  checkChainIndex(other.getChainIndex());
  count(RunStats::MULTIPLY_RAW);
}

void EmptyCiphertext::addPlain(const AbstractPlaintext& plain) { addPlainRaw(plain); }

void EmptyCiphertext::addPlainRaw(const AbstractPlaintext& plain)
{
  checkChainIndex(plain.getChainIndex());
  count(RunStats::ADD_PLAIN_RAW);
}

void EmptyCiphertext::subPlain(const AbstractPlaintext& plain) { subPlainRaw(plain); }

void EmptyCiphertext::subPlainRaw(const AbstractPlaintext& plain)
{
  checkChainIndex(plain.getChainIndex());
  count(RunStats::SUB_PLAIN_RAW);
}

void EmptyCiphertext::multiplyPlain(const AbstractPlaintext& plain)
{
  checkChainIndex(plain.getChainIndex());
  checkRescalable();
  count(RunStats::MULTIPLY_PLAIN_RAW);
  // Unlike multiply, no relinearization is counted.
  rescaleRaw();
}

void EmptyCiphertext::multiplyPlainRaw(const AbstractPlaintext& plain)
{
  checkChainIndex(plain.getChainIndex());
  count(RunStats::MULTIPLY_PLAIN_RAW);
}

void EmptyCiphertext::square()
{
  // Squaring has no operand, so only the rescale target is checked.
  checkRescalable();
  squareRaw();
  relinearize();
  rescaleRaw();
}

void EmptyCiphertext::squareRaw() { count(RunStats::SQUARE_RAW); }

// No rescale: the chain index stays where it is.
void EmptyCiphertext::multiplyScalar(int) { count(RunStats::MULTIPLY_PLAIN_RAW); }

void EmptyCiphertext::relinearize() { count(RunStats::RELINEARIZE); }

void EmptyCiphertext::rescale() { rescaleRaw(); }

void EmptyCiphertext::rescaleRaw()
{
  // Counted before reduceChainIndex, so the rescale is recorded at the chain index it starts from.
  count(RunStats::RESCALE_RAW);
  reduceChainIndex();
}

void EmptyCiphertext::setScale(double) {}

double EmptyCiphertext::getScale() const { return 1.0; }

void EmptyCiphertext::conjugate() { refuseNotImplemented(); }

void EmptyCiphertext::conjugateRaw() { refuseNotImplemented(); }

void EmptyCiphertext::negate() { count(RunStats::NEGATE); }

void EmptyCiphertext::rotate(int n)
{
  count(RunStats::ROTATE);
  // The offset is recorded with the context in addition to the count.
  emptyContext->trackRotation(n);
}

void EmptyCiphertext::innerSum(int rot1, int rot2, bool reverse)
{
  // Zero or negative offsets are refused before the copy and before anything is counted.
  if (rot1 <= 0 || rot2 <= 0)
    throw std::invalid_argument("Rotation offsets should be positive.");
  // The copy counts cCopy when the index is visible. For rot1 = 1 and rot2 = 8 the loop runs at a
  // = 1, 2 and 4, giving three rotations and three additions.
  std::shared_ptr<AbstractCiphertext> t = doClone();
  // Doubling a positive int overflows long before a realistic rot2; stop there.
  for (int64_t a = rot1; a < rot2; a *= 2) {
    int step = static_cast<int>(a);
    t->rotate(reverse ? -step : step);
    add(*t);
  }
}

void EmptyCiphertext::setChainIndex(int k)
{
  // The flag is set before the traits check, so the ciphertext stops being empty even when hidden
  // chain indexes make the value be ignored.
  chainIndexSet = true;
  if (!emptyContext->getTraits().getSupportsExplicitChainIndices())
    return;
  // While unset (-1), any k from 0 to the top is accepted. Once at 5, a value of 3 is accepted and
  // 6 is refused.
  if (k < 0 || k > emptyContext->getTopChainIndex() || (chainIndex != -1 && k > chainIndex))
    throw std::invalid_argument(CHAIN_INDEX_OUT_OF_RANGE);
  chainIndex = k;
  emptyContext->trackChainIndex(k);
}

void EmptyCiphertext::checkRescalable() const
{
  // At chain index 0 (or unset -1) a rescale would go below 0, so it is refused; at 1 it is
  // allowed.
  if (emptyContext->getTraits().getSupportsExplicitChainIndices() && chainIndex - 1 < 0)
    throw std::invalid_argument(CHAIN_INDEX_OUT_OF_RANGE);
}

bool EmptyCiphertext::certainlyAccepts(CipherOperation op, const AbstractCiphertext& other) const
{
  const auto* o = dynamic_cast<const EmptyCiphertext*>(&other);
  // A ciphertext of another kind or another context, or an empty operand on either side, is never
  // certain.
  if (o == nullptr || o->emptyContext != emptyContext || isEmpty() || o->isEmpty())
    return false;
  const bool rescaled = op == &AbstractCiphertext::multiply;
  const bool known = rescaled || op == &AbstractCiphertext::add ||
                     op == &AbstractCiphertext::addRaw || op == &AbstractCiphertext::sub ||
                     op == &AbstractCiphertext::subRaw || op == &AbstractCiphertext::multiplyRaw;
  const HeTraits& traits = emptyContext->getTraits();
  // An unknown operation gives false. Without explicit chain indexes, any known one gives true.
  if (!known || !traits.getSupportsExplicitChainIndices())
    return known;
  // A lower operand is met at its chain index, to which this one is lowered first.
  const int at = std::min(chainIndex, o->chainIndex);
  // This at 5 and other at 3 meet at 3, which equals the other's index, so true. This at 3 and
  // other at 5 meet at 3, which is not 5, so true only when the context manages chain indexes. A
  // product with rescaling also needs at least 1.
  return (traits.getAutomaticallyManagesChainIndices() || at == o->chainIndex) &&
         at >= (rescaled ? 1 : 0) && at <= emptyContext->getTopChainIndex();
}

bool EmptyCiphertext::certainlyTakesLevels(int levels) const
{
  if (isEmpty() || levels < 0)
    return false;
  // At chain index 3, taking 3 levels passes (3 - 3 = 0) and 4 fails. An empty ciphertext or a
  // negative count always fails.
  return !emptyContext->getTraits().getSupportsExplicitChainIndices() ||
         (chainIndex - levels >= 0 && chainIndex <= emptyContext->getTopChainIndex());
}

int EmptyCiphertext::getChainIndex() const
{
  // Hidden chain indexes report -1 whatever value is stored.
  return emptyContext->getTraits().getSupportsExplicitChainIndices() ? chainIndex : -1;
}

int EmptyCiphertext::slotCount() const { return emptyContext->slotCount(); }

void EmptyCiphertext::multiplyByChangingScale(double) { refuseNotImplemented(); }

} // namespace quorvane
