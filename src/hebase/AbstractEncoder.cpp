/*
 * Derives the encoder's conveniences from the few operations a backend supplies. Integer and
 * scalar encodings turn into the real vector encoding, and encodeEncrypt and the decryptDecode
 * calls pass through a fresh plaintext of the encoder's context. Integer decodings round the real
 * decoding with a range check, and assertEquals decrypts to complex values and compares them slot
 * by slot. Settings a plain encoder lacks, the default scale and decrypt noise, refuse with
 * std::runtime_error, except that disabling the noise is accepted.
 */
#include "hebase/AbstractEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <memory>
#include <stdexcept>

#include "hebase/AbstractCiphertext.h"
#include "hebase/AbstractPlaintext.h"
#include "hebase/HeContext.h"
#include "hebase/SlotComparison.h"

namespace quorvane {

namespace {

// A long beyond 2^53 in magnitude rounds to the nearest double.
template <typename T>
std::vector<double> toDoubles(const std::vector<T>& values)
{
  return std::vector<double>(values.begin(), values.end());
}

template <typename T>
std::vector<std::complex<double>> toComplex(const std::vector<T>& values)
{
  // Real values with imaginary part 0, the form assertEqualsVectors compares.
  std::vector<std::complex<double>> res;
  res.reserve(values.size());
  for (const T& v : values)
    res.emplace_back(static_cast<double>(v), 0.0);
  return res;
}

/// A new plaintext of the encoder's context holding value encoded at the
/// chain index, encrypted into res.
template <typename T>
void encodeThenEncrypt(const AbstractEncoder& encoder, AbstractCiphertext& res, const T& value,
                       int chainIndex)
{
  // Each call makes its own plaintext, so nothing is kept between calls.
  std::shared_ptr<AbstractPlaintext> plain = encoder.getHeContext().createAbstractPlaintext();
  encoder.encode(*plain, value, chainIndex);
  encoder.encrypt(res, *plain);
}

/// A new plaintext of the encoder's context holding the decryption of src.
std::shared_ptr<AbstractPlaintext> decrypted(const AbstractEncoder& encoder,
                                             const AbstractCiphertext& src)
{
  std::shared_ptr<AbstractPlaintext> plain = encoder.getHeContext().createAbstractPlaintext();
  encoder.decrypt(*plain, src);
  return plain;
}

/// Rounds to the nearest integer, halves away from zero; refuses values
/// outside the range of T.
template <typename T>
std::vector<T> roundAll(const std::vector<double>& values)
{
  std::vector<T> res;
  res.reserve(values.size());
  for (double v : values) {
    // std::round takes halves away from zero (2.5 gives 3, -2.5 gives -3); NaN fails both
    // comparisons and is refused, and min() is -2^digits, exact as a double, so for int
    // 2147483647.6 rounds to 2^31 and throws.
    double r = std::round(v);
    // The upper bound 2^(digits) is exact as a double; max() itself may not be.
    if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
          r < std::ldexp(1.0, std::numeric_limits<T>::digits)))
      throw std::overflow_error("Decoded value " + std::to_string(v) +
                              " is out of the range of the integer type");
    res.push_back(static_cast<T>(r));
  }
  return res;
}

} // namespace

double AbstractEncoder::assertEqualsVectors(const std::string& title,
                                            const std::vector<std::complex<double>>& actual,
                                            const std::vector<std::complex<double>>& expected,
                                            double eps, bool percent) const
{
  // expected may be shorter than actual: only its first expected.size() slots are compared, and an
  // empty expected returns 0.
  if (expected.size() > actual.size())
    throw std::runtime_error("Size of expected values vector is bigger than size of cipher");
  double maxDiff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // SlotComparison decides from eps, absolute or relative when percent, whether the slot fails,
    // and fail reports it with the slot index.
    const SlotComparison slot(actual[i], expected[i]);
    if (slot.exceeds(eps, percent))
      slot.fail(title, i, eps, percent);
    maxDiff = std::max(slot.getDiff(), maxDiff);
  }
  return maxDiff;
}

AbstractEncoder::~AbstractEncoder() {}

void AbstractEncoder::setDefaultDevice(DeviceType device) { defaultDevice = device; }

DeviceType AbstractEncoder::getDefaultDevice() const { return defaultDevice; }

void AbstractEncoder::setDefaultScale(double)
{
  // The base encoder keeps no scale; the default-scale calls refuse unless a backend overrides
  // them.
  throw std::runtime_error("setDefaultScale is not supported by this encoder");
}

double AbstractEncoder::getDefaultScale(int) const
{
  throw std::runtime_error("getDefaultScale is not supported by this encoder");
}

void AbstractEncoder::restoreDefaultScale()
{
  throw std::runtime_error("restoreDefaultScale is not supported by this encoder");
}

void AbstractEncoder::setDecryptAddedNoiseEnabled(bool enabled)
{
  // Disabling is accepted and does nothing, in line with the getter's false; only enabling
  // refuses.
  if (enabled)
    throw std::runtime_error("Enabling decrypt added noise not supported");
}

bool AbstractEncoder::getDecryptAddedNoiseEnabled() const { return false; }

void AbstractEncoder::setDecryptAddedNoisePrecision(int)
{
  throw std::runtime_error("Decrypt added noise precision not supported");
}

int AbstractEncoder::getDecryptAddedNoisePrecision() const
{
  throw std::runtime_error("Decrypt added noise precision not supported");
}

void AbstractEncoder::encode(AbstractPlaintext& res, const std::vector<int>& values,
                             int chainIndex) const
{
  // Integer vectors become doubles and reach the real vector encoding by a virtual call, so a
  // backend's override of that overload is the one used.
  encode(res, toDoubles(values), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res, const std::vector<long>& values,
                             int chainIndex) const
{
  encode(res, toDoubles(values), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res, double value, int chainIndex) const
{
  // res must already have its slot count, since the value is repeated once per slot: 8 slots and
  // 0.5 give eight entries of 0.5.
  encode(res, std::vector<double>(res.slotCount(), value), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res, int value, int chainIndex) const
{
  encode(res, std::vector<double>(res.slotCount(), static_cast<double>(value)), chainIndex);
}

std::vector<int> AbstractEncoder::decodeInt(const AbstractPlaintext& src) const
{
  // Rounds the real decoding of src; roundAll refuses values outside the int range.
  return roundAll<int>(decodeDouble(src));
}

std::vector<long> AbstractEncoder::decodeLong(const AbstractPlaintext& src) const
{
  return roundAll<long>(decodeDouble(src));
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    const std::vector<std::complex<double>>& values,
                                    int chainIndex) const
{
  // Complex, real and scalar values go straight through encodeThenEncrypt.
  encodeThenEncrypt(*this, res, values, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res, const std::vector<double>& values,
                                    int chainIndex) const
{
  encodeThenEncrypt(*this, res, values, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res, const std::vector<int>& values,
                                    int chainIndex) const
{
  // Converts and calls the real vector overload virtually, so a backend override of encodeEncrypt
  // for doubles also serves integer vectors.
  encodeEncrypt(res, toDoubles(values), chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res, const std::vector<long>& values,
                                    int chainIndex) const
{
  encodeEncrypt(res, toDoubles(values), chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res, double value, int chainIndex) const
{
  encodeThenEncrypt(*this, res, value, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res, int value, int chainIndex) const
{
  encodeThenEncrypt(*this, res, value, chainIndex);
}

std::vector<int> AbstractEncoder::decryptDecodeInt(const AbstractCiphertext& src) const
{
  return roundAll<int>(decryptDecodeDouble(src));
}

std::vector<long> AbstractEncoder::decryptDecodeLong(const AbstractCiphertext& src) const
{
  return roundAll<long>(decryptDecodeDouble(src));
}

std::vector<double> AbstractEncoder::decryptDecodeDouble(const AbstractCiphertext& src) const
{
  // Decrypts into a fresh plaintext of this encoder's context and decodes that.
  return decodeDouble(*decrypted(*this, src));
}

std::vector<std::complex<double>>
AbstractEncoder::decryptDecodeComplex(const AbstractCiphertext& src) const
{
  return decodeComplex(*decrypted(*this, src));
}

double AbstractEncoder::assertEquals(const AbstractCiphertext& src, const std::string& title,
                                     const std::vector<std::complex<double>>& expected,
                                     double eps, bool percent) const
{
  return assertEqualsVectors(title, decryptDecodeComplex(src), expected, eps, percent);
}

double AbstractEncoder::assertEquals(const AbstractCiphertext& src, const std::string& title,
                                     const std::vector<double>& expected, double eps,
                                     bool percent) const
{
  // Expected values get imaginary part 0 and are compared with the full complex decryption, not
  // with its real part alone.
  return assertEqualsVectors(title, decryptDecodeComplex(src), toComplex(expected), eps, percent);
}

double AbstractEncoder::assertEquals(const AbstractCiphertext& src, const std::string& title,
                                     const std::vector<int>& expected, double eps,
                                     bool percent) const
{
  return assertEqualsVectors(title, decryptDecodeComplex(src), toComplex(expected), eps, percent);
}

double AbstractEncoder::assertEquals(const AbstractCiphertext& src, const std::string& title,
                                     const std::vector<long>& expected, double eps,
                                     bool percent) const
{
  return assertEqualsVectors(title, decryptDecodeComplex(src), toComplex(expected), eps, percent);
}

} // namespace quorvane
