#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "EmptyTileRecords.h"
#include "MemoryStorage.h"
#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/FileStorage.h"
#include "hebase/utils/RephrasableError.h"
#include "math/EncryptedData.h"

using namespace quorvane;
using qvtest::Bytes;
using qvtest::encrypted;
using qvtest::randomTensor;

class EncryptedDataTest : public ::testing::Test
{
protected:
  std::shared_ptr<HeContext> he = qvtest::createMockup(16, 5);

  std::shared_ptr<CTileTensor> item(unsigned seed) const
  {
    return std::make_shared<CTileTensor>(encrypted(*he, TTShape({16}), randomTensor({5}, seed)));
  }

  EncryptedBatch batchOf(std::vector<std::shared_ptr<CTileTensor>> items) const
  {
    EncryptedBatch batch(*he);
    for (auto& i : items)
      batch.addItem(i);
    return batch;
  }

  // Data with batches of one item each, made from the seeds.
  EncryptedData dataOf(const std::vector<unsigned>& seeds) const
  {
    EncryptedData data(*he);
    for (unsigned seed : seeds)
      data.addBatch(batchOf({item(seed)}));
    return data;
  }

  static double firstValue(const EncryptedBatch& batch, size_t i = 0)
  {
    return qvtest::decrypted(*batch.getItem(i)).at(0);
  }
};

TEST_F(EncryptedDataTest, BatchesAndItems)
{
  EncryptedBatch batch(*he);
  EXPECT_EQ(batch.getNumItems(), 0u);
  qvtest::expectThrowWithMessage<std::out_of_range>([&] { batch.getItem(0); },
                                                    "invalid vector subscript");
  auto samples = item(1);
  auto labels = item(2);
  batch.addItem(samples);
  batch.addItem(labels);
  EXPECT_EQ(batch.getNumItems(), 2u);
  EXPECT_EQ(batch.getItem(1), labels);

  EncryptedData data(*he);
  EXPECT_EQ(data.getNumBatches(), 0u);
  qvtest::expectAssertion([&] { data.getBatch(0); }, "getBatch", "i < numBatches");
  data.addBatch(batch);
  data.addBatch(batch);
  EXPECT_EQ(data.getNumBatches(), 2u);
  EXPECT_EQ(data.getBatch(1).getItem(0), samples) << "batches share their items";
}

TEST_F(EncryptedDataTest, AddingDataSets)
{
  const EncryptedData three = dataOf({1, 2, 3});
  EncryptedData data = dataOf({4});
  data.addEncryptedData(three);
  ASSERT_EQ(data.getNumBatches(), 4u);
  EXPECT_EQ(firstValue(data.getBatch(1)), firstValue(three.getBatch(0)));
  EXPECT_EQ(firstValue(data.getBatch(3)), firstValue(three.getBatch(2)));
  // A data set added to itself doubles once.
  data.addEncryptedData(data);
  ASSERT_EQ(data.getNumBatches(), 8u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(data.getBatch(4 + i).getItem(0), data.getBatch(i).getItem(0));
}

// A data set, batch or item of another context is refused before anything
// changes; one of a context loaded from the same saved context is taken, and
// the result loads under both.
TEST_F(EncryptedDataTest, OtherContextsAreRefused)
{
  std::shared_ptr<HeContext> other = qvtest::createMockup(16, 5);
  ASSERT_NE(other->getContextId(), he->getContextId());
  auto foreignItem =
      std::make_shared<CTileTensor>(encrypted(*other, TTShape({16}), randomTensor({5}, 9)));
  EncryptedBatch foreignBatch(*other);
  foreignBatch.addItem(foreignItem);
  EncryptedData foreign(*other);
  foreign.addBatch(foreignBatch);
  const std::string message = qvtest::otherContextMessage(*other, *he);

  EncryptedData data(*he);
  qvtest::expectThrowWithMessage<std::invalid_argument>(
      [&] { data.addEncryptedData(foreign); }, message);
  qvtest::expectThrowWithMessage<std::invalid_argument>(
      [&] { data.addEncryptedData(EncryptedData(*other)); }, message);
  qvtest::expectThrowWithMessage<std::invalid_argument>([&] { data.addBatch(foreignBatch); },
                                                        message);
  EncryptedBatch batch(*he);
  qvtest::expectThrowWithMessage<std::invalid_argument>([&] { batch.addItem(foreignItem); },
                                                        message);
  EXPECT_EQ(batch.getNumItems(), 0u);
  EXPECT_EQ(data.getNumBatches(), 0u);
  // Nothing was added: a storage can still be attached.
  qvtest::TempDir dir;
  data.attachOutputStorage(std::make_shared<FileStorage>(dir.file("store"), true));

  std::shared_ptr<HeContext> copy = qvtest::loadContext(qvtest::saved(*he));
  EncryptedData fromCopy(*copy);
  EncryptedBatch copyBatch(*copy);
  copyBatch.addItem(std::make_shared<CTileTensor>(
      encrypted(*copy, TTShape({16}), randomTensor({5}, 3))));
  fromCopy.addBatch(copyBatch);
  EncryptedData merged = dataOf({1});
  merged.addEncryptedData(fromCopy);
  merged.addBatch(copyBatch);
  ASSERT_EQ(merged.getNumBatches(), 3u);
  const std::string bytes = qvtest::saved(merged);
  for (const HeContext* context : {he.get(), copy.get()}) {
    std::istringstream in(bytes);
    auto loaded = loadEncryptedData(*context, in);
    ASSERT_EQ(loaded->getNumBatches(), 3u);
    EXPECT_EQ(firstValue(loaded->getBatch(1)), firstValue(copyBatch));
  }
}

TEST_F(EncryptedDataTest, SavedForm)
{
  const EncryptedData data = dataOf({1, 2});
  const int id = he->getContextId();
  std::string expected = Bytes().header("EncryptedData", id).raw(qvtest::le64(2)).raw(qvtest::le64(2)).data;
  for (size_t i = 0; i < 2; ++i)
    expected += Bytes().header("EncryptedBatch", id).raw(qvtest::le64(1)).data +
                qvtest::saved(*data.getBatch(i).getItem(0));
  EXPECT_EQ(qvtest::saved(data), expected);

  std::istringstream in(expected);
  auto loaded = loadSaveableAs<EncryptedData>(*he, in, "EncryptedData");
  ASSERT_EQ(loaded->getNumBatches(), 2u);
  EXPECT_EQ(firstValue(loaded->getBatch(1)), firstValue(data.getBatch(1)));
  EXPECT_EQ(qvtest::saved(*loaded), expected);

  // A body count that differs from the metadata is refused; the data set is unchanged.
  std::string mismatch = expected;
  mismatch.replace(qvtest::headerBytes("EncryptedData", id).size() + 8, 8, qvtest::le64(1));
  EncryptedData target(*he);
  std::istringstream bad(mismatch);
  qvtest::expectAssertion([&] { target.load(bad); }, "loadImpl", "numElementsToLoad == numBatches");
  EXPECT_EQ(target.getNumBatches(), 0u);
  // Counts above the maximum are refused.
  std::string huge = Bytes().header("EncryptedBatch", id).raw(qvtest::le64(100001)).data;
  EncryptedBatch batch(*he);
  std::istringstream hugeIn(huge);
  EXPECT_THROW(batch.load(hugeIn), std::runtime_error);
  EXPECT_EQ(batch.getNumItems(), 0u);
  // A truncated batch leaves the batch empty.
  const std::string savedBatch = qvtest::saved(data.getBatch(0));
  std::istringstream truncated(savedBatch.substr(0, savedBatch.size() - 5));
  EXPECT_THROW(batch.load(truncated), std::runtime_error);
  EXPECT_EQ(batch.getNumItems(), 0u);
}

TEST_F(EncryptedDataTest, FileStorages)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("store");
  const EncryptedData source = dataOf({1, 2});
  {
    auto storage = std::make_shared<FileStorage>(path, true);
    EncryptedData out(*he);
    out.attachOutputStorage(storage);
    out.addEncryptedData(source);
    EXPECT_EQ(out.getNumBatches(), 2u);
    for (size_t i : {0, 1})
      qvtest::expectThrowWithMessage<std::out_of_range>(
          [&] { out.getBatch(i); },
          "Batch " + std::to_string(i) +
              " of this data set was written to its output storage and is not held in memory: "
              "read it through a data set attached to that storage for input.");
    out.flushToStorage();
    const std::vector<std::string> files = qvtest::entries(path);
    for (const char* name : {"batch-0", "batch-1", "header", "metadata"})
      EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    EXPECT_EQ(qvtest::readFile(path + "/batch-1"), qvtest::saved(source.getBatch(1)));

    // A data set whose batches live in an output storage adds them all.
    EncryptedData copy(*he);
    copy.addEncryptedData(out);
    EXPECT_EQ(copy.getNumBatches(), 2u);
    EXPECT_EQ(firstValue(copy.getBatch(1)), firstValue(source.getBatch(1)));
  }
  auto storage = std::make_shared<FileStorage>(path, false);
  EncryptedData in(*he);
  in.attachInputStorage(storage);
  EXPECT_EQ(in.getNumBatches(), 2u);
  EXPECT_EQ(firstValue(in.getBatch(1)), firstValue(source.getBatch(1)));
  // ...and so does one whose batches live in an input storage.
  EncryptedData merged = dataOf({3});
  merged.addEncryptedData(in);
  ASSERT_EQ(merged.getNumBatches(), 3u);
  EXPECT_EQ(firstValue(merged.getBatch(2)), firstValue(source.getBatch(1)));
}

namespace {

void writeFile(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

} // namespace

// Adding a data set is all or none wherever the two keep their batches: a
// batch of the source that is truncated or holds an empty tile is refused,
// naming the batch, and the target keeps its count, its batches and its
// buffers; once the source is mended, adding again gives the whole data set.
TEST_F(EncryptedDataTest, AddingADataSetIsAllOrNothing)
{
  enum Fault { TRUNCATED, EMPTY_TILE };
  struct Case
  {
    bool sourceStored;
    Fault fault;
    bool targetStored;
  };
  const std::vector<Case> cases = {
      {false, EMPTY_TILE, false}, {false, EMPTY_TILE, true}, {true, TRUNCATED, false},
      {true, TRUNCATED, true},    {true, EMPTY_TILE, false}, {true, EMPTY_TILE, true},
  };
  const std::string goodBatch = qvtest::saved(batchOf({item(3)}));
  const std::string faultyBatch[] = {
      goodBatch.substr(0, goodBatch.size() - 5),
      qvrecords::batchOf(*he, qvrecords::withEmptyTile<CTile>(*item(3), 0))};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("source ") + (c.sourceStored ? "stored" : "in memory") +
                 (c.fault == TRUNCATED ? ", truncated" : ", empty tile") + ", target " +
                 (c.targetStored ? "stored" : "in memory"));
    qvtest::TempDir dir;
    const std::string sourcePath = dir.file("source");
    const std::string targetPath = dir.file("target");
    // The source: batches of 1, 2 and 3, the last one faulty.
    EncryptedData memorySource = dataOf({1, 2, 3});
    EncryptedData storedSource(*he);
    std::string message;
    if (c.sourceStored) {
      {
        EncryptedData out(*he);
        out.attachOutputStorage(std::make_shared<FileStorage>(sourcePath, true));
        out.addEncryptedData(memorySource);
        out.flushToStorage();
      }
      writeFile(sourcePath + "/batch-2", faultyBatch[c.fault]);
      storedSource.attachInputStorage(std::make_shared<FileStorage>(sourcePath, false));
      // The load's own refusal, as from the same bytes in memory, with the batch named.
      EncryptedBatch loaded(*he);
      message = "Cannot read batch 2 of the stored data set: " +
                qvtest::loadError(loaded, faultyBatch[c.fault]);
    } else {
      static_cast<CTile&>(memorySource.getBatch(2).getItem(0)->getMutableTile(0)) = CTile(*he);
      message = "Tile 0 of item 0 of batch 2 is empty: it holds no values";
    }
    const EncryptedData& source = c.sourceStored ? storedSource : memorySource;
    // The target already holds a batch of 7.
    EncryptedData target(*he);
    if (c.targetStored)
      target.attachOutputStorage(std::make_shared<FileStorage>(targetPath, true));
    target.addBatch(batchOf({item(7)}));
    const std::vector<std::string> files = c.targetStored ? qvtest::entries(targetPath)
                                                          : std::vector<std::string>();
    const std::string firstBatch =
        c.targetStored ? qvtest::readFile(targetPath + "/batch-0") : qvtest::saved(target.getBatch(0));

    try {
      target.addEncryptedData(source);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e), typeid(std::runtime_error));
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(target.getNumBatches(), 1u);
    if (c.targetStored) {
      // Buffers written for the failed call lie past the count.
      std::vector<std::string> expectedFiles = files;
      if (c.sourceStored)
        expectedFiles.insert(expectedFiles.begin() + 1, {"batch-1", "batch-2"});
      EXPECT_EQ(qvtest::entries(targetPath), expectedFiles);
      EXPECT_EQ(qvtest::readFile(targetPath + "/batch-0"), firstBatch);
    } else {
      EXPECT_EQ(qvtest::saved(target.getBatch(0)), firstBatch);
      qvtest::expectAssertion([&] { target.getBatch(1); }, "getBatch", "i < numBatches");
    }

    // Mended, the source is added whole.
    if (c.sourceStored)
      writeFile(sourcePath + "/batch-2", goodBatch);
    else
      static_cast<CTile&>(memorySource.getBatch(2).getItem(0)->getMutableTile(0)) =
          CTile(item(3)->getTile(0));
    target.addEncryptedData(source);
    ASSERT_EQ(target.getNumBatches(), 4u);
    EncryptedData result(*he);
    if (c.targetStored) {
      target.flushToStorage();
      result.attachInputStorage(std::make_shared<FileStorage>(targetPath, false));
    }
    const EncryptedData& check = c.targetStored ? result : target;
    ASSERT_EQ(check.getNumBatches(), 4u);
    const double expected[] = {firstValue(batchOf({item(7)})), firstValue(batchOf({item(1)})),
                               firstValue(batchOf({item(2)})), firstValue(batchOf({item(3)}))};
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(firstValue(check.getBatch(i)), expected[i]) << i;
  }
}

namespace {

// A storage in memory that answers a second read of a buffer as chosen: with
// the same bytes, a failure or other valid bytes; and that can fail opening a
// chosen buffer for writing.
class SecondReadStorage : public qvtest::MemoryStorage
{
public:
  enum SecondRead
  {
    SAME,
    FAILS,
    CHANGED
  };
  SecondRead secondRead = SAME;
  std::string changedBytes;
  std::string failOpenOf;

  Buffer openBufferForRead(const std::string& name) override
  {
    const bool again = readsOf(name) > 0;
    Buffer buffer = MemoryStorage::openBufferForRead(name);
    if (!again || secondRead == SAME)
      return buffer;
    if (secondRead == FAILS)
      throw std::runtime_error("second read of " + name);
    return Buffer(*this, name, std::make_shared<std::istringstream>(changedBytes));
  }
  Buffer openBufferForWrite(const std::string& name) override
  {
    if (name == failOpenOf)
      throw std::runtime_error("open of " + name + " failed");
    return MemoryStorage::openBufferForWrite(name);
  }
};

// A storage in memory that calls back after each buffer it opens for reading
// or closes after writing, as a storage handler may.
class CallbackStorage : public qvtest::MemoryStorage
{
public:
  std::function<void(const std::string&)> callback;

  Buffer openBufferForRead(const std::string& name) override
  {
    Buffer buffer = MemoryStorage::openBufferForRead(name);
    if (callback)
      callback(name);
    return buffer;
  }
  void closeBuffer(Buffer& buffer) override
  {
    MemoryStorage::closeBuffer(buffer);
    if (callback && buffer.getMode() == Buffer::OPEN_OUT)
      callback(buffer.getName());
  }
};

} // namespace

// Each stored batch is read once, however large the source: a second read that
// would fail or give other bytes cannot change the result.
TEST_F(EncryptedDataTest, StoredBatchesAreReadOnceEach)
{
  // Three batches of 24 items of one 1 MiB tile: more than 64 MiB in all.
  std::shared_ptr<HeContext> large = qvtest::createMockup(1 << 16, 1);
  auto bigItem = std::make_shared<CTileTensor>(
      encrypted(*large, TTShape({1 << 16}), randomTensor({1 << 16}, 1)));
  EncryptedBatch bigBatch(*large);
  for (int i = 0; i < 24; ++i)
    bigBatch.addItem(bigItem);
  const std::string bigBytes = qvtest::saved(bigBatch);
  ASSERT_GT(3 * bigBytes.size(), uint64_t(64) << 20);
  // Another valid batch, served by a changed second read.
  EncryptedBatch otherBatch(*large);
  otherBatch.addItem(std::make_shared<CTileTensor>(
      encrypted(*large, TTShape({1 << 16}), randomTensor({1 << 16}, 2))));
  const std::string otherBytes = qvtest::saved(otherBatch);

  struct Case
  {
    const char* name;
    SecondReadStorage::SecondRead secondRead;
    enum
    {
      MEMORY,
      MEMORY_STORAGE,
      FILE_STORAGE
    } target;
  };
  const std::vector<Case> cases = {
      {"into memory", SecondReadStorage::FAILS, Case::MEMORY},
      {"second read fails", SecondReadStorage::FAILS, Case::MEMORY_STORAGE},
      {"second read changed", SecondReadStorage::CHANGED, Case::FILE_STORAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<SecondReadStorage>();
    source->buffers = {{"header", qvtest::headerBytes("EncryptedData", large->getContextId())},
                       {"metadata", qvtest::le64(3)}};
    for (const char* name : {"batch-0", "batch-1", "batch-2"})
      source->buffers[name] = bigBytes;
    source->secondRead = c.secondRead;
    source->changedBytes = otherBytes;
    EncryptedData in(*large);
    in.attachInputStorage(source);

    qvtest::TempDir dir;
    auto memoryTarget = std::make_shared<qvtest::MemoryStorage>();
    EncryptedData target(*large);
    if (c.target == Case::MEMORY_STORAGE)
      target.attachOutputStorage(memoryTarget);
    if (c.target == Case::FILE_STORAGE)
      target.attachOutputStorage(std::make_shared<FileStorage>(dir.file("target"), true));
    target.addEncryptedData(in);
    ASSERT_EQ(target.getNumBatches(), 3u);
    for (const char* name : {"batch-0", "batch-1", "batch-2"}) {
      EXPECT_EQ(source->readsOf(name), 1) << name;
      if (c.target == Case::MEMORY_STORAGE)
        EXPECT_EQ(memoryTarget->buffers[name], bigBytes) << name;
      if (c.target == Case::FILE_STORAGE)
        EXPECT_EQ(qvtest::readFile(dir.file("target/") + name), bigBytes) << name;
    }
    if (c.target == Case::MEMORY)
      for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(qvtest::saved(target.getBatch(i)), bigBytes) << i;
  }
}

// A storage failing while the batches are written leaves the count, and every
// batch read through it, as they were. The buffers written lie past the count,
// and the next add writes over them.
TEST_F(EncryptedDataTest, AFailedWriteLeavesTheDataSetAsItWas)
{
  enum Failure
  {
    CLOSE_FAILS,
    OPEN_FAILS,
    FILE_IN_THE_WAY
  };
  struct Case
  {
    const char* name;
    Failure failure;
    std::string message; // after the storage path, for a file storage
  };
  const std::vector<Case> cases = {
      {"a close fails", CLOSE_FAILS, "close of batch-3 failed"},
      {"an open fails", OPEN_FAILS, "open of batch-3 failed"},
      {"a directory in the way", FILE_IN_THE_WAY,
       "/batch-3 trying to write to file batch-3 but file already exists."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string path = dir.file("target");
    auto memory = std::make_shared<SecondReadStorage>();
    std::shared_ptr<Storage> storage = memory;
    if (c.failure == FILE_IN_THE_WAY)
      storage = std::make_shared<FileStorage>(path, true);
    EncryptedData target(*he);
    target.attachOutputStorage(storage);
    target.addBatch(batchOf({item(7)}));
    const std::string firstBatch = qvtest::saved(batchOf({item(7)}));
    std::string message = c.message;
    if (c.failure == CLOSE_FAILS)
      memory->failCloseOf = "batch-3";
    if (c.failure == OPEN_FAILS)
      memory->failOpenOf = "batch-3";
    if (c.failure == FILE_IN_THE_WAY) {
      std::filesystem::create_directory(path + "/batch-3");
      message = "FileStorage at path " + path + message;
    }

    // Twice: the second add writes over the buffers of the first, and only those.
    for (int attempt = 0; attempt < 2; ++attempt) {
      qvtest::expectThrowWithMessage<std::exception>(
          [&] { target.addEncryptedData(dataOf({1, 2, 3})); }, message);
      EXPECT_EQ(target.getNumBatches(), 1u);
    }
    if (c.failure == FILE_IN_THE_WAY)
      EXPECT_TRUE(std::filesystem::is_directory(path + "/batch-3"));

    // Mended, the next adds write over the buffers of the failed calls.
    memory->failCloseOf.clear();
    memory->failOpenOf.clear();
    std::filesystem::remove(path + "/batch-3");
    target.addBatch(batchOf({item(4)}));
    target.addEncryptedData(dataOf({5, 6}));
    target.flushToStorage();
    EncryptedData in(*he);
    in.attachInputStorage(c.failure == FILE_IN_THE_WAY
                              ? std::make_shared<FileStorage>(path, false)
                              : storage);
    ASSERT_EQ(in.getNumBatches(), 4u);
    EXPECT_EQ(qvtest::saved(in.getBatch(0)), firstBatch);
    for (unsigned i = 1; i < 4; ++i)
      EXPECT_EQ(qvtest::saved(in.getBatch(i)), qvtest::saved(batchOf({item(i + 3)}))) << i;
  }
}

// A data set added to itself reads the batches it held before the call, also
// when an earlier self-add failed part-way and left buffers past the count.
TEST_F(EncryptedDataTest, AFailedSelfAddLeavesTheBatchesBeforeIt)
{
  auto storage = std::make_shared<qvtest::MemoryStorage>();
  EncryptedData data(*he);
  data.attachOutputStorage(storage);
  data.addEncryptedData(dataOf({1, 2, 3}));
  storage->failCloseOf = "batch-5";
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { data.addEncryptedData(data); },
                                                     "close of batch-5 failed");
  EXPECT_EQ(data.getNumBatches(), 3u);
  storage->failCloseOf.clear();
  data.addEncryptedData(data);
  data.flushToStorage();
  EncryptedData in(*he);
  in.attachInputStorage(storage);
  ASSERT_EQ(in.getNumBatches(), 6u);
  for (unsigned i = 0; i < 6; ++i)
    EXPECT_EQ(qvtest::saved(in.getBatch(i)), qvtest::saved(batchOf({item(i % 3 + 1)}))) << i;
  EXPECT_EQ(storage->readsOf("batch-3"), 1) << "read back by the check above only";
}

// A storage that adds to the data set calling it, while it reads or writes
// batches, is refused; the add that called it goes on. So is an add from
// another thread meanwhile, which the refusal does not blame on a storage.
TEST_F(EncryptedDataTest, AddingFromAStorageCallbackIsRefused)
{
  const std::string handlerMessage =
      "Batches cannot be added to this data set while it is adding batches: a storage handler "
      "must not change the data set whose batches it reads or writes.";
  const std::string threadMessage =
      "Batches cannot be added to this data set while another thread is adding batches to it.";
  const std::pair<bool, bool> cases[] = {
      {false, true}, {false, false}, {true, true}, {true, false}};
  for (const auto& c : cases) {
    const bool threaded = c.first;
    const bool written = c.second;
    SCOPED_TRACE(written ? "while writing" : "while reading");
    SCOPED_TRACE(threaded ? "from another thread" : "from the storage");
    const std::string& message = threaded ? threadMessage : handlerMessage;
    auto storage = std::make_shared<CallbackStorage>();
    EncryptedData target(*he);
    const EncryptedData memorySource = dataOf({1, 2, 3});
    EncryptedData storedSource(*he);
    if (written) {
      target.attachOutputStorage(storage);
    } else {
      EncryptedData out(*he);
      out.attachOutputStorage(storage);
      out.addEncryptedData(memorySource);
      out.flushToStorage();
      storedSource.attachInputStorage(storage);
    }
    const EncryptedData& source = written ? memorySource : storedSource;
    const EncryptedData more = dataOf({4});
    std::vector<std::string> refusals;
    // Once only: an add let through would write under the name being written
    // and call back again.
    bool armed = true;
    storage->callback = [&](const std::string& name) {
      if (name != "batch-1" || !armed)
        return;
      armed = false;
      const auto adds = [&] {
        refusals.push_back(qvtest::messageOf<std::runtime_error>(
            [&] { target.addBatch(batchOf({item(5)})); }));
        refusals.push_back(
            qvtest::messageOf<std::runtime_error>([&] { target.addEncryptedData(more); }));
      };
      if (threaded)
        std::thread(adds).join();
      else
        adds();
    };
    target.addEncryptedData(source);
    EXPECT_EQ(refusals, std::vector<std::string>({message, message}));
    ASSERT_EQ(target.getNumBatches(), 3u);
    storage->callback = nullptr;
    EncryptedData check(*he);
    if (written) {
      target.flushToStorage();
      check.attachInputStorage(storage);
    }
    const EncryptedData& result = written ? check : target;
    ASSERT_EQ(result.getNumBatches(), 3u);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_EQ(qvtest::saved(result.getBatch(i)), qvtest::saved(batchOf({item(i + 1)}))) << i;
  }
}

namespace {

/// An error of a class the library cannot name, which it may rephrase.
class RephrasableTestError : public std::runtime_error, public RephrasableError
{
public:
  using std::runtime_error::runtime_error;
  [[noreturn]] void rethrowWithMessage(const std::string& message) const override
  {
    throw RephrasableTestError(message);
  }
};

/// An error of a class the library cannot name, and cannot rephrase.
class OwnTestError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

} // namespace

// A storage's error while a batch is read for an add names the batch when its
// class can be rethrown with another message, keeping the class; any other
// class of its own comes through as it is.
TEST_F(EncryptedDataTest, StorageErrorsOfOwnClassesWhileAdding)
{
  auto storage = std::make_shared<CallbackStorage>();
  {
    EncryptedData out(*he);
    out.attachOutputStorage(storage);
    out.addEncryptedData(dataOf({1, 2, 3}));
    out.flushToStorage();
  }
  EncryptedData source(*he);
  source.attachInputStorage(storage);
  EncryptedData target = dataOf({7});
  for (bool rephrasable : {true, false}) {
    storage->callback = [&](const std::string& name) {
      if (name != "batch-1")
        return;
      if (rephrasable)
        throw RephrasableTestError("the storage answered no bytes");
      throw OwnTestError("the storage is offline");
    };
    try {
      target.addEncryptedData(source);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      if (rephrasable) {
        EXPECT_EQ(typeid(e), typeid(RephrasableTestError));
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read batch 1 of the stored data set: the storage answered no bytes");
      } else {
        EXPECT_EQ(typeid(e), typeid(OwnTestError));
        EXPECT_EQ(std::string(e.what()), "the storage is offline");
      }
    }
    EXPECT_EQ(target.getNumBatches(), 1u);
  }
}

// A data set attached to an input storage reads its batches from it: adding
// to it is refused before anything changes.
TEST_F(EncryptedDataTest, AddingToADataSetAttachedForInputIsRefused)
{
  qvtest::TempDir dir;
  {
    EncryptedData out(*he);
    out.attachOutputStorage(std::make_shared<FileStorage>(dir.file("store"), true));
    out.addEncryptedData(dataOf({1, 2}));
    out.flushToStorage();
  }
  const std::vector<std::string> files = qvtest::entries(dir.file("store"));
  EncryptedData in(*he);
  in.attachInputStorage(std::make_shared<FileStorage>(dir.file("store"), false));
  const std::string message =
      "This data set is attached to an input storage: batches cannot be added to it. Add them "
      "to a data set that is not attached, or attached to an output storage.";
  const EncryptedData more = dataOf({3});
  const std::vector<std::function<void()>> adds = {
      [&] { in.addBatch(batchOf({item(3)})); },
      [&] { in.addEncryptedData(more); },
      [&] { in.addEncryptedData(EncryptedData(*he)); },
      [&] { in.addEncryptedData(in); },
  };
  for (const auto& add : adds)
    qvtest::expectThrowWithMessage<std::runtime_error>(add, message);
  EXPECT_EQ(in.getNumBatches(), 2u);
  EXPECT_EQ(firstValue(in.getBatch(1)), firstValue(batchOf({item(2)})));
  EXPECT_EQ(qvtest::entries(dir.file("store")), files);
}
