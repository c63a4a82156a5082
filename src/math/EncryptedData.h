#ifndef QUORVANE_MATH_ENCRYPTEDDATA_H
#define QUORVANE_MATH_ENCRYPTEDDATA_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hebase/utils/Saveable.h"

namespace quorvane {

class CTileTensor;
class HeContext;
class SaveableHeader;
class Storage;

/// One batch of an encrypted data set: a list of ciphertext tile tensors
/// (items), such as the samples and the labels of the same batch. Copies share
/// the items.
class EncryptedBatch : public Saveable
{
public:
  /// An empty batch of the context.
  explicit EncryptedBatch(const HeContext& he);
  EncryptedBatch(const EncryptedBatch&) = default;
  EncryptedBatch(EncryptedBatch&&) = default;
  ~EncryptedBatch() override;

  /// Builds a batch of the context and loads it after an already read header.
  static std::shared_ptr<Saveable> createAndLoad(const HeContext& he,
                                                 const SaveableHeader& header, std::istream& in);

  int32_t getContextId() const override;
  /// The item count, then every item saved whole.
  void saveImpl(std::ostream& out) const override;
  /// Reads what saveImpl wrote into an empty batch; the batch changes only when all is read.
  void loadImpl(std::istream& in) override;
  std::string getClassName() const override;
  /// Refuses a batch of more than BinIoUtils::MAX_ELEMENT_COUNT items
  /// ("Cannot save EncryptedBatch: <n> items exceed the maximum of 100000"),
  /// then one whose items hold an empty tile (as checkItemsHoldValues), then
  /// one holding an item that its own save refuses; the items are walked once.
  void checkSavable() const override;
  /// checkSavable as a batch of a data set, whose empty tiles come before
  /// any other refusal: refuses at once an empty tile (naming the batch as
  /// checkItemsHoldValues does); the first other refusal goes into refused,
  /// unless it holds one already.
  void checkForSave(int batchIndex, std::exception_ptr& refused) const;
  /// Refuses (std::runtime_error "Tile <t> of item <i> is empty: it holds no
  /// values", "... of item <i> of batch <batchIndex> ..." for a batch of a data
  /// set) an item holding an empty tile.
  void checkItemsHoldValues(int batchIndex = -1) const;

  /// Appends the item (shared, not copied); refuses an item of another context
  /// (HeContext::checkSameContext).
  void addItem(std::shared_ptr<CTileTensor> item);
  /// Item i; std::out_of_range "invalid vector subscript" outside.
  std::shared_ptr<CTileTensor> getItem(size_t i) const;
  size_t getNumItems() const { return items.size(); }
  const HeContext& getHeContext() const { return *he; }

private:
  const HeContext* he;
  std::vector<std::shared_ptr<CTileTensor>> items;

  /// Refuses more items than a load accepts.
  void checkSavedItemCount() const;
  /// The walk of checkForSave over the items.
  void checkItemsForSave(int batchIndex, std::exception_ptr& refused) const;
  /// Throws std::runtime_error naming the empty tile as checkItemsHoldValues does.
  [[noreturn]] static void throwEmptyTile(int tile, size_t item, int batchIndex);
};

/// An encrypted data set split into batches. Attached to an output storage,
/// each added batch goes to the storage's buffer "batch-<index>" instead of
/// memory; attached to an input storage, batches are read from those buffers
/// on request.
class EncryptedData : public Saveable
{
public:
  /// An empty data set of the context.
  explicit EncryptedData(const HeContext& he);
  EncryptedData(const EncryptedData&) = default;
  EncryptedData(EncryptedData&&) = default;
  ~EncryptedData() override;

  /// Builds a data set of the context and loads it after an already read header.
  static std::shared_ptr<Saveable> createAndLoad(const HeContext& he,
                                                 const SaveableHeader& header, std::istream& in);

  int32_t getContextId() const override;
  /// The batch count (8 bytes).
  void saveMetadata(std::ostream& out) const override;
  /// Reads the batch count, at most 100000.
  void loadMetadata(std::istream& in) override;
  /// The batch count, then every batch saved whole.
  void saveImpl(std::ostream& out) const override;
  /// Reads what saveImpl wrote into an empty data set; the data set changes
  /// only when all is read.
  void loadImpl(std::istream& in) override;
  std::string getClassName() const override;
  bool allowsStorage() const override;
  /// Refuses a data set whose batches in memory hold an empty tile
  /// (checkItemsHoldValues), then one holding a batch that its own save
  /// refuses; the batches are walked once. Its batch count needs no check:
  /// the adds keep it within BinIoUtils::MAX_ELEMENT_COUNT.
  void checkSavable() const override;
  /// Refuses (std::runtime_error "Tile <t> of item <i> of batch <b> is empty:
  /// it holds no values") an empty tile in the batches held in memory.
  void checkItemsHoldValues() const;

  /// Appends the batch (to the output storage when one is attached); refuses a
  /// batch of another context (HeContext::checkSameContext), a data set
  /// attached to an input storage, one that is adding batches already, one
  /// holding BinIoUtils::MAX_ELEMENT_COUNT batches ("Cannot add 1 batch to
  /// this data set of 100000 batches: a data set holds at most 100000
  /// batches, the most that its load accepts") and, for an output storage, a
  /// batch whose save is refused (before its buffer is opened).
  void addBatch(const EncryptedBatch& batch);
  /// Appends every batch of other, wherever it keeps them (other may be this
  /// data set), all or none: refuses a data set of another context, a data set
  /// attached to an input storage or adding batches already as this one, more
  /// batches than this data set can still take (as addBatch: "Cannot add <n>
  /// batches to this data set of <m> batches: ..."), a batch in memory holding
  /// an empty tile (checkItemsHoldValues) or, bound for an output storage,
  /// whose save is refused, and a stored batch that does not load ("Cannot
  /// read batch <i> of the stored data set: ..."). Stored batches are read once each, one at a time. For an output
  /// storage each batch is written as it comes and the count grows only once
  /// all are written: after a failure the buffers written lie past the count,
  /// where no read reaches them, and the next add writes over them.
  void addEncryptedData(const EncryptedData& other);
  /// Batch i: from the input storage when one is attached, else a copy of the
  /// batch in memory (sharing its items); std::out_of_range for a data set
  /// whose batches went to an output storage.
  EncryptedBatch getBatch(size_t i) const;
  size_t getNumBatches() const { return numBatches; }
  const HeContext& getHeContext() const { return *he; }

private:
  const HeContext* he;
  std::vector<EncryptedBatch> batches;
  size_t numBatches = 0;
  /// The batch count before the metadata of a load was read, restored when the body fails.
  size_t numBatchesBeforeLoad = 0;
  /// How many buffers past the count, "batch-<numBatches>" on, failed adds
  /// wrote to the output storage; the next adds write over them.
  size_t buffersPastCount = 0;
  /// The thread of the add that is running (none while no add runs), so that
  /// neither a storage handler it calls nor another thread adds too.
  std::thread::id adding;

  /// Refuses (std::runtime_error) adding to a data set attached to an input
  /// storage or adding batches already, naming a storage handler when the add
  /// comes from the thread of the running one, another thread otherwise.
  void checkAddable() const;
  /// Refuses (std::runtime_error) adding to a data set attached to an input storage.
  void checkAttachedForAdding() const;
  /// Refuses (std::runtime_error) adding count batches when the data set would
  /// then hold more than its load accepts (BinIoUtils::MAX_ELEMENT_COUNT).
  void checkBatchCountAfterAdding(size_t count) const;
  /// The walk of checkSavable over the batches in memory.
  void checkBatchesSavable() const;
  /// Appends the batches; in memory all or none, to the output storage as writeBatches.
  void appendBatches(std::vector<EncryptedBatch>&& toAdd);
  /// Writes count batches, batch i given by batchAt(i), to the output storage
  /// after the counted ones, then counts them; a failure leaves the count as it
  /// was. Each batch's save is checked before its buffer opens.
  void writeBatches(size_t count, const std::function<EncryptedBatch(size_t)>& batchAt);
  /// Loads batch i from the buffer of a storage.
  EncryptedBatch loadBatch(Storage& storage, size_t i) const;
  /// loadBatch, with a failure naming the batch.
  EncryptedBatch loadBatchToAdd(Storage& storage, size_t i) const;
};

/// Loads a saved object through the loader registry; refuses (std::runtime_error)
/// anything but an EncryptedData.
std::shared_ptr<EncryptedData> loadEncryptedData(const HeContext& he, std::istream& in);

} // namespace quorvane

#endif
