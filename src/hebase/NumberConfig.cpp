/*
 * Describes how one number is laid out. Four factory functions check their arguments and fill the
 * private kind, size, sign, fixed-point flag and fraction-bit fields, and the is* queries read
 * those fields back. save writes the fields as one fixed-size record in a set order. load reads
 * that record into a scratch object, checks the range of each enum field, and only then copies the
 * result over this one. The checkMember overloads reject enum values that fall outside the
 * declared members.
 */
#include "hebase/NumberConfig.h"

#include <stdexcept>
#include <string>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/EnumCheck.h"

namespace quorvane {

namespace {

// These kind codes are saved as the first field. load accepts only values from KIND_BIT to
// KIND_FRACTION, so the three codes must stay consecutive and in this order.
constexpr int32_t KIND_BIT = 0;
constexpr int32_t KIND_INTEGER = 1;
constexpr int32_t KIND_FRACTION = 2;

// The record holds three int32 fields, one bool byte and one uint64, so 12 + 1 + 8 = 21 bytes.
// save and load both return this fixed size.
constexpr std::streamoff SAVED_SIZE = 3 * 4 + 1 + 8;

// A value outside the four members, such as an int cast to NumberSize, matches no case, falls out
// of the switch and reaches the throw.
int bitsOfSize(NumberSize size)
{
  switch (size) {
  case SIZE_1_BIT:
    return 1;
  case SIZE_8_BIT:
    return 8;
  case SIZE_16_BIT:
    return 16;
  case SIZE_32_BIT:
    return 32;
  }
  throw std::runtime_error("Unknown or unsupported number of bits");
}

// Errors raised by readRecordField name the record "NumberConfig" and the field, so a bad saved
// value can be traced.
int32_t readInRange(std::istream& in, const char* field, int32_t min, int32_t max)
{
  return BinIoUtils::readRecordField(in, "NumberConfig", field, min, max);
}

} // namespace

void checkMember(NumberSize value, const char* argument)
{
  checkEnumMember(argument, value, "NumberSize",
                  {{"SIZE_1_BIT", SIZE_1_BIT},
                   {"SIZE_8_BIT", SIZE_8_BIT},
                   {"SIZE_16_BIT", SIZE_16_BIT},
                   {"SIZE_32_BIT", SIZE_32_BIT}});
}

void checkMember(NumberSigned value, const char* argument)
{
  checkEnumMember(argument, value, "NumberSigned", {{"SIGNED", SIGNED}, {"UNSIGNED", UNSIGNED}});
}

NumberConfig NumberConfig::bit()
{
  return NumberConfig();
}

// Both enums are checked before the one-bit refusal, so an out-of-range size reports the list of
// valid members.
NumberConfig NumberConfig::integer(NumberSize size, NumberSigned sign)
{
  checkMember(size, "size");
  checkMember(sign, "sign");
  if (size == SIZE_1_BIT)
    throw std::runtime_error("A single bit cannot represent an integer");
  NumberConfig res;
  res.kind = KIND_INTEGER;
  res.size = size;
  res.sign = sign;
  return res;
}

NumberConfig NumberConfig::fixedPoint(NumberSize size, NumberSigned sign,
                                      size_t fractionalPartBits)
{
  if (size == SIZE_1_BIT)
    throw std::runtime_error("A single bit cannot represent a fixed point fraction");
  NumberConfig res;
  res.kind = KIND_FRACTION;
  res.size = size;
  res.sign = sign;
  res.fixedPointFlag = true;
  res.fractionalPartBits = fractionalPartBits;
  // Only 8, 16 and 32 bits pass this check, so bitsOfSize below always gets a supported size.
  if (size < SIZE_8_BIT || size > SIZE_32_BIT)
    throw std::runtime_error("Unknown or unsupported number of bits");
  checkMember(sign, "sign");
  // One bit is kept for the sign. For example, SIZE_16_BIT with SIGNED gives 16 - 1 = 15 magnitude
  // bits, so 15 fraction bits pass and 16 throw. UNSIGNED accepts 16.
  uint64_t magnitudeBits = static_cast<uint64_t>(bitsOfSize(size)) - (sign == SIGNED ? 1 : 0);
  if (fractionalPartBits > magnitudeBits)
    throw std::runtime_error("A fixed point fraction with " + std::to_string(magnitudeBits) +
                             " magnitude bits cannot contain " +
                             std::to_string(fractionalPartBits) + " fracitonal part bits");
  return res;
}

NumberConfig NumberConfig::floatingPoint(NumberSize size)
{
  if (size != SIZE_16_BIT && size != SIZE_32_BIT)
    throw std::runtime_error("Floating point is supported for 16 or 32 bits only");
  NumberConfig res;
  // fixedPointFlag keeps its default of false, and isFloatingPoint relies on that to tell this
  // fraction from a fixed-point one.
  res.kind = KIND_FRACTION;
  res.size = size;
  res.sign = SIGNED;
  return res;
}

bool NumberConfig::isBit() const
{
  return kind == KIND_BIT;
}

bool NumberConfig::isInteger() const
{
  return kind == KIND_INTEGER;
}

bool NumberConfig::isFixedPoint() const
{
  // A fraction of either kind shares KIND_FRACTION, so only the flag separates fixed point from
  // floating point.
  return kind == KIND_FRACTION && fixedPointFlag;
}

bool NumberConfig::isFloatingPoint() const
{
  return kind == KIND_FRACTION && !fixedPointFlag;
}

bool NumberConfig::isSigned() const
{
  return sign == SIGNED;
}

int NumberConfig::getNumBits() const
{
  return bitsOfSize(size);
}

std::streamoff NumberConfig::save(std::ostream& out) const
{
  BinIoUtils::writeInt32(out, kind);
  BinIoUtils::writeInt32(out, size);
  BinIoUtils::writeInt32(out, sign);
  BinIoUtils::writeBool(out, fixedPointFlag);
  BinIoUtils::writeUint64(out, fractionalPartBits);
  return SAVED_SIZE;
}

std::streamoff NumberConfig::load(std::istream& in)
{
  // Reading into a local leaves *this unchanged if any field throws partway through. The number of
  // fraction bits is capped at MAX_ELEMENT_COUNT.
  NumberConfig loaded;
  loaded.kind = readInRange(in, "kind", KIND_BIT, KIND_FRACTION);
  loaded.size = static_cast<NumberSize>(readInRange(in, "size", SIZE_1_BIT, SIZE_32_BIT));
  loaded.sign = static_cast<NumberSigned>(readInRange(in, "sign", SIGNED, UNSIGNED));
  loaded.fixedPointFlag = BinIoUtils::readBool(in);
  loaded.fractionalPartBits = BinIoUtils::readSizeTChecked(in, BinIoUtils::MAX_ELEMENT_COUNT);
  *this = loaded;
  return SAVED_SIZE;
}

} // namespace quorvane
