/*
 * Checks the binary header written before each saved object: a 4-byte magic, the packed version,
 * the class name as a length-prefixed NUL-terminated string, and the context id, all little-endian
 * int32 fields. The loading constructor checks the fields in stream order. It refuses bad input
 * with std::runtime_error after printing details to std::cerr, so loadHeader captures stderr
 * around each load. Other tests cover version packing, the escaping of class names in mismatch
 * reports, and reading currentVersion during static initialisation.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/QuorvaneVersion.h"
#include "hebase/utils/SaveableHeader.h"

using namespace quorvane;
using namespace qvtest;

namespace {

// Outcome of one header load: the exception text, and everything the load printed to std::cerr.
struct LoadFailure
{
  std::string message;
  std::string printed;
};

// Capture starts before the constructor so text printed before the throw is caught. The capture is
// read after the try, so both success and failure end it. Only std::runtime_error is caught; any
// other exception escapes this helper.
LoadFailure loadHeader(const std::string& stream)
{
  std::istringstream in(stream);
  testing::internal::CaptureStderr();
  LoadFailure failure;
  try {
    SaveableHeader header(in);
    // A sentinel, so a load that should have failed shows up as a mismatched message rather than
    // an empty one.
    failure.message = "<no exception>";
  } catch (const std::runtime_error& e) {
    failure.message = e.what();
  }
  failure.printed = testing::internal::GetCapturedStderr();
  return failure;
}

// Builds a header that is valid in every field except the version, so only the version check can
// refuse it.
std::string headerWithVersion(uint32_t packed)
{
  std::ostringstream out;
  BinIoUtils::writeInt32(out, SaveableHeader::MAGIC);
  BinIoUtils::writeInt32(out, static_cast<int32_t>(packed));
  BinIoUtils::writeString(out, "CTile");
  BinIoUtils::writeInt32(out, 7);
  return out.str();
}

// Read while the library's own static objects may not all be initialised yet.
const std::string versionSeenAtStartup = currentVersion.toString();

} // namespace

TEST(SaveableHeader, ByteLayout)
{
  std::ostringstream out;
  SaveableHeader("CTile", 7).save(out);
  // The layout is magic, then version 0x01050300 stored as 00 03 05 01, then stored length 6 (five
  // name bytes plus NUL), the name, and context id 7: 4 + 4 + 4 + 6 + 4 = 22 bytes.
  EXPECT_EQ(out.str(), bytes({0x4E, 0x52, 0x56, 0x51, 0x00, 0x03, 0x05, 0x01, 0x06, 0x00, 0x00,
                              0x00, 0x43, 0x54, 0x69, 0x6C, 0x65, 0x00, 0x07, 0x00, 0x00, 0x00}));
  std::istringstream in(out.str());
  SaveableHeader loaded(in);
  EXPECT_EQ(loaded.className, "CTile");
  EXPECT_EQ(loaded.contextId, 7);
  EXPECT_EQ(loaded.version, 0x01050300);
  EXPECT_EQ(loaded.maxClassNameLength, 100);
  // Position 22 shows the load consumed exactly the header and nothing beyond it.
  EXPECT_EQ(in.tellg(), 22);
}

TEST(SaveableHeader, BadMagicIsCheckedFirst)
{
  // The bytes after the bad magic would also be a bad version, yet only the magic report appears,
  // so the magic is checked first. Bytes 01 02 03 04 read little-endian give 4030201.
  LoadFailure failure = loadHeader(bytes({1, 2, 3, 4, 9, 9, 9, 9}));
  EXPECT_EQ(failure.message, "Input file is corrupt, or not an Quorvane file.");
  EXPECT_EQ(failure.printed, "Input file is corrupt, or not an Quorvane file.\n"
                             "First 4 bytes are 4030201.\n"
                             "Quorvane files start with 5156524e.\n");
}

TEST(SaveableHeader, UnsupportedVersions)
{
  for (uint32_t packed : {0x01050301u, 0x01050200u, 0x02050300u}) {
    LoadFailure failure = loadHeader(headerWithVersion(packed));
    EXPECT_EQ(failure.message, "Failed loading object from file: unsupported version.");
    EXPECT_EQ(failure.printed, "Failed loading object from file: unsupported version.\n"
                               "Input file version: quorvane " +
                                   QuorvaneVersion(packed).toString() +
                                   ".\nCurrent version: quorvane 1.5.3.0.\n");
  }
}

TEST(SaveableHeader, ClassNameLengthLimit)
{
  std::ostringstream out;
  BinIoUtils::writeInt32(out, SaveableHeader::MAGIC);
  BinIoUtils::writeInt32(out, 0x01050300);
  // Stored length 101 exceeds the limit of 100, and the header is refused on the length alone; no
  // name bytes follow it here.
  BinIoUtils::writeInt32(out, 101);
  EXPECT_EQ(loadHeader(out.str()).message,
            "Input stream is corrupt.\nAttempting to load from stream a string of size 101 where "
            "the expected maximum at current position is 100");

  std::ostringstream ok;
  // Ninety-nine characters plus the NUL give stored length 100, exactly the limit, which is
  // accepted.
  SaveableHeader(std::string(99, 'n'), 1).save(ok);
  std::istringstream in(ok.str());
  EXPECT_EQ(SaveableHeader(in).className, std::string(99, 'n'));
}

TEST(SaveableHeader, TruncatedHeaderThrows)
{
  std::ostringstream out;
  SaveableHeader("CTile", 7).save(out);
  std::string whole = out.str();
  // The whole header is 22 bytes. The cuts give an empty stream, then end inside the magic, inside
  // the name length and inside the context id.
  for (size_t cut : {size_t(0), size_t(3), size_t(10), size_t(20)}) {
    std::string message = loadHeader(whole.substr(0, cut)).message;
    EXPECT_NE(message.find("truncated or corrupt"), std::string::npos) << cut << ": " << message;
  }
}

TEST(SaveableHeader, MismatchReports)
{
  SaveableHeader header("CTile", 7);
  testing::internal::CaptureStderr();
  try {
    // The exception text is short, while stderr gets the detail. "Expecting" is the argument and
    // "Received" is the name stored in the header; this report ends without a newline.
    header.reportClassNameMismatch("PTile");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "loading failed due to a mismatching class name field");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Loading failed due to a mismatching class name field. Expecting: PTile. Received: "
            "CTile.");
  testing::internal::CaptureStderr();
  try {
    header.reportContextMismatch(9);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "loading failed due to mismatching contexts.");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Loading failed due to mismatching contexts.\n"
            "The input file belongs to context with id 7,\n"
            "while the context in memory has id 9.\n");
}

TEST(SaveableHeader, ClassNameMismatchReportEscapesTheNameRead)
{
  struct Case
  {
    std::string read;
    std::string printed;
  };
  // Control bytes, DEL and bytes above 0x7f print as lowercase \xNN, while printable ASCII and
  // backslashes stay unchanged. The embedded NUL survives the round trip, so the name is read by
  // its stored length, not up to the first NUL.
  const std::vector<Case> cases = {
      {"CTile", "CTile"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"C\rTile\n", "C\\x0dTile\\x0a"},
      {std::string("P\0Tile", 6), "P\\x00Tile"},
      {"\xc3\xa9t\xff\x7f", "\\xc3\\xa9t\\xff\\x7f"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    // Read from a stream, as a load reads it.
    std::ostringstream out;
    SaveableHeader(c.read, 7).save(out);
    std::istringstream in(out.str());
    SaveableHeader header(in);
    ASSERT_EQ(header.className, c.read);
    testing::internal::CaptureStderr();
    try {
      header.reportClassNameMismatch("PTile");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "loading failed due to a mismatching class name field");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Loading failed due to a mismatching class name field. Expecting: PTile. "
              "Received: " +
                  c.printed + ".");
  }
}

TEST(QuorvaneVersion, PackingAndPrinting)
{
  QuorvaneVersion packed(0x01050300u);
  EXPECT_TRUE(packed == QuorvaneVersion(1, 5, 3, 0));
  EXPECT_TRUE(packed == currentVersion);
  EXPECT_EQ(packed.toString(), "1.5.3.0");
  // Each field keeps only its low 8 bits: 300 mod 256 = 44.
  EXPECT_EQ(QuorvaneVersion(300, 5, 3, 0).major, 44);
  std::ostringstream out;
  out << currentVersion;
  EXPECT_EQ(out.str(), "quorvane 1.5.3.0");
}

TEST(SaveableHeader, NegativeMagicPrintsItsBitPattern)
{
  // As an int32 this magic is -1, yet the report prints its bit pattern, ffffffff.
  LoadFailure failure = loadHeader(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 3, 5, 1}));
  EXPECT_EQ(failure.message, "Input file is corrupt, or not an Quorvane file.");
  EXPECT_EQ(failure.printed, "Input file is corrupt, or not an Quorvane file.\n"
                             "First 4 bytes are ffffffff.\n"
                             "Quorvane files start with 5156524e.\n");
  // The report leaves std::cerr in decimal.
  testing::internal::CaptureStderr();
  // A hex flag left set on std::cerr would print ff here.
  std::cerr << 255;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "255");
}

TEST(SaveableHeader, ChecksRunInFieldOrder)
{
  struct Case
  {
    std::string stream;
    std::string message;
  };
  std::string magic = bytes({0x4E, 0x52, 0x56, 0x51});
  std::string version = bytes({0, 3, 5, 1});
  // Stored lengths 0 and -2 are refused because even an empty name needs its NUL. Length 2
  // followed by just a and b lacks the terminating NUL.
  std::vector<Case> cases = {
      // A wrong version is reported before a bad class-name length.
      {magic + bytes({0, 3, 5, 2}) + bytes({101, 0, 0, 0}),
       "Failed loading object from file: unsupported version."},
      {magic + version + bytes({0, 0, 0, 0}),
       "Invalid saved object header: the class name has stored length 0, expected at least 1"},
      {magic + version + bytes({0xFE, 0xFF, 0xFF, 0xFF}),
       "Invalid saved object header: the class name has stored length -2, expected at least 1"},
      {magic + version + bytes({2, 0, 0, 0, 'a', 'b'}),
       "Invalid saved object header: the class name does not end with a NUL byte"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loadHeader(c.stream).message, c.message);
}

TEST(SaveableHeader, ConstructedFieldsAndLength)
{
  SaveableHeader header("EncryptedData", -3);
  // These are the decimal forms of the magic 0x5156524E and the version 0x01050300.
  EXPECT_EQ(header.magic, 1364611662);
  EXPECT_EQ(header.version, 17105664);
  EXPECT_EQ(header.maxClassNameLength, 100);
  std::ostringstream out;
  header.save(out);
  // The header has 17 fixed bytes (four int32 fields plus the NUL) and 13 name characters. Context
  // id -3 ends it as FD FF FF FF.
  EXPECT_EQ(out.str().size(), 17u + 13u);
  EXPECT_EQ(out.str().substr(out.str().size() - 4), bytes({0xFD, 0xFF, 0xFF, 0xFF}));
}

TEST(QuorvaneVersion, ReadyDuringStaticInitialisation)
{
  // Compared against the string captured while this file's statics were being initialised.
  EXPECT_EQ(versionSeenAtStartup, "1.5.3.0");
  // The major field sits in the top byte: 0xFF000102 gives 255.0.1.2.
  EXPECT_EQ(QuorvaneVersion(0xFF000102u).toString(), "255.0.1.2");
  EXPECT_FALSE(QuorvaneVersion(1, 5, 3, 1) == currentVersion);
  // Even at VERBOSITY_NONE the product prefix stays in the output.
  EXPECT_EQ(currentVersion.toString(VERBOSITY_NONE), "quorvane 1.5.3.0");
}
