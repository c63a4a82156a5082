/*
 * Gives backend ciphertexts the operations that can be built from their primitive ones. Scalar and
 * imaginary-unit products encode a plaintext at the ciphertext's own chain index and hand it to
 * addPlain or multiplyPlain. The real part comes from conjugate and add, and sums of rotations
 * from repeated clone, rotate and add. It also holds the defaults a backend may override: CPU
 * device, no memory estimate, no remod, no certain acceptance, and a debug printout that decrypts
 * through the context's encoder when a secret key is present. Every operation changes this object
 * in place, and doClone supplies a copy wherever the old value is still needed.
 */
#include "hebase/AbstractCiphertext.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "hebase/AbstractEncoder.h"
#include "hebase/AbstractPlaintext.h"
#include "hebase/HeContext.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/SectionTimer.h"

namespace quorvane {

namespace {

/// A plaintext of c's context holding value (a scalar for every slot, or a
/// vector) encoded at c's chain index by a new encoder on c's device.
template <typename T>
std::shared_ptr<AbstractPlaintext> encodeFor(const AbstractCiphertext& c, const T& value)
{
  // Device and chain index are both taken from c, so the plaintext matches the ciphertext it will
  // be combined with.
  const HeContext& he = c.getContext();
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  encoder->setDefaultDevice(c.getCurrentDevice());
  std::shared_ptr<AbstractPlaintext> plain = he.createAbstractPlaintext();
  encoder->encode(*plain, value, c.getChainIndex());
  return plain;
}

double maxAbs(const std::vector<std::complex<double>>& values)
{
  // Largest slot magnitude, 0 for an empty vector; hypot avoids overflow from squaring large
  // parts.
  double m = 0;
  for (const std::complex<double>& v : values)
    m = std::max(m, std::hypot(v.real(), v.imag()));
  return m;
}

} // namespace

AbstractCiphertext::~AbstractCiphertext() {}

void AbstractCiphertext::debugPrint(const std::string& title, Verbosity verbosity,
                                    std::ostream& out) const
{
  LeafTimer timer("AbstractCiphertext::debugPrint");
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "CTile", title);
  const HeTraits& traits = he.getTraits();
  // c counts the fields printed so far, so a later field gets a leading comma only when something
  // came before it.
  int c = 0;
  if (traits.getSupportsExplicitChainIndices()) {
    out << " CI=" << getChainIndex();
    c = 1;
  }
  if (traits.getSupportsScaledEncoding()) {
    if (c > 0)
      out << ",";
    out << " logscale=" << std::log2(getScale()) << " ";
    ++c;
  }
  // Low verbosity stops here, before any decryption.
  if (verbosity == VERBOSITY_LOW)
    return;
  // Values can be shown only by decrypting, which needs the secret key and is not attempted on a
  // multi-party context.
  if (!he.hasSecretKey()) {
    out << " NO SECRET KEY" << std::endl;
    return;
  }
  if (he.isMultiParty()) {
    out << " MULTI KEY" << std::endl;
    return;
  }
  std::vector<std::complex<double>> values = he.getEncoder()->decryptDecodeComplex(*this);
  double m = maxAbs(values);
  if (traits.getSupportsScaledEncoding()) {
    if (c > 0)
      out << ",";
    // Bits used by the largest value: a scale of 2^40 and a maximum of 4 give log2(2^40 * 4) = 42.
    out << " bit usage=" << std::log2(getScale() * m);
    ++c;
  }
  if (c > 0)
    out << ",";
  out << " max value=";
  PrintUtils::printDouble(out, m);
  out << std::endl;
  PrintUtils::printComplexVector(out, values);
  out << std::endl;
}

void AbstractCiphertext::addScalar(double scalar)
{
  SectionTimer timer("AbstractCiphertext::addScalar(double)");
  addPlain(*encodeFor(*this, scalar));
}

void AbstractCiphertext::addScalar(int scalar)
{
  SectionTimer timer("AbstractCiphertext::addScalar(int)");
  addPlain(*encodeFor(*this, scalar));
}

void AbstractCiphertext::multiplyScalar(double scalar)
{
  SectionTimer timer("AbstractCiphertext::multiplyScalar(double)");
  multiplyPlain(*encodeFor(*this, scalar));
}

void AbstractCiphertext::multiplyScalar(int scalar)
{
  SectionTimer timer("AbstractCiphertext::multiplyScalar(int)");
  multiplyPlain(*encodeFor(*this, scalar));
}

void AbstractCiphertext::multiplyImaginaryUnit()
{
  SectionTimer timer("AbstractCiphertext::multiplyImaginaryUnit");
  if (!he.getTraits().getSupportsComplexNumbers())
    throw std::runtime_error("HeContext does not support operations with complex numbers.");
  // Every slot holds i, so one multiplyPlain, with its rescale, multiplies all slots by i.
  std::vector<std::complex<double>> units(he.slotCount(), std::complex<double>(0, 1));
  multiplyPlain(*encodeFor(*this, units));
}

void AbstractCiphertext::nullifyImaginaryPart()
{
  SectionTimer timer("AbstractCiphertext::nullifyImaginaryPart");
  if (!he.getTraits().getSupportsComplexNumbers())
    return;
  // Worked out on the copy, so that a refused halving (no chain index left,
  // say) leaves this ciphertext as it was.
  std::shared_ptr<AbstractCiphertext> res = doClone();
  // conj(x) + x is twice the real part; the halving goes through multiplyPlain, which rescales and
  // so lowers the chain index by one.
  res->conjugate();
  res->add(*this);
  res->multiplyScalar(0.5);
  moveFrom(*res);
}

void AbstractCiphertext::innerSum(int rot1, int rot2, bool reverse)
{
  SectionTimer timer("AbstractCiphertext::innerSum");
  addRotatedCopies(rot1, rot2, reverse);
}

void AbstractCiphertext::addRotatedCopies(int rot1, int rot2, bool reverse)
{
  // A zero offset would never grow and a negative one would grow downward, so the loop could not
  // end.
  if (rot1 <= 0 || rot2 <= 0)
    throw std::invalid_argument("Rotation offsets should be positive.");
  // 64-bit so that doubling past the int range ends the loop.
  for (int64_t a = rot1; a < rot2; a *= 2) {
    // Each pass rotates the running sum, so the count of summed rotations doubles: rot1 1 and rot2
    // 8 run a = 1, 2, 4 and leave rotations 0 to 7; rot2 6 runs the same passes.
    std::shared_ptr<AbstractCiphertext> rotated = doClone();
    rotated->rotate(reverse ? -static_cast<int>(a) : static_cast<int>(a));
    add(*rotated);
  }
}

void AbstractCiphertext::innerSum(int n) { innerSum(1, n, false); }

// The base class stays on the CPU: moving does nothing and the reported device is CPU.
void AbstractCiphertext::toDevice(DeviceType) {}

DeviceType AbstractCiphertext::getCurrentDevice() const { return DEVICE_CPU; }

void AbstractCiphertext::remod(uint64_t)
{
  throw std::runtime_error("remod operation not implemented for this class of ciphertext");
}

void AbstractCiphertext::sumExpBySquaringLeftToRight(int n)
{
  SectionTimer timer("AbstractCiphertext::sumExpBySquaringLeftToRight");
  if (n == 0) {
    std::cout << "sumExpBySquaringLeftToRight() finished with " << 0 << " rotations"
              << std::endl;
    return;
  }
  if (n < 0)
    return;
  // topBit is the index of the highest set bit: 5 (binary 101) gives 2.
  int topBit = 0;
  while ((n >> (topBit + 1)) != 0)
    ++topBit;
  std::shared_ptr<AbstractCiphertext> orig = doClone();
  int a = 1; // terms summed so far
  // This holds rotations 0 .. a-1 of the original; adding a copy rotated by a makes 0 .. 2a-1, and
  // a set bit then shifts that to 1 .. 2a and adds the original. For n = 5, a goes 1, 2, 4, then
  // 5.
  for (int j = topBit - 1; j >= 0; --j) {
    std::shared_ptr<AbstractCiphertext> t = doClone();
    t->rotate(a);
    add(*t);
    a *= 2;
    if ((n >> j) & 1) {
      rotate(1);
      add(*orig);
      a += 1;
    }
  }
}

void AbstractCiphertext::sumExpBySquaringRightToLeft(int n)
{
  SectionTimer timer("AbstractCiphertext::sumExpBySquaringRightToLeft");
  if (n <= 1)
    return;
  // acc collects the lower bits' rotations while this keeps the block 0 .. a-1; at the end acc is
  // rotated by a to sit after it. For n = 6: acc = rotations 0, 1, this = 0 .. 3, then acc adds 4
  // and 5.
  std::shared_ptr<AbstractCiphertext> acc;
  int a = 1;
  do {
    if (n % 2 == 1) {
      if (!acc) {
        acc = doClone();
      } else {
        // The older acc is rotated past the current block by a and added to a fresh copy of that
        // block.
        std::shared_ptr<AbstractCiphertext> t = doClone();
        acc->rotate(a);
        t->add(*acc);
        acc = t;
      }
    }
    std::shared_ptr<AbstractCiphertext> t2 = doClone();
    t2->rotate(a);
    add(*t2);
    a *= 2;
    n /= 2;
  } while (n > 1);
  if (acc) {
    acc->rotate(a);
    add(*acc);
  }
}

void AbstractCiphertext::multiplyByChangingScale(double factor)
{
  SectionTimer timer("AbstractCiphertext::multiplyByChangingScale");
  // Decoding divides by the scale, so a scale of 2^40 with factor 2 becomes 2^39 and every value
  // reads twice as large, with no chain index used.
  setScale(getScale() / factor);
}

bool AbstractCiphertext::isTransparent() const { return false; }

void AbstractCiphertext::encryptZeroIfTransparent()
{
  SectionTimer timer("AbstractCiphertext::encryptZeroIfTransparent");
  if (!isTransparent())
    return;
  SectionTimer inner("AbstractCiphertext::encryptZeroIfTransparent - isTransparent True");
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  // Zero is encrypted at the same scale and chain index, so the result still lines up with the
  // operands it matched before.
  encoder->setDefaultScale(getScale());
  encoder->encodeEncrypt(*this, 0, getChainIndex());
}

int64_t AbstractCiphertext::getEstimatedMemoryUsageBytes() const { return -1; }

// Nothing is certain by default, so callers take the copy path that leaves this ciphertext
// unchanged on refusal.
bool AbstractCiphertext::certainlyAccepts(CipherOperation, const AbstractCiphertext&) const
{
  return false;
}

bool AbstractCiphertext::certainlyAccepts(PlainOperation, const AbstractPlaintext&) const
{
  return false;
}

bool AbstractCiphertext::certainlyTakesLevels(int) const { return false; }

void AbstractCiphertext::reduceChainIndex() { setChainIndex(getChainIndex() - 1); }

} // namespace quorvane
