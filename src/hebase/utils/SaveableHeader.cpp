/*
 * Builds, writes and reads the header that comes before every saved object: magic, packed version,
 * class name and context id, always in that order. The reading constructor checks magic and
 * version as soon as both are read, so a foreign or other-version stream is refused before any
 * string is read. Class name and context id are only read here; checking them against an object is
 * left to the caller, which reports a mismatch through reportClassNameMismatch or
 * reportContextMismatch. Each report method prints details to standard error and then throws
 * std::runtime_error.
 */
#include "hebase/utils/SaveableHeader.h"

#include <iostream>
#include <stdexcept>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/QuorvaneVersion.h"

namespace quorvane {

// The version is the current one packed into 32 bits, and maxClassNameLength keeps its default.
SaveableHeader::SaveableHeader(const std::string& className, int contextId)
    : magic(MAGIC), version(static_cast<int32_t>(currentVersion.pack())), className(className),
      contextId(contextId)
{
}

SaveableHeader::SaveableHeader(std::istream& in)
{
  // This is the limit passed to readRecordString below, so a longer stored name is refused while
  // it is being read.
  maxClassNameLength = MAX_CLASS_NAME_LENGTH;
  magic = BinIoUtils::readInt32(in);
  version = BinIoUtils::readInt32(in);
  // Both fixed-size fields are read before either is checked, and a bad magic is reported ahead of
  // a version mismatch.
  if (magic != MAGIC)
    reportBadMagic();
  // Only an exact version match is accepted; older and newer files are both refused.
  if (QuorvaneVersion(static_cast<uint32_t>(version)) != currentVersion)
    reportUnsupportedVersion();
  className =
      BinIoUtils::readRecordString(in, "object header", "the class name", maxClassNameLength);
  contextId = BinIoUtils::readInt32(in);
}

void SaveableHeader::checkClassName(const std::string& className)
{
  // The stored length counts the NUL, so a limit of 100 allows names of up to 99 characters: a
  // 99-character name passes, and a 100-character one reaches checkSavedCount, which refuses it
  // with the name escaped.
  const uint64_t maxLength = MAX_CLASS_NAME_LENGTH - 1;
  if (className.size() > maxLength)
    BinIoUtils::checkSavedCount(PrintUtils::escapeNonPrintable(className).c_str(),
                                className.size(), "class-name characters", maxLength);
}

std::ostream& SaveableHeader::save(std::ostream& out) const
{
  // The name is checked before the first write, so a refused name leaves the stream untouched.
  checkClassName(className);
  BinIoUtils::writeInt32(out, magic);
  BinIoUtils::writeInt32(out, version);
  BinIoUtils::writeString(out, className);
  BinIoUtils::writeInt32(out, contextId);
  return out;
}

void SaveableHeader::reportClassNameMismatch(const std::string& expected) const
{
  std::cerr << "Loading failed due to a mismatching class name field. Expecting: " << expected
            << ". Received: " << PrintUtils::escapeNonPrintable(className) << ".";
  throw std::runtime_error("loading failed due to a mismatching class name field");
}

void SaveableHeader::reportContextMismatch(int expectedId) const
{
  std::cerr << "Loading failed due to mismatching contexts." << std::endl
            << "The input file belongs to context with id " << contextId << "," << std::endl
            << "while the context in memory has id " << expectedId << "." << std::endl;
  throw std::runtime_error("loading failed due to mismatching contexts.");
}

void SaveableHeader::reportBadMagic() const
{
  // The flags are restored afterwards; without that, std::hex would stay set on std::cerr for all
  // later output.
  std::ios::fmtflags flags = std::cerr.flags();
  std::cerr << "Input file is corrupt, or not an Quorvane file." << std::endl
            << "First 4 bytes are " << std::hex << static_cast<uint32_t>(magic) << "."
            << std::endl
            << "Quorvane files start with " << static_cast<uint32_t>(MAGIC) << "." << std::endl;
  std::cerr.flags(flags);
  throw std::runtime_error("Input file is corrupt, or not an Quorvane file.");
}

void SaveableHeader::reportUnsupportedVersion() const
{
  std::cerr << "Failed loading object from file: unsupported version." << std::endl
            << "Input file version: " << QuorvaneVersion(static_cast<uint32_t>(version)) << "."
            << std::endl
            << "Current version: " << currentVersion << "." << std::endl;
  throw std::runtime_error("Failed loading object from file: unsupported version.");
}

} // namespace quorvane
