/*
 * Exercises the storage layer under gtest. Buffer lifetimes are checked against an in-memory
 * storage that logs each write, read, close and discard. The tests also cover Storage::save and
 * load through the Saveable load-function registry, attaching input and output storages to
 * Saveable objects, FileStorage's one-file-per-buffer directory layout, and the FileUtils helpers,
 * including PendingFile's commit-or-discard writes. Two test saveables drive the Saveable side:
 * Parts, which keeps its part count as metadata and, while attached, each value in a buffer of its
 * own; and Note, which has no storage support. The StorageFiles fixture gives each file test a
 * fresh temporary root, with a store path beneath it that FileStorage or the test creates, and
 * removes the whole tree afterwards. Expectations compare exact exception messages, storage logs
 * and directory listings, so a change in wording or in the order of buffer operations shows up
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include <boost/filesystem.hpp>

#include "MemoryStorage.h"
#include "TestUtils.h"
#include "hebase/Buffer.h"
#include "hebase/FileStorage.h"
#include "hebase/Storage.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/FileUtils.h"
#include "hebase/utils/Saveable.h"
#include "hebase/utils/SaveableHeader.h"

using namespace quorvane;
using namespace qvtest;
namespace fs = boost::filesystem;

namespace {

// A storage-capable object: metadata is its part count, and each part lives in
// a buffer "part-" followed by its index while attached.
class Parts : public Saveable
{
public:
  // The context id defaults to 5, the id most tests write into their headers; createAndLoad passes
  // the header's id instead, so a loaded object carries the context it was saved with.
  explicit Parts(int32_t contextId = 5) : contextId(contextId) {}

  int32_t contextId;
  std::vector<int32_t> parts;  // content when not attached
  // add increments count in both modes, so before each add it is also the index used in the next
  // part buffer's name; loadImpl reads exactly count values.
  int32_t count = 0;           // part count (metadata)
  std::string headerLoadedFrom;

  int32_t getContextId() const override { return contextId; }
  std::string getClassName() const override { return "QvTestParts"; }
  bool allowsStorage() const override { return true; }

  // When set, saveMetadata throws after writing the count, so a flush fails with data already in
  // the metadata buffer (used by FailedFlushCanBeRetried).
  bool failMetadata = false;

  void saveMetadata(std::ostream& out) const override
  {
    // The count is written before the optional throw, so the failure happens with bytes already in
    // the buffer; the tests then expect that buffer to be dropped, not kept.
    BinIoUtils::writeInt32(out, count);
    if (failMetadata)
      throw std::runtime_error("metadata save failed");
  }
  void loadMetadata(std::istream& in) override
  {
    // Only 0 to MAX_ELEMENT_COUNT is accepted; FailedAttachLeavesTheObjectUnattached shows the
    // range [0, 100000], with 100001 rejected during attach.
    count = BinIoUtils::readInt32Checked(in, 0, BinIoUtils::MAX_ELEMENT_COUNT);
  }
  void saveImpl(std::ostream& out) const override
  {
    // Only the in-memory values are written here; the count comes from saveMetadata, so a plain
    // save lays out header, count, then each value, e.g. header + count 2 + 4 + -1.
    for (int32_t p : parts)
      BinIoUtils::writeInt32(out, p);
  }
  void loadImpl(std::istream& in) override
  {
    // Relies on loadMetadata having set count first; clearing keeps a reload from appending to
    // earlier values.
    parts.clear();
    for (int32_t i = 0; i < count; ++i)
      parts.push_back(BinIoUtils::readInt32(in));
  }

  // markPopulated comes first, so isPopulated reports true even while attached. While an output
  // storage is attached, each value goes to its own buffer named part- plus the current count (the
  // second add writes part-1); otherwise it is appended in memory. Either way count grows by one.
  void add(int32_t value)
  {
    markPopulated();
    if (isOutputStorageAttached()) {
      Buffer b = getOutputStorage().openBufferForWrite("part-" + std::to_string(count));
      BinIoUtils::writeInt32(b.out(), value);
      // Closing explicitly lets a close failure propagate out of add, instead of only being
      // printed by the buffer's destructor.
      b.close();
    } else {
      parts.push_back(value);
    }
    ++count;
  }

  // Without an input storage this reads the in-memory vector, where at() throws std::out_of_range
  // for a bad index. With one, it opens only the buffer for index i and reads a single value, so
  // parts load one at a time on demand.
  int32_t get(int32_t i)
  {
    if (!isInputStorageAttached())
      return parts.at(i);
    Buffer b = getInputStorage().openBufferForRead("part-" + std::to_string(i));
    int32_t v = BinIoUtils::readInt32(b.in());
    b.close();
    return v;
  }

  // Load function registered under QvTestParts. It receives the header that has already been read,
  // builds a Parts with the header's context id, and loads the rest of the stream through load(in,
  // header).
  static std::shared_ptr<Saveable> createAndLoad(const HeContext&, const SaveableHeader& header,
                                                 std::istream& in)
  {
    auto p = std::make_shared<Parts>(header.contextId);
    p->load(in, header);
    return p;
  }
};

// A plain saveable without storage.
class Note : public Saveable
{
public:
  std::string text;
  // When set, saveImpl throws after writing the text, so a save fails with data already written to
  // its buffer.
  bool fail = false;
  int32_t getContextId() const override { return 5; }
  std::string getClassName() const override { return "QvTestNote"; }
  void saveImpl(std::ostream& out) const override
  {
    BinIoUtils::writeString(out, text);
    if (fail)
      throw std::runtime_error("note save failed");
  }
  void loadImpl(std::istream& in) override { text = BinIoUtils::readString(in, 1000); }
  static std::shared_ptr<Saveable> createAndLoad(const HeContext&, const SaveableHeader& header,
                                                 std::istream& in)
  {
    auto n = std::make_shared<Note>();
    n->load(in, header);
    return n;
  }
};

// Registration runs during static initialisation, before any test, so Storage::load can map the
// class names stored in headers to these factories; the bools only hold the results.
const bool partsRegistered = Saveable::registerLoadFunction("QvTestParts", &Parts::createAndLoad);
const bool noteRegistered = Saveable::registerLoadFunction("QvTestNote", &Note::createAndLoad);

// A storage that keeps the default discard (closing the buffer).
class ClosingStorage : public MemoryStorage
{
public:
  // MemoryStorage logs a discard as discard; this subclass calls the Storage default, which closes
  // the buffer instead. DestructorNeverThrows uses this so that its unwinding path also reaches a
  // failing close and logs close x.
  void discardBuffer(Buffer& buffer) override { Storage::discardBuffer(buffer); }
};

// Runs body in the destructor of an object that an exception is unwinding.
void whileUnwinding(const std::function<void()>& body)
{
  // The body runs inside a destructor while an exception is in flight, so a buffer opened or moved
  // inside it sees an exception that does not belong to its own scope. Any exception the body lets
  // escape would leave an implicitly noexcept destructor during unwinding and terminate the
  // program.
  struct RunOnDestruction
  {
    // A reference is enough, because the function object outlives the try block in which the
    // destructor runs.
    const std::function<void()>& body;
    ~RunOnDestruction() { body(); }
  };
  try {
    RunOnDestruction run{body};
    // Throwing destroys run during stack unwinding; the catch swallows the exception, so the
    // caller sees a normal return.
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
}

void writeFile(const fs::path& path, const std::string& content)
{
  std::ofstream(path.string(), std::ios::binary) << content;
}

class StorageFiles : public testing::Test
{
protected:
  void SetUp() override
  {
    // boost::filesystem::unique_path replaces each % with a random hex digit, giving each test its
    // own root; dir is only a path until FileStorage or the test creates it.
    root = fs::temp_directory_path() / fs::unique_path("qv-storage-%%%%-%%%%");
    fs::create_directories(root);
    dir = (root / "store").string();
  }
  void TearDown() override
  {
    // The error_code overload keeps TearDown from throwing when the removal fails.
    boost::system::error_code ec;
    fs::remove_all(root, ec);
  }
  static std::vector<std::string> withoutMarker(std::vector<std::string> names)
  {
    // Drops the marker file FileStorage keeps in its directories, so listings show buffer files
    // only.
    names.erase(std::remove(names.begin(), names.end(), FileStorage::MARKER_FILE_NAME),
                names.end());
    return names;
  }
  std::vector<std::string> bufferFiles() const { return withoutMarker(entries(dir)); }
  fs::path root;
  std::string dir;
};

} // namespace

// ---- Buffer ----

TEST(Buffer, CloseReachesTheStorageOnce)
{
  MemoryStorage storage;
  {
    Buffer b = storage.openBufferForWrite("x");
    EXPECT_EQ(b.getMode(), Buffer::OPEN_OUT);
    b.out() << "abc";
    b.close();
    EXPECT_EQ(b.getMode(), Buffer::CLOSED);
    // A second close on a CLOSED buffer does nothing: the log keeps one close, and the destructor
    // at the end of the block adds none.
    b.close();
  }
  EXPECT_EQ(storage.log, (std::vector<std::string>{"write x", "close x"}));
  EXPECT_EQ(storage.buffers["x"], "abc");
}

// A buffer left open completes when its scope ends and is discarded when an
// exception leaves its scope; what counts is the scope it was opened or moved
// in, also while another exception unwinds.
TEST(Buffer, DestructionClosesOnScopeExitAndDiscardsWhileUnwinding)
{
  // Each case runs against a fresh MemoryStorage and names the log it must leave. A closed log
  // also requires x to hold abc, and a discarded log requires that no buffer x exists.
  struct Case
  {
    std::string name;
    std::function<void(MemoryStorage&)> run;
    std::vector<std::string> log;
  };
  const std::vector<std::string> closed{"write x", "close x"};
  const std::vector<std::string> discarded{"write x", "discard x"};
  std::vector<Case> cases{
      {"scope ends", [](MemoryStorage& s) {
         Buffer b = s.openBufferForWrite("x");
         b.out() << "abc";
       }, closed},
      {"moved, scope ends", [](MemoryStorage& s) {
         Buffer b = s.openBufferForWrite("x");
         // Moving leaves the source CLOSED, so only moved completes the buffer when the scope
         // ends; b's destructor must not close it a second time.
         Buffer moved(std::move(b));
         EXPECT_EQ(b.getMode(), Buffer::CLOSED);
         EXPECT_EQ(moved.getMode(), Buffer::OPEN_OUT);
         EXPECT_EQ(moved.getName(), "x");
         moved.out() << "abc";
       }, closed},
      {"exception leaves the scope", [](MemoryStorage& s) {
         try {
           Buffer b = s.openBufferForWrite("x");
           b.out() << "abc";
           // The exception leaves the scope holding b, so its destructor discards rather than
           // closes.
           throw std::runtime_error("write failed");
         } catch (const std::runtime_error&) {
         }
       }, discarded},
      {"moved, exception leaves the scope", [](MemoryStorage& s) {
         try {
           Buffer b = s.openBufferForWrite("x");
           Buffer moved(std::move(b));
           moved.out() << "abc";
           throw std::runtime_error("write failed");
         } catch (const std::runtime_error&) {
         }
       }, discarded},
      {"discarded explicitly", [](MemoryStorage& s) {
         Buffer b = s.openBufferForWrite("x");
         b.out() << "abc";
         // Once discarded, the buffer is CLOSED, so the repeated discard and the close below are
         // no-ops and the log holds a single discard.
         b.discard();
         EXPECT_EQ(b.getMode(), Buffer::CLOSED);
         b.discard();
         b.close();
       }, discarded},
      {"opened while an exception unwinds, scope ends", [](MemoryStorage& s) {
         // The buffer lives wholly inside a destructor run during unwinding. The outer exception
         // is not its own, so the scope ending normally closes it.
         whileUnwinding([&] {
           Buffer b = s.openBufferForWrite("x");
           b.out() << "abc";
         });
       }, closed},
      {"opened while an exception unwinds, another leaves the scope", [](MemoryStorage& s) {
         // Here a second exception leaves the buffer's own scope inside that destructor, so the
         // buffer is discarded.
         whileUnwinding([&] {
           try {
             Buffer b = s.openBufferForWrite("x");
             b.out() << "abc";
             throw std::runtime_error("write failed");
           } catch (const std::runtime_error&) {
           }
         });
       }, discarded},
      {"moved while an exception unwinds, scope ends", [](MemoryStorage& s) {
         Buffer b = s.openBufferForWrite("x");
         b.out() << "abc";
         // Opened outside, but moved into a scope that ends normally during unwinding: moved
         // completes it, and b, now CLOSED, does nothing when the lambda returns.
         whileUnwinding([&] { Buffer moved(std::move(b)); });
         EXPECT_EQ(b.getMode(), Buffer::CLOSED);
       }, closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStorage storage;
    c.run(storage);
    EXPECT_EQ(storage.log, c.log);
    // buffers[] would insert an empty entry for a missing key, so the discarded branch checks with
    // count instead.
    if (c.log == closed)
      EXPECT_EQ(storage.buffers["x"], "abc");
    else
      EXPECT_EQ(storage.buffers.count("x"), 0u);
  }
}

TEST(Buffer, ReadBufferIsClosedOnDestruction)
{
  MemoryStorage storage;
  storage.buffers["r"] = "data";
  {
    // A read buffer is closed, not discarded, when its scope ends normally.
    Buffer b = storage.openBufferForRead("r");
  }
  EXPECT_EQ(storage.log, (std::vector<std::string>{"read r", "close r"}));
}

TEST(Buffer, FailedCloseIsReportedAndTheBufferEndsClosed)
{
  MemoryStorage storage;
  // MemoryStorage makes the close of the buffer named here throw close of x failed.
  storage.failCloseOf = "x";
  {
    Buffer b = storage.openBufferForWrite("x");
    // The failed close still counts as done: the buffer ends CLOSED, the retry below does nothing,
    // and the destructor adds no further call, so the log has exactly one close.
    EXPECT_EQ(quietMessageOf<std::exception>([&] { b.close(); }), "close of x failed");
    EXPECT_EQ(b.getMode(), Buffer::CLOSED);
    b.close();
  }
  EXPECT_EQ(storage.log, (std::vector<std::string>{"write x", "close x"}));
}

// A failed close or discard in the destructor is reported on stderr.
TEST(Buffer, DestructorNeverThrows)
{
  struct Case
  {
    std::string name;
    bool unwinding;
    std::string printed;
  };
  // In the first case the destructor closes and prints the failure as an Error. In the second it
  // releases during unwinding, which ClosingStorage turns into the same failing close, printed as
  // a Warning. Neither failure escapes the destructor, so EXPECT_NO_THROW sees nothing and the log
  // shows one close either way.
  for (const Case& c : std::vector<Case>{
           {"scope ends", false, "Error: failed to close buffer x: close of x failed\n"},
           {"unwinding", true, "Warning: failed to release buffer x: close of x failed\n"}}) {
    SCOPED_TRACE(c.name);
    ClosingStorage storage;
    storage.failCloseOf = "x";
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW({
      try {
        Buffer b = storage.openBufferForWrite("x");
        if (c.unwinding)
          throw std::runtime_error("write failed");
      } catch (const std::runtime_error&) {
      }
    });
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(storage.log, (std::vector<std::string>{"write x", "close x"}));
  }
}

TEST(Buffer, StreamsOnlyInTheirMode)
{
  MemoryStorage storage;
  storage.buffers["r"] = "data";
  Buffer r = storage.openBufferForRead("r");
  Buffer w = storage.openBufferForWrite("w");
  // Using out() on a read buffer or in() on a write buffer fails an assertion that throws
  // assert_error; only the tail of the message is matched, after whatever prefix the assertion
  // adds.
  std::string outMessage = quietMessageOf<std::exception>([&] { r.out(); });
  std::string inMessage = quietMessageOf<std::exception>([&] { w.in(); });
  EXPECT_NE(outMessage.find(": Assertion failed: mode == OPEN_OUT"), std::string::npos)
      << outMessage;
  EXPECT_NE(inMessage.find(": Assertion failed: mode == OPEN_IN"), std::string::npos) << inMessage;
  EXPECT_THROW(r.out(), assert_error);
  std::string word;
  r.in() >> word;
  EXPECT_EQ(word, "data");
  r.close();
  // After close the mode is CLOSED, so in() fails the same mode assertion.
  EXPECT_THROW(r.in(), assert_error);
  w.close();
}

// ---- Storage::save / load ----

TEST(Storage, SaveAndLoadThroughTheRegistry)
{
  MemoryStorage storage;
  Note note;
  note.text = "hello";
  // save writes through a single buffer named n and closes it; its bytes must equal what
  // saved(note) produces for the same object.
  storage.save(note, "n");
  EXPECT_EQ(storage.log, (std::vector<std::string>{"write n", "close n"}));
  EXPECT_EQ(storage.buffers["n"], saved(note));

  // load reads the header, finds the Note factory through the registry and returns it as a
  // Saveable pointer; the read buffer is closed afterwards.
  std::shared_ptr<Saveable> loaded = storage.load(someContext(), "n");
  auto asNote = std::dynamic_pointer_cast<Note>(loaded);
  ASSERT_NE(asNote, nullptr);
  EXPECT_EQ(asNote->text, "hello");
  EXPECT_EQ(storage.log.back(), "close n");
}

TEST(Storage, FailedSaveIsDiscardedAndReported)
{
  MemoryStorage storage;
  Note note;
  note.fail = true;
  // The throw from saveImpl discards the half-written buffer: no close is logged and no buffer n
  // remains.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.save(note, "n"); }), "note save failed");
  EXPECT_EQ(storage.log, (std::vector<std::string>{"write n", "discard n"}));
  EXPECT_EQ(storage.buffers.count("n"), 0u);

  note.fail = false;
  // With a note that saves fine, a failing close is not swallowed: save reports the close's own
  // message.
  storage.failCloseOf = "n";
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.save(note, "n"); }), "close of n failed");
}

TEST(Storage, LoadOfUnknownClass)
{
  MemoryStorage storage;
  // load must refuse this header's class name; the failure discards the read buffer instead of
  // closing it.
  storage.buffers["h"] = headerBytes("HeContext", 1) + "rest";
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.load(someContext(), "h"); }),
            "File contains unrecognized Saveable object HeContext");
  EXPECT_EQ(storage.log, (std::vector<std::string>{"read h", "discard h"}));
}

// ---- attaching ----

TEST(Attach, RefusalsLeaveTheObjectUnchanged)
{
  auto storage = std::make_shared<MemoryStorage>();
  struct Case
  {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  // note lacks storage support, populated is filled before any attach, attached already holds an
  // output storage, and fresh stays empty and unattached.
  Note note;
  Parts populated;
  populated.add(1);
  Parts attached;
  attached.attachOutputStorage(storage);
  Parts fresh;
  std::vector<Case> cases = {
      {"input, no storage support", [&] { note.attachInputStorage(storage); },
       "This object type doesn't support Storage"},
      {"output, no storage support", [&] { note.attachOutputStorage(storage); },
       "This object type doesn't support Storage"},
      {"input, populated", [&] { populated.attachInputStorage(storage); },
       "This object is already fully or partially populated, can only attach a storage to a "
       "completely empty object"},
      {"output, populated", [&] { populated.attachOutputStorage(storage); },
       "This object is already fully or partially populated, can only attach a storage to a "
       "completely empty object"},
      {"input, attached", [&] { attached.attachInputStorage(storage); },
       "This object is already attached to a storage"},
      {"output, attached", [&] { attached.attachOutputStorage(storage); },
       "This object is already attached to a Storage object"},
      {"input, null", [&] { fresh.attachInputStorage(nullptr); }, "Cannot attach a null storage"},
      {"output, null", [&] { fresh.attachOutputStorage(nullptr); },
       "Cannot attach a null storage"},
      {"flush, unattached", [&] { fresh.flushToStorage(); },
       "This object is not attached to a Storage object, cannot flush. Save the object instead."},
      {"flush, no storage support", [&] { note.flushToStorage(); },
       "This object is not attached to a Storage object, cannot flush. Save the object instead."},
  };
  // Attaching attached wrote a header into the storage; clearing the log lets the final check
  // prove that no refused call touched the storage.
  storage->log.clear();
  for (const Case& c : cases)
    EXPECT_EQ(quietMessageOf<std::exception>(c.call), c.message) << c.name;
  // A null storage is refused with std::invalid_argument in particular.
  EXPECT_THROW(fresh.attachInputStorage(nullptr), std::invalid_argument);
  EXPECT_TRUE(storage->log.empty());
  EXPECT_FALSE(fresh.isInputStorageAttached() || fresh.isOutputStorageAttached());
  EXPECT_FALSE(populated.isInputStorageAttached() || populated.isOutputStorageAttached());
}

TEST(Attach, OutputStorageWritesHeaderThenMetadataOnFlush)
{
  auto storage = std::make_shared<MemoryStorage>();
  Parts p(9);
  // Attaching for output writes and closes the header buffer at once, with the class name and
  // context 9, but writes no metadata until a flush.
  p.attachOutputStorage(storage);
  EXPECT_TRUE(p.isOutputStorageAttached());
  EXPECT_FALSE(p.isInputStorageAttached());
  EXPECT_EQ(&p.getOutputStorage(), storage.get());
  // Only the attached direction is available; asking for the other fails an assertion.
  EXPECT_THROW(p.getInputStorage(), assert_error);
  EXPECT_EQ(storage->log, (std::vector<std::string>{"write header", "close header"}));
  EXPECT_EQ(storage->buffers["header"], headerBytes("QvTestParts", 9));
  EXPECT_EQ(storage->buffers.count("metadata"), 0u);

  p.add(10);
  p.add(20);
  EXPECT_TRUE(p.isPopulated());
  EXPECT_TRUE(p.isOutputStorageAttached());
  // part-1 holds the second value, 20, because add names each buffer by the count before
  // incrementing it.
  EXPECT_EQ(storage->buffers["part-1"], le32(20));

  std::ostringstream out;
  std::istringstream in;
  // Plain save and load are both refused while attached, and the refused save writes nothing to
  // out.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { p.save(out); }),
            "Cannot save an object that is attached to a Storage object. Flush to storage "
            "instead.");
  EXPECT_EQ(quietMessageOf<std::exception>([&] { p.load(in); }),
            "Cannot load an object that is attached to a Storage object. Loading will be done "
            "automatically.");
  EXPECT_TRUE(out.str().empty());

  // The flush writes the metadata buffer, here the count 2, and its close is the last storage
  // call.
  p.flushToStorage();
  EXPECT_EQ(storage->buffers["metadata"], le32(2));
  EXPECT_EQ(storage->log.back(), "close metadata");

  // The storage is shared with the object.
  EXPECT_EQ(storage.use_count(), 2);
}

TEST(Attach, InputStorageReadsHeaderAndMetadataOnly)
{
  auto storage = std::make_shared<MemoryStorage>();
  storage->buffers["header"] = headerBytes("QvTestParts", 5);
  storage->buffers["metadata"] = le32(3);
  storage->buffers["part-2"] = le32(77);
  Parts p(5);
  // Attaching for input reads and closes the header, then the metadata, and no part; the object
  // stays unpopulated, with count taken from the metadata.
  p.attachInputStorage(storage);
  EXPECT_EQ(storage->log, (std::vector<std::string>{"read header", "close header",
                                                    "read metadata", "close metadata"}));
  EXPECT_TRUE(p.isInputStorageAttached());
  EXPECT_FALSE(p.isPopulated());
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(&p.getInputStorage(), storage.get());
  EXPECT_THROW(p.getOutputStorage(), assert_error);
  // get reads part-2 on demand, even though parts 0 and 1 were never stored.
  EXPECT_EQ(p.get(2), 77);
  EXPECT_EQ(quietMessageOf<std::exception>([&] { p.flushToStorage(); }),
            "This object is not attached to a Storage object, cannot flush. Save the object "
            "instead.");
}

TEST(Attach, FailedAttachLeavesTheObjectUnattached)
{
  struct Case
  {
    std::string name;
    std::map<std::string, std::string> buffers;
    std::string message;
  };
  // Each case fails at a different step of attaching: the missing header, the class name check,
  // the context check, the missing metadata, and the metadata range check. no buffer followed by a
  // name is MemoryStorage's message for a missing buffer.
  std::vector<Case> cases = {
      {"no header", {}, "no buffer header"},
      {"wrong class", {{"header", headerBytes("QvTestNote", 5)}, {"metadata", le32(0)}},
       "loading failed due to a mismatching class name field"},
      {"wrong context", {{"header", headerBytes("QvTestParts", 6)}, {"metadata", le32(0)}},
       "loading failed due to mismatching contexts."},
      {"no metadata", {{"header", headerBytes("QvTestParts", 5)}}, "no buffer metadata"},
      {"count out of range",
       {{"header", headerBytes("QvTestParts", 5)}, {"metadata", le32(100001)}},
       "BinIoUtils::readInt32Checked() failed: The loaded value (100001) doesn't fall in the "
       "specified valid range ([0, 100000])."},
  };
  for (const Case& c : cases) {
    auto storage = std::make_shared<MemoryStorage>();
    storage->buffers = c.buffers;
    Parts p(5);
    EXPECT_EQ(quietMessageOf<std::exception>([&] { p.attachInputStorage(storage); }), c.message)
        << c.name;
    EXPECT_FALSE(p.isInputStorageAttached()) << c.name;
    EXPECT_FALSE(p.isOutputStorageAttached()) << c.name;
    // A use_count of 1 shows that a failed attach drops its reference to the storage instead of
    // keeping it.
    EXPECT_EQ(storage.use_count(), 1) << c.name;
    // A later attach with good buffers succeeds.
    storage->buffers["header"] = headerBytes("QvTestParts", 5);
    storage->buffers["metadata"] = le32(0);
    EXPECT_NO_THROW(p.attachInputStorage(storage)) << c.name;
  }

  auto storage = std::make_shared<MemoryStorage>();
  // Output attach fails when the header buffer cannot be closed; the object stays unattached, so
  // the retry below can still attach it.
  storage->failCloseOf = "header";
  Parts p(5);
  EXPECT_EQ(quietMessageOf<std::exception>([&] { p.attachOutputStorage(storage); }),
            "close of header failed");
  EXPECT_FALSE(p.isOutputStorageAttached());
  storage->failCloseOf.clear();
  p.attachOutputStorage(storage);
  EXPECT_TRUE(p.isOutputStorageAttached());
}

TEST(Attach, CopiesShareTheAttachment)
{
  auto storage = std::make_shared<MemoryStorage>();
  Parts p(5);
  p.attachOutputStorage(storage);
  // Copying a Saveable keeps the attachment: the copy reports the same storage, and a use_count of
  // 3 counts the test's pointer plus one reference in each object.
  Parts copy(p);
  EXPECT_TRUE(copy.isOutputStorageAttached());
  EXPECT_EQ(&copy.getOutputStorage(), storage.get());
  EXPECT_EQ(storage.use_count(), 3);
}

TEST(Attach, PlainSaveOfStorageClassIncludesMetadata)
{
  Parts p(5);
  p.add(4);
  p.add(-1);
  // Unattached, so the plain save carries everything in one stream: header, then metadata (count
  // 2), then the values 4 and -1.
  std::string bytes = saved(p);
  EXPECT_EQ(bytes, headerBytes("QvTestParts", 5) + le32(2) + le32(4) + le32(-1));
  Parts loaded(5);
  std::istringstream in(bytes);
  // load returns a stream offset equal to the whole byte count, so it consumed every byte.
  EXPECT_EQ(loaded.load(in), static_cast<std::streamoff>(bytes.size()));
  EXPECT_EQ(loaded.parts, (std::vector<int32_t>{4, -1}));
}

// ---- FileStorage ----

TEST_F(StorageFiles, LayoutIsOneFilePerBuffer)
{
  // With create set, the directory is made and marked, so isFileStorageDirectory holds while no
  // buffer files exist yet.
  auto storage = std::make_shared<FileStorage>(dir, true);
  EXPECT_EQ(storage->getPath(), dir);
  EXPECT_TRUE(bufferFiles().empty());
  EXPECT_TRUE(FileStorage::isFileStorageDirectory(dir));

  Note note;
  note.text = "on disk";
  storage->save(note, "obj");
  EXPECT_EQ(bufferFiles(), std::vector<std::string>{"obj"});
  EXPECT_EQ(readFile(fs::path(dir) / "obj"), saved(note));
  // A second save to the same name is refused with std::invalid_argument, and the first file is
  // left as it was.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage->save(note, "obj"); }),
            "FileStorage at path " + dir + "/obj trying to write to file obj but file already "
            "exists.");
  EXPECT_THROW(storage->save(note, "obj"), std::invalid_argument);
  EXPECT_EQ(readFile(fs::path(dir) / "obj"), saved(note));

  auto loaded = std::dynamic_pointer_cast<Note>(storage->load(someContext(), "obj"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->text, "on disk");

  // An attached object keeps header, metadata and parts in buffers of their own.
  auto attachedDir = (root / "attached").string();
  auto out = std::make_shared<FileStorage>(attachedDir, true);
  Parts p(5);
  p.attachOutputStorage(out);
  p.add(1);
  p.add(2);
  p.flushToStorage();
  // Flushing again writes metadata anew and is refused because that file already exists.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { p.flushToStorage(); }),
            "FileStorage at path " + attachedDir + "/metadata trying to write to file metadata "
            "but file already exists.");
  EXPECT_EQ(withoutMarker(entries(attachedDir)),
            (std::vector<std::string>{"header", "metadata", "part-0", "part-1"}));
  EXPECT_EQ(readFile(fs::path(attachedDir) / "metadata"), le32(2));

  // A storage opened without create sees the files; its objects read them.
  auto in = std::make_shared<FileStorage>(attachedDir, false);
  Parts back(5);
  // A storage opened without create on the same directory hands the object its header and
  // metadata, and get reads part-1 from its file.
  back.attachInputStorage(in);
  EXPECT_EQ(back.count, 2);
  EXPECT_EQ(back.get(1), 2);
}

TEST_F(StorageFiles, CreateCleansOnlyFileStorages)
{
  {
    // This leaves the marker plus the files a and b behind when the storage goes out of scope.
    FileStorage storage(dir, true);
    Note note;
    storage.save(note, "a");
    storage.save(note, "b");
  }
  fs::create_directory(fs::path(dir) / "sub");
  writeFile(fs::path(dir) / "sub" / "c", "x");
  // Reopening with create on a marked directory empties it, including the hand-made subdirectory
  // sub.
  FileStorage again(dir, true);
  EXPECT_TRUE(bufferFiles().empty());

  // Anything else is refused and left alone.
  std::string plainDir = (root / "plain").string();
  fs::create_directory(plainDir);
  writeFile(fs::path(plainDir) / "keep", "precious");
  // A non-empty directory without the marker is refused with std::invalid_argument, and its
  // content is kept.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { FileStorage s(plainDir, true); }),
            "Cannot create FileStorage at path " + plainDir +
                ": the directory is not empty and is not a FileStorage directory. Remove it or "
                "choose another path.");
  EXPECT_THROW(FileStorage(plainDir, true), std::invalid_argument);
  EXPECT_EQ(readFile(fs::path(plainDir) / "keep"), "precious");

  std::string file = (root / "file").string();
  writeFile(file, "precious");
  EXPECT_EQ(quietMessageOf<std::exception>([&] { FileStorage s(file, true); }),
            "Cannot create FileStorage at path " + file +
                ": the path exists and is not a directory. Remove it or choose another path.");
  EXPECT_EQ(readFile(file), "precious");

  // A symbolic link to a file storage is not one itself.
  std::string link = (root / "link").string();
  // The link resolves to a marked directory, yet create refuses it and isFileStorageDirectory
  // reports false for the link.
  fs::create_directory_symlink(dir, link);
  EXPECT_THROW(FileStorage(link, true), std::invalid_argument);
  EXPECT_TRUE(FileStorage::isFileStorageDirectory(dir));
  EXPECT_FALSE(FileStorage::isFileStorageDirectory(link));

  // An empty directory becomes a storage.
  std::string emptyDir = (root / "empty").string();
  fs::create_directory(emptyDir);
  // Creating in an existing empty directory only adds the marker.
  FileStorage fromEmpty(emptyDir, true);
  EXPECT_TRUE(FileStorage::isFileStorageDirectory(emptyDir));
  EXPECT_TRUE(withoutMarker(entries(emptyDir)).empty());
  EXPECT_FALSE(FileStorage::isFileStorageDirectory(plainDir));
  EXPECT_FALSE(FileStorage::isFileStorageDirectory(file));
}

TEST_F(StorageFiles, OpenWithoutCreate)
{
  // Without create, a missing path is an error and nothing gets created.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { FileStorage s(dir, false); }),
            "Cannot open FileStorage with path " + dir +
                ": path doesn't exist. Create it or turn on the 'create' flag.");
  EXPECT_THROW(FileStorage(dir, false), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir));

  std::string file = (root / "file").string();
  writeFile(file, "x");
  EXPECT_EQ(quietMessageOf<std::exception>([&] { FileStorage s(file, false); }),
            "Cannot open FileStorage with path " + file + ": path is not a directory.");

  // A directory made by hand works, and its files are buffers.
  fs::create_directory(dir);
  Note note;
  note.text = "hand made";
  // The file holds exactly the bytes a plain save produces, so it loads as a Note.
  writeFile(fs::path(dir) / "n", saved(note));
  FileStorage storage(dir, false);
  auto loaded = std::dynamic_pointer_cast<Note>(storage.load(someContext(), "n"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->text, "hand made");
  // Opening without create adds no marker: the directory still lists only n.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"n"});
}

TEST_F(StorageFiles, BufferNames)
{
  FileStorage storage(dir, true);
  // Slash and backslash are rejected anywhere in a name, for writes and reads alike, as
  // std::invalid_argument.
  for (std::string name : {"a/b", "a\\b", "/", "\\x"}) {
    std::string message = "Illegal buffer name: " + name +
                          ": FileStorage currently doesn't support buffer names with path "
                          "seperators, slashes or backslashes.";
    EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.openBufferForWrite(name); }), message);
    EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.openBufferForRead(name); }), message);
    EXPECT_THROW(storage.openBufferForRead(name), std::invalid_argument);
  }
  // Names that start with the marker file name are rejected as reserved.
  std::string reserved = std::string(FileStorage::MARKER_FILE_NAME) + ".x";
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.openBufferForWrite(reserved); }),
            "Illegal buffer name: " + reserved + ": names beginning with " +
                FileStorage::MARKER_FILE_NAME + " are reserved by FileStorage.");
  EXPECT_TRUE(bufferFiles().empty());
  // Nothing was created outside the storage directory either; root still holds only store.
  EXPECT_EQ(entries(root), std::vector<std::string>{"store"});

  // A missing file is reported as a failed open for reading with std::runtime_error; a
  // subdirectory of that name gives the same message.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.openBufferForRead("nope"); }),
            "FileStorage at path " + dir + "/nope failed to open file nope for reading.");
  EXPECT_THROW(storage.openBufferForRead("nope"), std::runtime_error);
  fs::create_directory(fs::path(dir) / "sub");
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage.openBufferForRead("sub"); }),
            "FileStorage at path " + dir + "/sub failed to open file sub for reading.");
}

TEST_F(StorageFiles, FailedWritesLeaveNoFileAndTheNameFree)
{
  auto storage = std::make_shared<FileStorage>(dir, true);
  Note note;
  note.text = "partial";
  note.fail = true;
  // A save that throws leaves no file, so the name n stays free for the save below.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage->save(note, "n"); }), "note save failed");
  EXPECT_TRUE(bufferFiles().empty());

  // Discarding an explicitly opened write buffer also leaves no file.
  Buffer abandoned = storage->openBufferForWrite("n");
  abandoned.out() << "never closed";
  abandoned.discard();
  EXPECT_TRUE(bufferFiles().empty());

  note.fail = false;
  storage->save(note, "n");
  EXPECT_EQ(readFile(fs::path(dir) / "n"), saved(note));

  // Two writers of one name: the first to close wins, the second is refused.
  Buffer first = storage->openBufferForWrite("m");
  Buffer second = storage->openBufferForWrite("m");
  first.out() << "first";
  second.out() << "second";
  // Data reaches the file only on close, so the first close creates m; the second close then finds
  // m and is refused, leaving first's content.
  first.close();
  EXPECT_EQ(quietMessageOf<std::exception>([&] { second.close(); }),
            "FileStorage at path " + dir + "/m trying to write to file m but file already "
            "exists.");
  EXPECT_EQ(readFile(fs::path(dir) / "m"), "first");
  EXPECT_EQ(bufferFiles(), (std::vector<std::string>{"m", "n"}));
}

// Overwriting replaces a file only once the buffer closes; a file or nothing
// there is the same to it, a directory is refused.
TEST_F(StorageFiles, OverwritingReplacesAFileOnClose)
{
  auto storage = std::make_shared<FileStorage>(dir, true);
  // old starts with a file holding first, and new starts with no file.
  for (const char* name : {"old", "new"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "old") {
      Buffer b = storage->openBufferForWrite(name);
      b.out() << "first";
      b.close();
    }
    // An overwrite buffer abandoned by an exception changes nothing: old still reads first, and
    // new reads as empty.
    try {
      Buffer abandoned = storage->openBufferForOverwrite(name);
      abandoned.out() << "never closed";
      throw std::runtime_error("write failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(fs::path(dir) / name), std::string(name) == "old" ? "first" : "");
    Buffer b = storage->openBufferForOverwrite(name);
    b.out() << "second";
    b.close();
    EXPECT_EQ(readFile(fs::path(dir) / name), "second");
  }
  EXPECT_EQ(bufferFiles(), (std::vector<std::string>{"new", "old"}));
  // Writing without overwriting is still refused.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage->openBufferForWrite("old"); }),
            "FileStorage at path " + dir + "/old trying to write to file old but file already "
            "exists.");
  // Overwriting where a directory stands is accepted at open but fails at close with the system's
  // error text, and the directory survives.
  fs::create_directory(fs::path(dir) / "sub");
  Buffer b = storage->openBufferForOverwrite("sub");
  b.out() << "data";
  EXPECT_EQ(quietMessageOf<std::exception>([&] { b.close(); }),
            "Failed to write file " + dir + "/sub: Is a directory");
  EXPECT_TRUE(fs::is_directory(fs::path(dir) / "sub"));
  EXPECT_EQ(bufferFiles(), (std::vector<std::string>{"new", "old", "sub"}));
  // Overwrite applies the same buffer-name rule as write.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { storage->openBufferForOverwrite("a/b"); }),
            "Illegal buffer name: a/b: FileStorage currently doesn't support buffer names with "
            "path seperators, slashes or backslashes.");
}

// A buffer left open writes its file when its scope ends and leaves none (the
// name free, an overwritten file as it was) when an exception leaves its scope.
TEST_F(StorageFiles, DestroyedBufferWritesOnScopeExitAndNothingWhileUnwinding)
{
  // Covers all four combinations: a plain write or an overwrite of an existing x, with the scope
  // ending normally or by an exception.
  for (bool overwrite : {false, true}) {
    for (bool unwinding : {false, true}) {
      SCOPED_TRACE(std::string(overwrite ? "overwrite" : "write") +
                   (unwinding ? ", unwinding" : ", scope ends"));
      // Reopening with create empties the directory, so each combination starts with no buffer
      // files.
      FileStorage storage(dir, true);
      if (overwrite) {
        Buffer old = storage.openBufferForWrite("x");
        old.out() << "old";
        old.close();
      }
      try {
        Buffer b = overwrite ? storage.openBufferForOverwrite("x") : storage.openBufferForWrite("x");
        b.out() << "payload";
        if (unwinding)
          throw std::runtime_error("write failed");
      } catch (const std::runtime_error&) {
      }
      // Only an abandoned plain write leaves no file, and writing x again proves the name is free.
      // Otherwise x holds payload, or still holds old when an overwrite was abandoned.
      if (unwinding && !overwrite) {
        EXPECT_TRUE(bufferFiles().empty());
        Buffer again = storage.openBufferForWrite("x");
        again.close();
      } else {
        EXPECT_EQ(readFile(fs::path(dir) / "x"), unwinding ? "old" : "payload");
        EXPECT_EQ(bufferFiles(), std::vector<std::string>{"x"});
      }
    }
  }
}

TEST_F(StorageFiles, FailedCloseOnDestructionIsReportedOnStderr)
{
  FileStorage storage(dir, true);
  testing::internal::CaptureStderr();
  {
    // second is declared first, so it is destroyed last. first's destructor closes it and creates
    // m; second's destructor then finds m and prints the failure instead of throwing.
    Buffer second = storage.openBufferForWrite("m");
    second.out() << "second";
    Buffer first = storage.openBufferForWrite("m");
    first.out() << "first";
  }
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "Error: failed to close buffer m: FileStorage at path " + dir +
                         "/m trying to write to file m but file already exists.\n");
  EXPECT_EQ(readFile(fs::path(dir) / "m"), "first");
  EXPECT_EQ(bufferFiles(), std::vector<std::string>{"m"});
}

TEST_F(StorageFiles, FailedFlushCanBeRetried)
{
  auto storage = std::make_shared<FileStorage>(dir, true);
  Parts p(5);
  p.attachOutputStorage(storage);
  // The flush fails while writing metadata and its buffer is dropped, so only header remains and a
  // later flush can still create metadata.
  p.failMetadata = true;
  EXPECT_EQ(quietMessageOf<std::exception>([&] { p.flushToStorage(); }), "metadata save failed");
  EXPECT_EQ(bufferFiles(), std::vector<std::string>{"header"});
  p.failMetadata = false;
  p.flushToStorage();
  // The count is 0 because nothing was added.
  EXPECT_EQ(readFile(fs::path(dir) / "metadata"), le32(0));
  EXPECT_EQ(bufferFiles(), (std::vector<std::string>{"header", "metadata"}));
}

TEST_F(StorageFiles, ReadingPastTheEndFailsThroughTheStream)
{
  FileStorage storage(dir, true);
  {
    Buffer b = storage.openBufferForWrite("short");
    b.out() << "ab";
    b.close();
  }
  Buffer b = storage.openBufferForRead("short");
  // Read buffers come with failbit and badbit exceptions set, so a short read throws
  // std::ios_base::failure instead of leaving a silently failed stream.
  EXPECT_EQ(b.in().exceptions(), std::ios::failbit | std::ios::badbit);
  char data[4];
  // The file holds 2 bytes and the read asks for 4.
  EXPECT_THROW(b.in().read(data, 4), std::ios_base::failure);
  b.close();
}

TEST_F(StorageFiles, FullDiskIsReportedOnClose)
{
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  // A buffer whose data cannot be written: its close reports the failure.
  fs::create_directory(dir);
  FileStorage storage(dir, false);
  Buffer b = storage.openBufferForWrite("x");
  // The write buffer's stream is an ofstream. Reopening it on /dev/full, which rejects every
  // write, makes the data fail on its way out when the buffer closes.
  auto& file = dynamic_cast<std::ofstream&>(b.out());
  file.close();
  file.open("/dev/full", std::ios::out | std::ios::binary);
  file << "data that does not fit";
  // The failed close throws the stream failure, and no file x appears in the storage.
  EXPECT_THROW(b.close(), std::ios_base::failure);
  EXPECT_TRUE(bufferFiles().empty());
}

// ---- FileUtils ----

TEST_F(StorageFiles, CreateCleanDirNameRule)
{
  struct Case
  {
    std::string name;
    int n;
  };
  // Only the last path component is counted: x/ab gives 2, ./a gives 1, and an empty name or /
  // gives 0. Anything under 3 characters is refused.
  for (const Case& c : std::vector<Case>{{"ab", 2}, {"x/ab", 2}, {"./a", 1}, {"", 0}, {"/", 0}}) {
    EXPECT_EQ(quietMessageOf<std::exception>([&] { FileUtils::createCleanDir(c.name); }),
              "Cannot create a clean directory " + c.name + " with " + std::to_string(c.n) +
                  " characters, name must contain at least 3 characters");
  }

  // Relative names count all their characters.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Working in root creates the relative name abc there; the directory is changed back before made
  // is checked, so later tests keep the original working directory.
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_NO_THROW(FileUtils::createCleanDir("abc"));
  bool made = fs::is_directory(root / "abc");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(made);

  // Whatever is there is removed.
  std::string target = (root / "clean").string();
  fs::create_directories(fs::path(target) / "deep" / "er");
  writeFile(fs::path(target) / "f", "x");
  // An existing tree is emptied, and a plain file at the target path is replaced by a directory.
  FileUtils::createCleanDir(target);
  EXPECT_TRUE(entries(target).empty());
  writeFile(root / "plainfile", "x");
  FileUtils::createCleanDir((root / "plainfile").string());
  EXPECT_TRUE(fs::is_directory(root / "plainfile"));
}

TEST_F(StorageFiles, DirectoryAndPathHelpers)
{
  std::string d = (root / "one").string();
  EXPECT_FALSE(FileUtils::pathExists(d));
  FileUtils::createDir(d);
  EXPECT_TRUE(fs::is_directory(d));
  // createDir accepts an existing directory but does not create missing parents, so missing/two
  // throws std::runtime_error.
  EXPECT_NO_THROW(FileUtils::createDir(d));
  EXPECT_THROW(FileUtils::createDir((root / "missing" / "two").string()), std::runtime_error);

  writeFile(root / "f", "x");
  // pathExists is true for a dangling symbolic link and false for its missing target, so it looks
  // at the link itself.
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_TRUE(FileUtils::pathExists(d));
  EXPECT_TRUE(FileUtils::pathExists((root / "f").string()));
  EXPECT_TRUE(FileUtils::pathExists((root / "dangling").string()));
  EXPECT_FALSE(FileUtils::pathExists((root / "nowhere").string()));
}

TEST_F(StorageFiles, OpenFileHelpers)
{
  std::string path = (root / "f.bin").string();
  // Both a missing read target and a write into a missing directory fail with Failed to open file
  // followed by the path.
  EXPECT_EQ(quietMessageOf<std::exception>(
                [&] { FileUtils::openFileForRead(path, std::ios::binary, std::ios::badbit); }),
            "Failed to open file " + path);
  std::string bad = (root / "missing" / "f").string();
  EXPECT_EQ(quietMessageOf<std::exception>(
                [&] { FileUtils::openFileForWrite(bad, std::ios::binary, std::ios::badbit); }),
            "Failed to open file " + bad);
  {
    // The requested exception mask is set on the returned stream.
    std::ofstream out = FileUtils::openFileForWrite(path, std::ios::binary, std::ios::badbit);
    EXPECT_EQ(out.exceptions(), std::ios::badbit);
    out << "hello world";
  }
  {
    // Reading the word hi rather than hillo shows that this open truncated the file holding hello
    // world.
    std::ofstream out = FileUtils::openFileForWrite(path, std::ios::binary, std::ios::goodbit);
    out << "hi";
  }
  std::ifstream in = FileUtils::openFileForRead(path, std::ios::binary, std::ios::failbit);
  EXPECT_EQ(in.exceptions(), std::ios::failbit);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "hi");
}

TEST_F(StorageFiles, PendingFileReplacesTheTargetOnlyOnCommit)
{
  fs::path target = root / "target.bin";
  writeFile(target, "old");
  {
    // Data goes to a temporary file beside the target, named after the target plus .tmp-; the
    // PendingFile is itself an output stream with failbit and badbit exceptions set.
    FileUtils::PendingFile file(target.string());
    EXPECT_EQ(file.exceptions(), std::ios::failbit | std::ios::badbit);
    EXPECT_EQ(file.getFinalPath(), target.string());
    file << "new content";
    file.flush();
    // Until the commit the data sits beside the target, which keeps its content.
    EXPECT_EQ(readFile(target), "old");
    std::vector<std::string> names = entries(root);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("target.bin.tmp-", 0), 0u) << names[1];
    // commit replaces the target with the written data, and no temporary file remains.
    file.commit();
  }
  EXPECT_EQ(readFile(target), "new content");
  EXPECT_EQ(entries(root), std::vector<std::string>{"target.bin"});

  // Without a commit the temporary file goes and the target stays.
  {
    // Destroying an uncommitted PendingFile removes its temporary file; discard does the same at
    // once and can be repeated.
    FileUtils::PendingFile abandoned(target.string());
    abandoned << "abandoned";
  }
  {
    FileUtils::PendingFile discarded(target.string());
    discarded << "discarded";
    discarded.discard();
    EXPECT_EQ(entries(root), std::vector<std::string>{"target.bin"});
    discarded.discard();
  }
  EXPECT_EQ(readFile(target), "new content");
  EXPECT_EQ(entries(root), std::vector<std::string>{"target.bin"});
}

TEST_F(StorageFiles, PendingFileCommitIfAbsentKeepsAnExistingFile)
{
  fs::path target = root / "once";
  FileUtils::PendingFile first(target.string());
  FileUtils::PendingFile second(target.string());
  first << "first";
  second << "second";
  // commitIfAbsent publishes only when no target exists: first creates once and returns true;
  // second finds it, returns false, and leaves no temporary file.
  EXPECT_TRUE(first.commitIfAbsent());
  EXPECT_FALSE(second.commitIfAbsent());
  EXPECT_EQ(readFile(target), "first");
  EXPECT_EQ(entries(root), std::vector<std::string>{"once"});
  // A finished PendingFile fails an assertion on a further commit, and the target keeps first.
  std::string again = quietMessageOf<std::exception>([&] { first.commit(); });
  EXPECT_NE(again.find(": Assertion failed: !finished the file was committed or discarded already"),
            std::string::npos)
      << again;
  EXPECT_EQ(readFile(target), "first");
}

TEST_F(StorageFiles, PendingFileOpenFailures)
{
  std::string inMissingDir = (root / "missing" / "f").string();
  EXPECT_EQ(quietMessageOf<std::exception>([&] { FileUtils::PendingFile f(inMissingDir); }),
            "Failed to open file " + inMissingDir);
  // A directory as the target path also fails to open.
  EXPECT_EQ(quietMessageOf<std::exception>([&] { FileUtils::PendingFile f(root.string()); }),
            "Failed to open file " + root.string());
  // With a message as the third argument, a failed open reports that message instead of the
  // default text.
  EXPECT_EQ(quietMessageOf<std::exception>([&] {
              FileUtils::PendingFile f((root / "x").string(), inMissingDir, "cannot write x");
            }),
            "cannot write x");
  EXPECT_THROW(FileUtils::PendingFile f(inMissingDir), std::runtime_error);
  // No failed open leaves a temporary file behind in root.
  EXPECT_TRUE(entries(root).empty());
}

TEST_F(StorageFiles, PendingFileFailedFlushKeepsTheTarget)
{
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  fs::path target = root / "target.bin";
  writeFile(target, "old");
  FileUtils::PendingFile file(target.string());
  // Route the data to a device that refuses it; the commit's flush then fails.
  file.close();
  file.open("/dev/full", std::ios::out | std::ios::binary);
  file << "data that does not fit";
  EXPECT_THROW(file.commit(), std::ios_base::failure);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(entries(root), std::vector<std::string>{"target.bin"});
}

TEST(ResourcesDir, EnvironmentOrDefault)
{
  const char* old = std::getenv("QUORVANE_RESOURCES_DIR");
  // The previous value is copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  unsetenv("QUORVANE_RESOURCES_DIR");
  // Unset gives ../resources, while a value that is set but empty is returned as is, with no
  // fallback.
  EXPECT_EQ(getResourcesDir(), "../resources");
  setenv("QUORVANE_RESOURCES_DIR", "", 1);
  EXPECT_EQ(getResourcesDir(), "");
  setenv("QUORVANE_RESOURCES_DIR", "/opt/res", 1);
  EXPECT_EQ(getResourcesDir(), "/opt/res");
  // Restores the variable as it was found, so other tests see it unchanged.
  if (old)
    setenv("QUORVANE_RESOURCES_DIR", saved.c_str(), 1);
  else
    unsetenv("QUORVANE_RESOURCES_DIR");
}
