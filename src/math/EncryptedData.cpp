#include "math/EncryptedData.h"

#include <algorithm>
#include <ios>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "hebase/Buffer.h"
#include "hebase/HeContext.h"
#include "hebase/Storage.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/RephrasableError.h"
#include "hebase/utils/VectorAccess.h"
#include "math/CTileTensor.h"

namespace quorvane {

namespace {

std::string batchBufferName(size_t i)
{
  return "batch-" + std::to_string(i);
}

template <typename E>
void rethrowIfExactly(const std::exception& e, const std::string& message)
{
  if (typeid(e) == typeid(E))
    throw E(message);
}

// Rethrows e, of a standard type or a RephrasableError, with the batch named
// first; any other type (a storage's own errors, say) is rethrown as it is.
[[noreturn]] void rethrowNamingBatch(const std::exception& e, size_t i)
{
  const std::string message =
      "Cannot read batch " + std::to_string(i) + " of the stored data set: " + e.what();
  if (const auto* failure = dynamic_cast<const std::ios_base::failure*>(&e)) {
    // Its text ends with its code's, which the new failure adds again.
    const std::string codeText = ": " + failure->code().message();
    std::string text = message;
    if (text.size() >= codeText.size() &&
        text.compare(text.size() - codeText.size(), codeText.size(), codeText) == 0)
      text.erase(text.size() - codeText.size());
    throw std::ios_base::failure(text, failure->code());
  }
  rethrowIfExactly<std::runtime_error>(e, message);
  rethrowIfExactly<assert_error>(e, message);
  rethrowIfExactly<std::invalid_argument>(e, message);
  rethrowIfExactly<std::out_of_range>(e, message);
  rethrowIfExactly<std::range_error>(e, message);
  rethrowIfExactly<std::overflow_error>(e, message);
  rethrowIfExactly<std::domain_error>(e, message);
  rethrowIfExactly<std::length_error>(e, message);
  rethrowIfExactly<std::logic_error>(e, message);
  if (const auto* rephrasable = dynamic_cast<const RephrasableError*>(&e))
    rephrasable->rethrowWithMessage(message);
  throw;
}

// Marks a data set as adding batches, on the calling thread, while a call runs.
class AddingScope
{
public:
  explicit AddingScope(std::thread::id& adding) : adding(adding)
  {
    adding = std::this_thread::get_id();
  }
  ~AddingScope() { adding = std::thread::id(); }
  AddingScope(const AddingScope&) = delete;
  AddingScope& operator=(const AddingScope&) = delete;

private:
  std::thread::id& adding;
};

} // namespace

// ---- EncryptedBatch ----

EncryptedBatch::EncryptedBatch(const HeContext& he) : he(&he) {}

EncryptedBatch::~EncryptedBatch() {}

std::shared_ptr<Saveable> EncryptedBatch::createAndLoad(const HeContext& he,
                                                        const SaveableHeader& header,
                                                        std::istream& in)
{
  auto res = std::make_shared<EncryptedBatch>(he);
  res->load(in, header);
  return res;
}

int32_t EncryptedBatch::getContextId() const
{
  return he->getContextId();
}

std::string EncryptedBatch::getClassName() const
{
  return "EncryptedBatch";
}

void EncryptedBatch::addItem(std::shared_ptr<CTileTensor> item)
{
  he->checkSameContext(item->getHeContext());
  items.push_back(std::move(item));
}

std::shared_ptr<CTileTensor> EncryptedBatch::getItem(size_t i) const
{
  if (i >= items.size())
    throwInvalidSubscript();
  return items[i];
}

void EncryptedBatch::checkSavable() const
{
  checkSavedItemCount();
  std::exception_ptr refused;
  checkItemsForSave(-1, refused);
  if (refused)
    std::rethrow_exception(refused);
}

void EncryptedBatch::checkForSave(int batchIndex, std::exception_ptr& refused) const
{
  keepFirstRefusal(refused, [this] { checkSavedItemCount(); });
  checkItemsForSave(batchIndex, refused);
}

void EncryptedBatch::checkSavedItemCount() const
{
  BinIoUtils::checkSavedCount(getClassName().c_str(), items.size(), "items");
}

void EncryptedBatch::checkItemsForSave(int batchIndex, std::exception_ptr& refused) const
{
  for (size_t i = 0; i < items.size(); ++i) {
    const int empty = items[i]->findEmptyTileForSave(refused);
    if (empty >= 0)
      throwEmptyTile(empty, i, batchIndex);
  }
}

void EncryptedBatch::checkItemsHoldValues(int batchIndex) const
{
  for (size_t i = 0; i < items.size(); ++i) {
    const int empty = items[i]->findEmptyTile();
    if (empty >= 0)
      throwEmptyTile(empty, i, batchIndex);
  }
}

void EncryptedBatch::throwEmptyTile(int tile, size_t item, int batchIndex)
{
  std::string name = "item " + std::to_string(item);
  if (batchIndex >= 0)
    name += " of batch " + std::to_string(batchIndex);
  TileTensor::throwEmptyTile(tile, name);
}

void EncryptedBatch::saveImpl(std::ostream& out) const
{
  BinIoUtils::writeSizeT(out, items.size());
  // checkSavable has checked the items.
  for (const auto& item : items)
    item->savePart(out);
}

void EncryptedBatch::loadImpl(std::istream& in)
{
  QV_ASSERT(items.empty());
  const uint64_t count = BinIoUtils::readSizeTChecked(in, BinIoUtils::MAX_ELEMENT_COUNT);
  std::vector<std::shared_ptr<CTileTensor>> loaded;
  for (uint64_t i = 0; i < count; ++i) {
    auto item = std::make_shared<CTileTensor>(*he);
    item->load(in);
    loaded.push_back(std::move(item));
  }
  items = std::move(loaded);
}

// ---- EncryptedData ----

EncryptedData::EncryptedData(const HeContext& he) : he(&he) {}

EncryptedData::~EncryptedData() {}

std::shared_ptr<Saveable> EncryptedData::createAndLoad(const HeContext& he,
                                                       const SaveableHeader& header,
                                                       std::istream& in)
{
  auto res = std::make_shared<EncryptedData>(he);
  res->load(in, header);
  return res;
}

int32_t EncryptedData::getContextId() const
{
  return he->getContextId();
}

std::string EncryptedData::getClassName() const
{
  return "EncryptedData";
}

bool EncryptedData::allowsStorage() const
{
  return true;
}

void EncryptedData::saveMetadata(std::ostream& out) const
{
  BinIoUtils::writeSizeT(out, numBatches);
}

void EncryptedData::loadMetadata(std::istream& in)
{
  const uint64_t count = BinIoUtils::readSizeTChecked(in, BinIoUtils::MAX_ELEMENT_COUNT);
  numBatchesBeforeLoad = numBatches;
  numBatches = count;
}

void EncryptedData::checkSavable() const
{
  // The batch count needs no check: the adds keep it within what a load accepts.
  checkBatchesSavable();
}

void EncryptedData::checkBatchesSavable() const
{
  std::exception_ptr refused;
  for (size_t b = 0; b < batches.size(); ++b)
    batches[b].checkForSave(static_cast<int>(b), refused);
  if (refused)
    std::rethrow_exception(refused);
}

void EncryptedData::checkItemsHoldValues() const
{
  for (size_t b = 0; b < batches.size(); ++b)
    batches[b].checkItemsHoldValues(static_cast<int>(b));
}

void EncryptedData::saveImpl(std::ostream& out) const
{
  QV_ASSERT(!isInputStorageAttached());
  QV_ASSERT(!isOutputStorageAttached());
  QV_ASSERT(batches.size() == numBatches);
  BinIoUtils::writeSizeT(out, batches.size());
  // checkSavable has checked the batches.
  for (const EncryptedBatch& batch : batches)
    batch.savePart(out);
}

void EncryptedData::loadImpl(std::istream& in)
{
  try {
    QV_ASSERT(!isInputStorageAttached());
    QV_ASSERT(!isOutputStorageAttached());
    QV_ASSERT(batches.empty());
    const uint64_t numElementsToLoad =
        BinIoUtils::readSizeTChecked(in, BinIoUtils::MAX_ELEMENT_COUNT);
    QV_ASSERT(numElementsToLoad == numBatches);
    std::vector<EncryptedBatch> loaded;
    for (uint64_t i = 0; i < numElementsToLoad; ++i) {
      EncryptedBatch batch(*he);
      batch.load(in);
      loaded.push_back(std::move(batch));
    }
    batches = std::move(loaded);
  } catch (...) {
    numBatches = numBatchesBeforeLoad;
    throw;
  }
}

void EncryptedData::addBatch(const EncryptedBatch& batch)
{
  he->checkSameContext(batch.getHeContext());
  checkAddable();
  checkBatchCountAfterAdding(1);
  AddingScope scope(adding);
  markPopulated();
  if (isOutputStorageAttached()) {
    writeBatches(1, [&](size_t) { return batch; });
    return;
  }
  batches.push_back(batch);
  ++numBatches;
}

void EncryptedData::checkAddable() const
{
  checkAttachedForAdding();
  if (adding == std::thread::id())
    return;
  // On the thread of the running add, only code that add called (a storage
  // handler) can be adding.
  if (adding == std::this_thread::get_id())
    throw std::runtime_error("Batches cannot be added to this data set while it is adding "
                             "batches: a storage handler must not change the data set whose "
                             "batches it reads or writes.");
  throw std::runtime_error("Batches cannot be added to this data set while another thread is "
                           "adding batches to it.");
}

void EncryptedData::checkBatchCountAfterAdding(size_t count) const
{
  // numBatches never exceeds the maximum, so the difference does not wrap.
  if (count > BinIoUtils::MAX_ELEMENT_COUNT - numBatches)
    throw std::runtime_error(
        "Cannot add " + std::to_string(count) + (count == 1 ? " batch" : " batches") +
        " to this data set of " + std::to_string(numBatches) +
        " batches: a data set holds at most " + std::to_string(BinIoUtils::MAX_ELEMENT_COUNT) +
        " batches, the most that its load accepts");
}

void EncryptedData::checkAttachedForAdding() const
{
  if (isInputStorageAttached())
    throw std::runtime_error("This data set is attached to an input storage: batches cannot be "
                             "added to it. Add them to a data set that is not attached, or "
                             "attached to an output storage.");
}

void EncryptedData::appendBatches(std::vector<EncryptedBatch>&& toAdd)
{
  if (toAdd.empty())
    return;
  // A storage handler called while the batches loaded may have attached a
  // storage: batches go to an output storage, never beside an input one.
  checkAttachedForAdding();
  if (isOutputStorageAttached()) {
    writeBatches(toAdd.size(), [&](size_t i) { return toAdd[i]; });
    return;
  }
  // Only the reserve may throw, before anything is appended.
  static_assert(std::is_nothrow_move_constructible<EncryptedBatch>::value,
                "appending moved batches must not throw");
  batches.reserve(batches.size() + toAdd.size());
  for (EncryptedBatch& batch : toAdd)
    batches.push_back(std::move(batch));
  numBatches += toAdd.size();
  markPopulated();
}

void EncryptedData::writeBatches(size_t count,
                                 const std::function<EncryptedBatch(size_t)>& batchAt)
{
  Storage& storage = getOutputStorage();
  size_t written = 0;
  try {
    for (; written < count; ++written) {
      const EncryptedBatch batch = batchAt(written);
      const std::string name = batchBufferName(numBatches + written);
      // Refused before its buffer is opened, also when checked before: the
      // storage handler that took the previous batch may have changed the
      // tensors that this one shares with the source.
      batch.checkSave();
      // Only a buffer this data set wrote is written over.
      Buffer buffer = written < buffersPastCount ? storage.openBufferForOverwrite(name)
                                                 : storage.openBufferForWrite(name);
      batch.savePart(buffer.out());
      buffer.close();
    }
  } catch (...) {
    // Past the count, where no read reaches them.
    buffersPastCount = std::max(buffersPastCount, written);
    throw;
  }
  numBatches += count;
  buffersPastCount = buffersPastCount > count ? buffersPastCount - count : 0;
}

EncryptedBatch EncryptedData::loadBatch(Storage& storage, size_t i) const
{
  EncryptedBatch batch(*he);
  Buffer buffer = storage.openBufferForRead(batchBufferName(i));
  batch.load(buffer.in());
  buffer.close();
  return batch;
}

EncryptedBatch EncryptedData::loadBatchToAdd(Storage& storage, size_t i) const
{
  try {
    return loadBatch(storage, i);
  } catch (const std::exception& e) {
    rethrowNamingBatch(e, i);
  }
}

void EncryptedData::addEncryptedData(const EncryptedData& other)
{
  // Refused before anything is added, also when other holds no batches.
  he->checkSameContext(*other.he);
  checkAddable();
  // The count is taken first, so adding a data set to itself adds each batch once.
  const size_t count = other.numBatches;
  checkBatchCountAfterAdding(count);
  Storage* stored = other.isInputStorageAttached()    ? &other.getInputStorage()
                    : other.isOutputStorageAttached() ? &other.getOutputStorage()
                                                      : nullptr;
  // Batches in memory bound for an output storage are checked whole, before
  // the first is written; each batch is checked again before its buffer opens.
  if (stored == nullptr && isOutputStorageAttached())
    other.checkBatchesSavable();
  else
    other.checkItemsHoldValues();
  AddingScope scope(adding);
  // By value: the list of other may grow while a storage handler runs.
  auto batchAt = [&](size_t i) {
    return stored != nullptr ? loadBatchToAdd(*stored, i) : other.batches[i];
  };
  if (isOutputStorageAttached()) {
    writeBatches(count, batchAt);
    return;
  }
  // Copies first: adding may grow the very list being read.
  std::vector<EncryptedBatch> toAdd;
  toAdd.reserve(count);
  for (size_t i = 0; i < count; ++i)
    toAdd.push_back(batchAt(i));
  appendBatches(std::move(toAdd));
}

EncryptedBatch EncryptedData::getBatch(size_t i) const
{
  QV_ASSERT(i < numBatches);
  if (isInputStorageAttached())
    return loadBatch(getInputStorage(), i);
  if (isOutputStorageAttached())
    throw std::out_of_range("Batch " + std::to_string(i) + " of this data set was written to "
                            "its output storage and is not held in memory: read it through a "
                            "data set attached to that storage for input.");
  return checkedAt(batches, static_cast<int64_t>(i));
}

std::shared_ptr<EncryptedData> loadEncryptedData(const HeContext& he, std::istream& in)
{
  return loadSaveableAs<EncryptedData>(he, in, "EncryptedData");
}

} // namespace quorvane
