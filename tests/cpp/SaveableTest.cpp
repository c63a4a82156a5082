/*
 * Exercises the Saveable base class through Record, a test subclass whose body is an int32 and a
 * string. save writes a SaveableHeader, then calls saveImpl, and returns the bytes written. load
 * reads and checks the header (magic, version, class name, context id) before loadImpl, and marks
 * the object populated only on success. A registry maps class names to static load functions.
 * loadSaveable reads a header, looks up the function and lets it build the object; loadSaveableAs
 * adds a type check. The file helpers apply the same steps to opened binary files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <streambuf>

#include "TestUtils.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Saveable.h"
#include "hebase/utils/SaveableHeader.h"

using namespace quorvane;
using namespace qvtest;

namespace {

// A saveable without metadata: body is an int32 and a string.
class Record : public Saveable
{
public:
  // The defaults match context id 7 and the class name used throughout; Other passes its own name.
  explicit Record(int32_t contextId = 7, std::string className = "QvTestRecord")
      : contextId(contextId), className(std::move(className))
  {
  }

  // Returned by getContextId and getClassName, so load compares the stored header against these
  // two values.
  int32_t contextId;
  std::string className;
  int32_t value = 0;
  std::string text;
  // When >= 0, saveImpl throws after writing this many body bytes.
  int failAfter = -1;

  int32_t getContextId() const override { return contextId; }
  std::string getClassName() const override { return className; }

  // With failAfter set, writes that many filler bytes of the body and then throws, simulating a
  // save that fails part way through.
  void saveImpl(std::ostream& out) const override
  {
    if (failAfter >= 0) {
      out.write("XXXXXXXX", failAfter);
      throw std::runtime_error("save failed on purpose");
    }
    BinIoUtils::writeInt32(out, value);
    BinIoUtils::writeString(out, text);
  }

  void loadImpl(std::istream& in) override
  {
    value = BinIoUtils::readInt32(in);
    // The 1000 limit bounds the string length that a corrupt stream can ask to read.
    text = BinIoUtils::readString(in, 1000);
  }

  // Set by createAndLoad to the context it received, so tests can check that loadSaveable passes
  // its context through.
  static const HeContext* lastContext;
  // Builds the object with the header's context id, so load's context check passes. It then calls
  // load with the header already read: the stream is just past the header, and only the body is
  // read.
  static std::shared_ptr<Saveable> createAndLoad(const HeContext& he,
                                                 const SaveableHeader& header, std::istream& in)
  {
    lastContext = &he;
    auto record = std::make_shared<Record>(header.contextId);
    record->load(in, header);
    return record;
  }
};

const HeContext* Record::lastContext = nullptr;

// A second class, so that typed loads can find the wrong one.
class Other : public Record
{
public:
  // Same body as Record under another class name, so a dynamic cast tells which load function ran.
  explicit Other(int32_t contextId = 7) : Record(contextId, "QvTestOther") {}
  static std::shared_ptr<Saveable> createAndLoad(const HeContext&, const SaveableHeader& header,
                                                 std::istream& in)
  {
    auto other = std::make_shared<Other>(header.contextId);
    other->load(in, header);
    return other;
  }
};

// Registered so loadSaveable can be shown to refuse a loader that returns no object.
std::shared_ptr<Saveable> loadNothing(const HeContext&, const SaveableHeader&, std::istream&)
{
  return nullptr;
}

// Registration runs during static initialisation and returns true on success; the flags are
// checked later.
const bool recordRegistered = Saveable::registerLoadFunction("QvTestRecord", &Record::createAndLoad);
const bool otherRegistered = Saveable::registerLoadFunction("QvTestOther", &Other::createAndLoad);
const bool nothingRegistered = Saveable::registerLoadFunction("QvTestNothing", &loadNothing);

// The body is le32 value, then length 3 and "hi" with its NUL: 4 + 4 + 3 = 11 bytes.
Record sampleRecord()
{
  Record r(7);
  r.value = 0x01020304;
  r.text = "hi";
  return r;
}

// A stream buffer that cannot seek, so streams over it cannot tell positions.
class UnseekableOut : public std::streambuf
{
public:
  // Every character written, in order.
  std::string data;

protected:
  // No put area is ever set, so each character arrives here. seekoff is not overridden, so tellp
  // reports -1.
  int_type overflow(int_type c) override
  {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      data.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
};

class UnseekableIn : public std::streambuf
{
public:
  // Copies the bytes and serves them all as the get area. With no seek override, tellg reports -1.
  // The get area points into the member, so it lives as long as this buffer.
  explicit UnseekableIn(const std::string& s) : data(s)
  {
    setg(&data[0], &data[0], &data[0] + data.size());
  }

private:
  std::string data;
};

} // namespace

TEST(Saveable, SaveWritesHeaderThenBodyAndCountsBytes)
{
  Record r = sampleRecord();
  std::ostringstream out;
  out << "prefix";
  // The stream already holds "prefix"; the returned count covers only what save wrote.
  std::streamoff count = r.save(out);
  std::string expected = headerBytes("QvTestRecord", 7) + le32(0x01020304) +
                         le32(3) + std::string("hi\0", 3);
  EXPECT_EQ(out.str(), "prefix" + expected);
  // 17 bytes plus the class name, then 4 + 7 body bytes.
  EXPECT_EQ(count, 17 + 12 + 4 + 7);
  EXPECT_EQ(static_cast<size_t>(count), expected.size());
}

TEST(Saveable, LoadReadsBackAndReturnsSameCount)
{
  Record r = sampleRecord();
  std::string bytes = saved(r) + "trailing";
  std::istringstream in(bytes);
  Record loaded(7);
  EXPECT_FALSE(loaded.isPopulated());
  // The count stops at the end of the object, 8 bytes before "trailing", which stays unread.
  EXPECT_EQ(loaded.load(in), static_cast<std::streamoff>(bytes.size() - 8));
  EXPECT_EQ(loaded.value, 0x01020304);
  EXPECT_EQ(loaded.text, "hi");
  // isPopulated turns true only after a load that completes.
  EXPECT_TRUE(loaded.isPopulated());
  // The stream stays just after the object.
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size() - 8));
}

TEST(Saveable, HeaderChecksRunBeforeTheBody)
{
  struct Case
  {
    std::string stream;
    int32_t loaderContext;
    std::string loaderClass;
    std::string message;
  };
  // A valid body, so any refusal comes from the header.
  std::string body = le32(99) + le32(1) + std::string("\0", 1);
  std::vector<Case> cases = {
      {headerBytes("QvTestOther", 7) + body, 7, "QvTestRecord",
       "loading failed due to a mismatching class name field"},
      {headerBytes("QvTestRecord", 8) + body, 7, "QvTestRecord",
       "loading failed due to mismatching contexts."},
      {"XXXX" + headerBytes("QvTestRecord", 7).substr(4) + body, 7, "QvTestRecord",
       "Input file is corrupt, or not an Quorvane file."},
      // A class name compared before the context id.
      {headerBytes("PTile", 8) + body, 7, "CTile",
       "loading failed due to a mismatching class name field"},
  };
  for (const Case& c : cases) {
    Record target(c.loaderContext, c.loaderClass);
    target.value = 5;
    std::istringstream in(c.stream);
    EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { target.load(in); }), c.message) << c.message;
    EXPECT_EQ(target.value, 5);
    EXPECT_FALSE(target.isPopulated());
  }
}

TEST(Saveable, OnlyPlaintextTilesLoadUnderAnotherContextId)
{
  // The context check depends on the class name. PTile loads under context 11 into a context-3
  // object, while CTile with the same bytes is refused.
  std::string body = le32(42) + le32(1) + std::string("\0", 1);
  Record ptile(3, "PTile");
  std::istringstream in(headerBytes("PTile", 11) + body);
  EXPECT_NO_THROW(ptile.load(in));
  EXPECT_EQ(ptile.value, 42);

  Record ctile(3, "CTile");
  std::istringstream in2(headerBytes("CTile", 11) + body);
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { ctile.load(in2); }),
            "loading failed due to mismatching contexts.");
}

TEST(Saveable, TruncatedBodyLeavesObjectUnpopulated)
{
  std::string bytes = saved(sampleRecord());
  // Dropping 2 bytes cuts into the "hi" string, so the header passes and the body read fails.
  std::istringstream in(bytes.substr(0, bytes.size() - 2));
  Record loaded(7);
  EXPECT_THROW(loaded.load(in), std::runtime_error);
  EXPECT_FALSE(loaded.isPopulated());
}

TEST(Saveable, LoadAfterPopulatedReadsOver)
{
  Record r = sampleRecord();
  Record target(7);
  // A second load into an already populated object reads over its fields without complaint.
  std::istringstream in1(saved(r));
  target.load(in1);
  r.value = -1;
  std::istringstream in2(saved(r));
  target.load(in2);
  EXPECT_EQ(target.value, -1);
}

TEST(Saveable, DefaultsForClassesWithoutStorage)
{
  Record r = sampleRecord();
  // Record overrides none of the storage methods, so these are the base defaults.
  EXPECT_FALSE(r.allowsStorage());
  EXPECT_EQ(r.toString(VERBOSITY_DETAILED), "Object (detailed printing not implemented yet)");
  std::ostringstream out;
  try {
    r.saveMetadata(out);
    FAIL() << "saveMetadata did not assert";
  } catch (const assert_error& e) {
    std::string m = e.what();
    // The assertion message begins with the source path of the base implementation.
    EXPECT_EQ(m.rfind("hebase/utils/Saveable.cpp:", 0), 0u) << m;
    EXPECT_NE(m.find(": Assertion failed: allowsStorage()"), std::string::npos) << m;
  }
  std::istringstream in;
  EXPECT_THROW(r.loadMetadata(in), assert_error);
  // The assertion fires before anything is written.
  EXPECT_TRUE(out.str().empty());
  EXPECT_FALSE(r.isInputStorageAttached());
  EXPECT_FALSE(r.isOutputStorageAttached());
  EXPECT_THROW(r.getInputStorage(), assert_error);
  EXPECT_THROW(r.getOutputStorage(), assert_error);
}

TEST(Saveable, CountsBytesOnStreamsThatCannotTellPositions)
{
  Record r = sampleRecord();
  std::string expected = saved(r);

  // Neither stream can report positions, yet save and load still return exact counts.
  UnseekableOut sink;
  std::ostream out(&sink);
  ASSERT_EQ(static_cast<std::streamoff>(out.tellp()), -1);
  EXPECT_EQ(r.save(out), static_cast<std::streamoff>(expected.size()));
  // The stream keeps its own buffer after save, so no wrapping buffer is left installed.
  EXPECT_EQ(out.rdbuf(), &sink);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(sink.data, expected);

  UnseekableIn source(expected + "tail");
  std::istream in(&source);
  ASSERT_EQ(static_cast<std::streamoff>(in.tellg()), -1);
  Record loaded(7);
  EXPECT_EQ(loaded.load(in), static_cast<std::streamoff>(expected.size()));
  EXPECT_EQ(in.rdbuf(), &source);
  EXPECT_EQ(loaded.text, "hi");
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail");
}

TEST(Saveable, RegistryRefusesDuplicatesAndKeepsTheFirst)
{
  EXPECT_TRUE(recordRegistered);
  EXPECT_TRUE(otherRegistered);
  EXPECT_TRUE(nothingRegistered);
  // The registry is one object, returned by reference on every call.
  EXPECT_EQ(&Saveable::getLoaderRegistry(), &Saveable::getLoaderRegistry());
  EXPECT_EQ(Saveable::getLoaderRegistry().at("QvTestRecord"), &Record::createAndLoad);
  // A second function for an already registered name throws and leaves the first in place.
  EXPECT_EQ(quietMessageOf<std::runtime_error>([] {
              Saveable::registerLoadFunction("QvTestRecord", &Other::createAndLoad);
            }),
            "Duplicate load function of object QvTestRecord");
  EXPECT_EQ(Saveable::getLoaderRegistry().at("QvTestRecord"), &Record::createAndLoad);
  // A null function is refused with std::invalid_argument, and nothing is added.
  EXPECT_THROW(Saveable::registerLoadFunction("QvTestNull", nullptr), std::invalid_argument);
  EXPECT_EQ(Saveable::getLoaderRegistry().count("QvTestNull"), 0u);

  // Loads still go through the first function.
  std::istringstream in(saved(sampleRecord()));
  auto loaded = Saveable::loadSaveable(someContext(), in);
  EXPECT_NE(std::dynamic_pointer_cast<Record>(loaded), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Other>(loaded), nullptr);
}

TEST(Saveable, PolymorphicLoadBuildsTheRegisteredClass)
{
  Other o(7);
  o.value = 17;
  o.text = "other";
  // Two objects in one stream. Each loadSaveable call consumes exactly one, ending at the end of
  // the stream.
  std::string bytes = saved(o) + saved(sampleRecord());
  std::istringstream in(bytes);
  Record::lastContext = nullptr;

  auto first = Saveable::loadSaveable(someContext(), in);
  auto second = Saveable::loadSaveable(someContext(), in);
  ASSERT_NE(std::dynamic_pointer_cast<Other>(first), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Other>(first)->text, "other");
  EXPECT_TRUE(first->isPopulated());
  ASSERT_NE(std::dynamic_pointer_cast<Record>(second), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Record>(second)->value, 0x01020304);
  EXPECT_EQ(Record::lastContext, &someContext());
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size()));
}

TEST(Saveable, PolymorphicLoadRefusals)
{
  std::string header = headerBytes("HeContext", 7);
  // No load function is registered under this name. "body" is never read, as the position shows.
  std::istringstream in(header + "body");
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { Saveable::loadSaveable(someContext(), in); }),
            "File contains unrecognized Saveable object HeContext");
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(header.size()));

  std::istringstream in2(headerBytes("QvTestNothing", 7));
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { Saveable::loadSaveable(someContext(), in2); }),
            "The load function of object QvTestNothing returned no object");

  // Three bytes cannot hold the magic, so the header read fails.
  std::istringstream in3("QVR");
  EXPECT_THROW(Saveable::loadSaveable(someContext(), in3), std::runtime_error);

  // A name read from the stream reaches terminals and logs escaped, as the
  // report of a mismatching class name does.
  std::istringstream in4(headerBytes("\x1b]0;t\x07\x1b[2JCTile\r\n\xc3\xa9~", 7));
  // The name read from the stream is escaped in this message just as in the mismatch reports.
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { Saveable::loadSaveable(someContext(), in4); }),
            "File contains unrecognized Saveable object "
            "\\x1b]0;t\\x07\\x1b[2JCTile\\x0d\\x0a\\xc3\\xa9~");
}

TEST(Saveable, TypedLoad)
{
  std::istringstream in(saved(sampleRecord()));
  // The stored object is a Record, so asking for Other is refused; the message gives the expected
  // name and the name found.
  EXPECT_EQ(quietMessageOf<std::runtime_error>(
                [&] { loadSaveableAs<Other>(someContext(), in, "QvTestOther"); }),
            "Expected input to contain an object of type QvTestOther. Instead found "
            "QvTestRecord");

  Other o(7);
  o.value = 3;
  std::istringstream in2(saved(o));
  // The stored QvTestOther loads as a Record although the expected name given is QvTestRecord. So
  // the refusal follows the dynamic type, and the name only feeds the message.
  std::shared_ptr<Record> asBase = loadSaveableAs<Record>(someContext(), in2, "QvTestRecord");
  ASSERT_NE(asBase, nullptr);
  EXPECT_EQ(asBase->value, 3);
  EXPECT_EQ(asBase->getClassName(), "QvTestOther");
}

TEST(Saveable, FilesRoundTrip)
{
  TempDir dir;
  Record r = sampleRecord();
  std::string path = dir.file("record.bin");
  // The count matches the in-memory bytes, and afterwards the directory holds only the file
  // itself.
  std::streamoff written = r.saveToFile(path);
  EXPECT_EQ(written, static_cast<std::streamoff>(saved(r).size()));
  EXPECT_EQ(readFile(path), saved(r));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"record.bin"});

  Record loaded(7);
  EXPECT_EQ(loaded.loadFromFile(path), written);
  EXPECT_EQ(loaded.text, "hi");

  // Saving again replaces the file.
  r.text = "a longer text than before";
  // A longer body replaces the file as a whole.
  r.saveToFile(path);
  EXPECT_EQ(readFile(path), saved(r));
}

TEST(Saveable, FileErrors)
{
  TempDir dir;
  Record r = sampleRecord();
  std::string missingDir = dir.file("no/such/dir.bin");
  // A missing parent directory, a missing file and a directory path each give the same open
  // failure naming the path.
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { r.saveToFile(missingDir); }),
            "Failed to open file " + missingDir);
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { r.loadFromFile(dir.file("missing.bin")); }),
            "Failed to open file " + dir.file("missing.bin"));
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { r.saveToFile(dir.path().string()); }),
            "Failed to open file " + dir.path().string());

  // A file that ends early is refused as the same bytes in memory are.
  std::string bytes = saved(r);
  // Cutting 3 bytes ends inside the body string, and cutting 9 ends inside the int32 value. Both
  // fail in the body after a valid header.
  for (size_t cut : {3, 9}) {
    SCOPED_TRACE(cut);
    const std::string truncated = bytes.substr(0, bytes.size() - cut);
    std::ofstream(dir.file("short.bin"), std::ios::binary | std::ios::trunc) << truncated;
    Record fromBytes(7);
    const std::string message = loadError(fromBytes, truncated);
    EXPECT_EQ(message.rfind("Input stream ended or failed while reading ", 0), 0u) << message;
    Record loaded(7);
    try {
      loaded.loadFromFile(dir.file("short.bin"));
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // The read stream throws on failbit and badbit, yet the error surfaces as exactly
      // std::runtime_error, with the same text as the in-memory load.
      EXPECT_EQ(typeid(e), typeid(std::runtime_error));
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_FALSE(loaded.isPopulated());
  }
}

TEST(Saveable, FailedSaveToFileKeepsTheOldFile)
{
  TempDir dir;
  Record r = sampleRecord();
  std::string path = dir.file("record.bin");
  r.saveToFile(path);
  std::string good = readFile(path);

  Record failing = sampleRecord();
  // Three filler bytes reach the body before the throw.
  failing.failAfter = 3;
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { failing.saveToFile(path); }),
            "save failed on purpose");
  // The failed save leaves the earlier file unchanged byte for byte, with no other entries in the
  // directory.
  EXPECT_EQ(readFile(path), good);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"record.bin"});

  // A failing save to a new path creates no file.
  EXPECT_THROW(failing.saveToFile(dir.file("new.bin")), std::runtime_error);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"record.bin"});
}

TEST(Saveable, OpenBinaryFilesSetTheExceptionMask)
{
  TempDir dir;
  std::string path = dir.file("f.bin");
  {
    std::ofstream out = Saveable::openBinaryFileForWrite(path);
    // Both failbit and badbit throw on this stream.
    EXPECT_EQ(out.exceptions(), std::ios::failbit | std::ios::badbit);
    out << "abcdef";
  }
  {
    std::ofstream out = Saveable::openBinaryFileForWrite(path);
    // Opening truncates, so "xy" replaces the six earlier bytes.
    out << "xy";
  }
  EXPECT_EQ(readFile(path), "xy");
  std::ifstream in = Saveable::openBinaryFileForRead(path);
  EXPECT_EQ(in.exceptions(), std::ios::failbit | std::ios::badbit);
  char buf[4];
  // The file holds 2 bytes, so reading 4 sets failbit, which throws.
  EXPECT_THROW(in.read(buf, 4), std::ios_base::failure);
}
