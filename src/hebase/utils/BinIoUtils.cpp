/*
 * Reads and writes fixed-size binary fields (bool, int32, double, uint64, sizes) as raw host-order
 * bytes, plus int32-length-prefixed, NUL-terminated strings and int32 vectors. Every read goes
 * through readBytes, which turns a short or failed read into std::runtime_error naming what was
 * being read. Every write goes through writeBytes, which throws once the stream fails.
 * Range-checked readers and the record-field helpers reject out-of-bounds values with messages
 * naming the record and field. The save-side checks apply the same bounds before anything is
 * written.
 */
#include "hebase/utils/BinIoUtils.h"

#include <algorithm>
#include <cstdint>
#include <ios>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

// The library's fields are little-endian; this build targets little-endian hosts.
static_assert(sizeof(int32_t) == 4 && sizeof(double) == 8, "unexpected type sizes");

// Ceiling for string lengths: a maxLength of -1 selects it, and a larger maxLength is refused as
// an internal error.
constexpr uint64_t MAX_STRING_LENGTH = 0x280000000ULL;

template <typename T>
T readRaw(std::istream& in, const char* what)
{
  // Value-initialised, then overwritten byte for byte, so the host representation is what is read.
  T value{};
  BinIoUtils::readBytes(in, reinterpret_cast<char*>(&value), sizeof(T), what);
  return value;
}

template <typename T>
std::ostream& writeRaw(std::ostream& out, const T& value)
{
  BinIoUtils::writeBytes(out, reinterpret_cast<const char*>(&value), sizeof(T));
  return out;
}

bool inRange(const BinIoUtils::RecordField& field, int64_t value)
{
  // Bounds are inclusive, and -1 also passes when notSetAllowed: with [0, 10], -1 passes only if
  // allowed and 11 always fails. It takes int64_t so that save-side values wider than int32 are
  // checked without truncation.
  return (value >= field.min && value <= field.max) || (field.notSetAllowed && value == -1);
}

} // namespace

void BinIoUtils::readBytes(std::istream& in, char* data, size_t size, const char* what)
{
  // A zero-size read returns before touching the stream, so it succeeds even on an exhausted
  // stream.
  if (size == 0)
    return;
  // A stream with exceptions enabled (the library's file streams) throws its
  // own failure: it is reported as any other stream's, below.
  try {
    in.read(data, static_cast<std::streamsize>(size));
  } catch (const std::ios_base::failure&) {
  }
  // The state and gcount are checked together, so a partial read fails as well as a stream error;
  // exceptions other than ios_base::failure still propagate.
  if (!in || static_cast<size_t>(in.gcount()) != size)
    throw std::runtime_error(std::string("Input stream ended or failed while reading ") + what +
                             ": the data is truncated or corrupt.");
}

void BinIoUtils::writeBytes(std::ostream& out, const char* data, size_t size)
{
  out.write(data, static_cast<std::streamsize>(size));
  if (!out)
    throw std::runtime_error("Output stream failed while writing.");
}

std::ostream& BinIoUtils::writeBool(std::ostream& out, bool value)
{
  // Stored as one byte, 1 or 0; readBool treats any nonzero byte as true.
  char byte = value ? 1 : 0;
  return writeRaw(out, byte);
}

bool BinIoUtils::readBool(std::istream& in)
{
  return readRaw<char>(in, "a bool") != 0;
}

std::ostream& BinIoUtils::writeInt32(std::ostream& out, int32_t value)
{
  return writeRaw(out, value);
}

int32_t BinIoUtils::readInt32(std::istream& in)
{
  return readRaw<int32_t>(in, "an int32");
}

int32_t BinIoUtils::readInt32Checked(std::istream& in, int32_t min, int32_t max)
{
  int32_t value = readInt32(in);
  // Both bounds are inclusive.
  if (value < min || value > max)
    throw std::runtime_error("BinIoUtils::readInt32Checked() failed: The loaded value (" +
                             std::to_string(value) +
                             ") doesn't fall in the specified valid range ([" +
                             std::to_string(min) + ", " + std::to_string(max) + "]).");
  return value;
}

int32_t BinIoUtils::readRecordField(std::istream& in, const char* record,
                                    const RecordField& field)
{
  int32_t value = readInt32(in);
  if (!inRange(field, value))
    refuseRecordField("Invalid saved ", record, field, value);
  return value;
}

int32_t BinIoUtils::readRecordField(std::istream& in, const char* record, const char* field,
                                    int32_t min, int32_t max, bool notSetAllowed)
{
  return readRecordField(in, record, RecordField{field, min, max, notSetAllowed});
}

void BinIoUtils::checkRecordField(const char* record, const RecordField& field, int64_t value)
{
  if (!inRange(field, value))
    refuseRecordField("Cannot save ", record, field, value);
}

void BinIoUtils::refuseRecordField(const char* prefix, const char* record,
                                   const RecordField& field, int64_t value)
{
  throw std::runtime_error(std::string(prefix) + record + ": " + field.name + " is " +
                           std::to_string(value) + ", expected " +
                           (field.notSetAllowed ? "-1 (not set) or " : "") + "a value in [" +
                           std::to_string(field.min) + ", " + std::to_string(field.max) + "]");
}

void BinIoUtils::checkSavedCount(const char* object, uint64_t count, const char* what,
                                 uint64_t max)
{
  if (count > max)
    throw std::runtime_error(std::string("Cannot save ") + object + ": " + std::to_string(count) +
                             " " + what + " exceed the maximum of " + std::to_string(max));
}

std::ostream& BinIoUtils::writeInt32Size(std::ostream& out, size_t size, const char* what)
{
  constexpr size_t MAX_SIZE = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  // Sizes above INT32_MAX are refused with std::length_error before anything is written.
  if (size > MAX_SIZE)
    throw std::length_error(std::string("Cannot save ") + what + " " + std::to_string(size) +
                            ": saved sizes are limited to " + std::to_string(MAX_SIZE));
  return writeInt32(out, static_cast<int32_t>(size));
}

std::ostream& BinIoUtils::writeInt32Vector(std::ostream& out, const std::vector<int>& values)
{
  writeInt32Size(out, values.size(), "a vector of int32 values of size");
  for (int v : values)
    writeInt32(out, v);
  return out;
}

std::vector<int> BinIoUtils::readInt32Vector(std::istream& in, int maxCount)
{
  // The count is bounded to [0, maxCount] before the vector is allocated, so a corrupt count
  // cannot demand a huge allocation.
  int32_t count = readInt32Checked(in, 0, maxCount);
  std::vector<int> values(count);
  for (int32_t i = 0; i < count; ++i)
    values[i] = readInt32(in);
  return values;
}

std::ostream& BinIoUtils::writeDouble(std::ostream& out, double value)
{
  return writeRaw(out, value);
}

double BinIoUtils::readDouble(std::istream& in)
{
  return readRaw<double>(in, "a double");
}

std::ostream& BinIoUtils::writeSizeT(std::ostream& out, size_t value)
{
  // Always written as 8 bytes, whatever the width of size_t.
  return writeRaw(out, static_cast<uint64_t>(value));
}

uint64_t BinIoUtils::readSizeTChecked(std::istream& in, uint64_t max)
{
  uint64_t value = readRaw<uint64_t>(in, "a size");
  if (value > max)
    throw std::runtime_error("BinIoUtils::readSizeTChecked() failed: the loaded value (" +
                             std::to_string(value) +
                             ") is larger than the specified maximum (" + std::to_string(max) +
                             ").");
  return value;
}

std::ostream& BinIoUtils::writeUint64(std::ostream& out, uint64_t value)
{
  return writeRaw(out, value);
}

uint64_t BinIoUtils::readUint64(std::istream& in)
{
  return readRaw<uint64_t>(in, "a uint64");
}

std::ostream& BinIoUtils::writeString(std::ostream& out, const std::string& value)
{
  // The length counts the terminating NUL; a size_t that would wrap is refused too.
  writeInt32Size(out, value.size() < SIZE_MAX ? value.size() + 1 : SIZE_MAX,
                 "a string of stored length");
  // c_str() supplies the terminating NUL counted in the length.
  writeBytes(out, value.c_str(), value.size() + 1);
  return out;
}

std::string BinIoUtils::readString(std::istream& in, int64_t maxLength)
{
  return readStringField(in, maxLength, nullptr, nullptr);
}

std::string BinIoUtils::readRecordString(std::istream& in, const char* record, const char* field,
                                         int64_t maxLength)
{
  return readStringField(in, maxLength, record, field);
}

std::string BinIoUtils::readStringField(std::istream& in, int64_t maxLength, const char* record,
                                        const char* field)
{
  if (maxLength == -1)
    maxLength = static_cast<int64_t>(MAX_STRING_LENGTH);
  if (static_cast<uint64_t>(maxLength) > MAX_STRING_LENGTH)
    throw std::runtime_error("Internal error. Maximum length too large");
  int32_t length = readInt32(in);
  // The length is compared with the limit before any string bytes are read.
  if (length > maxLength)
    throw std::runtime_error(
        "Input stream is corrupt.\nAttempting to load from stream a string of size " +
        std::to_string(length) + " where the expected maximum at current position is " +
        std::to_string(maxLength));
  const std::string prefix = record == nullptr
                                 ? std::string()
                                 : std::string("Invalid saved ") + record + ": " + field + " ";
  // A stored length must be at least 1, since it includes the NUL.
  if (length < 1)
    throw std::runtime_error(record == nullptr ? "illegal string"
                                               : prefix + "has stored length " +
                                                     std::to_string(length) +
                                                     ", expected at least 1");
  const std::string what =
      record == nullptr ? "a string" : std::string(field) + " of a saved " + record;
  // Grow the string as its bytes arrive, so that a corrupt length on a short
  // stream fails without allocating the whole claimed size.
  constexpr size_t CHUNK = size_t(1) << 20;
  std::string value;
  size_t total = static_cast<size_t>(length);
  while (value.size() < total) {
    size_t done = value.size();
    // A length of 3000000 is read as 1048576, 1048576, then 902848 bytes, and growth stops at the
    // first failed chunk.
    size_t step = std::min(CHUNK, total - done);
    value.resize(done + step);
    readBytes(in, &value[done], step, what.c_str());
  }
  // Only the final byte must be NUL and it is dropped; any NULs before it stay in the returned
  // string.
  if (value.back() != '\0')
    throw std::runtime_error(record == nullptr ? "illegal string"
                                               : prefix + "does not end with a NUL byte");
  value.pop_back();
  return value;
}

} // namespace quorvane
