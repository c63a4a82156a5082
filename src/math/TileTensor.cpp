/*
 * Holds a tile tensor's checks and queries around its TTShape, packed flag, lazy mode and tile
 * array, reached through getTileArraySize, getTileByFlatIndex and getMutableTile. Most queries
 * first call validatePackedShape, which refuses an unpacked tensor, validates the shape and
 * requires the array to hold exactly getNumUsedTiles tiles; validatePacked adds a scan for empty
 * tiles. Tile indices are column-major over the external sizes, dimension 0 fastest. Save checks
 * walk every tile before anything is written; load checks compare a saved shape with the context's
 * slot count and the element limit.
 */
#include "math/TileTensor.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/Tile.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

namespace quorvane {

TileTensor::TileTensor() {}

TileTensor::~TileTensor() {}

void TileTensor::validatePacked() const
{
  validatePackedShape();
  // Tiles are scanned only after the shape and the array size pass.
  checkTilesHoldValues();
}

void TileTensor::validatePackedShape() const
{
  // Unpacked is refused whatever the lazy mode: a lazy tensor holds no tiles
  // until it is woken up.
  if (!packed)
    throw std::runtime_error("This tile tensor has not been packed");
  shape.validate();
  checkTileArray();
}

void TileTensor::checkTileArray() const
{
  const size_t held = getTileArraySize();
  const int count = shape.getNumUsedTiles();
  // Example: external sizes 2 and 3 need exactly 6 tiles in the array.
  if (held != static_cast<size_t>(count))
    throw std::runtime_error("A tile tensor of shape " + shape.toString() + " holds " +
                             std::to_string(held) + " tiles, but its shape has " +
                             std::to_string(count));
}

void TileTensor::checkTilesHoldValues(const char* tensorName) const
{
  const int empty = findEmptyTile();
  if (empty >= 0)
    throwEmptyTile(empty, tensorName);
}

int TileTensor::findEmptyTile() const
{
  // An unpacked tensor reports no empty tile.
  if (!packed)
    return -1;
  checkTileArray();
  const int count = static_cast<int>(getTileArraySize());
  // The first empty tile is returned, so errors name the lowest flat index.
  for (int i = 0; i < count; ++i)
    if (getTileByFlatIndex(i).isEmpty())
      return i;
  return -1;
}

void TileTensor::checkTileHoldsValues(int flatIndex, const char* tensorName) const
{
  if (getTileByFlatIndex(flatIndex).isEmpty())
    throwEmptyTile(flatIndex, tensorName);
}

void TileTensor::throwEmptyTile(int flatIndex, const std::string& tensorName)
{
  throw std::runtime_error("Tile " + std::to_string(flatIndex) + " of " + tensorName +
                           " is empty: it holds no values");
}

int TileTensor::getNumUsedTiles() const
{
  // Callers loop on it: the tiles' values are looked at by validatePacked only.
  validatePackedShape();
  return shape.getNumUsedTiles();
}

void TileTensor::checkFlatIndex(int flatIndex, size_t count) const
{
  // The caller supplies the bound; both a negative index and one at or past count are refused.
  if (flatIndex < 0 || static_cast<size_t>(flatIndex) >= count)
    shape.reportError("Accessing tensor by an illegal flat index " + std::to_string(flatIndex));
}

void TileTensor::checkConstructibleShape(const TTShape& shape)
{
  // Completeness is checked first, as validateForAllocation leaves incomplete dimensions out of
  // its products.
  if (shape.isIncomplete())
    shape.reportError("Cannot build a tile tensor of an incomplete shape");
  shape.validateForAllocation();
}

void TileTensor::checkLoadedShape(const TTShape& shape, const HeContext& he,
                                  const std::string& className)
{
  const std::string prefix = "Invalid saved " + className + ": ";
  // The checks run in order: dimensions present, complete, slots per tile equal to the context's
  // slotCount, tile count within MAX_ELEMENT_COUNT, then the shape's own validation.
  if (shape.getNumDims() == 0)
    throw std::runtime_error(prefix + "a packed tensor needs a shape with dimensions");
  if (shape.isIncomplete())
    throw std::runtime_error(prefix + "the shape " + shape.toString() + " is incomplete");
  // getNumSlotsInTile throws std::invalid_argument itself when the product passes MAX_COUNT,
  // before this comparison.
  if (shape.getNumSlotsInTile() != he.slotCount())
    throw std::runtime_error(prefix + "the shape has " + std::to_string(shape.getNumSlotsInTile()) +
                             " slots in a tile, the context has " +
                             std::to_string(he.slotCount()));
  if (static_cast<uint64_t>(shape.getNumUsedTiles()) > BinIoUtils::MAX_ELEMENT_COUNT)
    throw std::runtime_error(prefix + "the shape has " + std::to_string(shape.getNumUsedTiles()) +
                             " tiles, expected at most " +
                             std::to_string(BinIoUtils::MAX_ELEMENT_COUNT));
  shape.validate();
}

void TileTensor::checkLoadedTile(const Tile& tile, int flatIndex, const std::string& className)
{
  if (tile.isEmpty())
    throw std::runtime_error("Invalid saved " + className + ": tile " + std::to_string(flatIndex) +
                             " is empty, but the tiles of a packed tensor must hold values");
}

int TileTensor::getTileFlatIndex(const std::vector<int>& indices) const
{
  const int n = static_cast<int>(indices.size());
  const int d = shape.getNumDims();
  // Fewer indices than dimensions are accepted when every trailing external size is at most 1;
  // e.g. external sizes {2, 3, 1} accept {1, 2}.
  if (n > d)
    shape.reportError("Accessing a tensor with too many indices: " + std::to_string(n));
  const std::vector<int> external = shape.getExternalSizes();
  for (int i = n; i < d; ++i)
    if (external[i] > 1)
      shape.reportError("Accessing a tensor with " + std::to_string(n) +
                            " indices, but the tensor has additional non-trivial dimensions",
                        i);
  // A single index gets its own message; its arithmetic equals the loop's first step.
  if (n == 1) {
    const int k = indices[0];
    if (k < 0 || k >= external[0])
      shape.reportError("Accessing order 1 tensor with illegal tile index " + std::to_string(k));
    return k;
  }
  // Column-major over the shape's external sizes; the tile accessors then
  // check the flat index against the tile array itself.
  size_t flat = 0;
  size_t stride = 1;
  // Example: external sizes {2, 3} and indices {1, 2} give flat = 1*1 + 2*2 = 5. With no indices
  // the loop is skipped and tile 0 is returned.
  for (int j = 0; j < n; ++j) {
    if (indices[j] < 0 || indices[j] >= external[j])
      shape.reportError("Accessing a tensor with illegal tile index " + std::to_string(indices[j]),
                        j);
    flat += static_cast<size_t>(indices[j]) * stride;
    stride *= static_cast<size_t>(external[j]);
  }
  return static_cast<int>(flat);
}

const Tile& TileTensor::getTileAt(const std::vector<int>& indices) const
{
  return getTileByFlatIndex(getTileFlatIndex(indices));
}

Tile& TileTensor::getTileAt(const std::vector<int>& indices)
{
  return getMutableTile(getTileFlatIndex(indices));
}

TensorIterator TileTensor::getTileIterator() const
{
  return TensorIterator(shape.getExternalSizes(), true);
}

int64_t TileTensor::getEstimatedMemoryUsageBytes() const
{
  // -1 marks an unpacked tensor or a tile 0 that gives no estimate.
  if (!packed)
    return -1;
  validatePackedShape();
  const int count = shape.getNumUsedTiles();
  if (count == 0)
    return 0;
  // Only tile 0 is read.
  checkTileHoldsValues(0);
  // Every tile is assumed to use what tile 0 uses: 6 tiles of 1000 bytes give 6000.
  const int64_t perTile = getTileByFlatIndex(0).getEstimatedMemoryUsageBytes();
  if (perTile < 0)
    return -1;
  return perTile * count;
}

void TileTensor::toDevice(DeviceType device)
{
  checkMember(device, "device");
  // A lazy tensor that was never woken up counts the tiles of its shape but holds none.
  validatePackedShape();
  // validatePackedShape has matched the array size to the shape's tile count.
  const int count = static_cast<int>(getTileArraySize());
  // Checked once above, not again for every tile.
  for (int i = 0; i < count; ++i)
    getMutableTile(i).moveToDevice(device);
}

DeviceType TileTensor::getCurrentDevice() const
{
  validatePackedShape();
  // Tile 0 stands for the whole tensor; an empty tile 0 is refused instead of read.
  checkTileHoldsValues(0);
  return getTileByFlatIndex(0).getCurrentDevice();
}

void TileTensor::printHeadline(std::ostream& out, const std::string& kind,
                               const std::string& title) const
{
  PrintUtils::printTitle(out, kind, title);
  out << " " << shape;
  // Lazy-encoding tensors also print their lazy chain index.
  if (lazyMode == LAZY_ENCODING)
    out << " LAZY" << " lazyCI=" << lazyChainIndex;
  out << " packed=" << (packed ? 1 : 0);
}

void TileTensor::printTiles(std::ostream& out, Verbosity verbosity) const
{
  out << std::endl << "Tile Tensor Tiles:" << std::endl;
  TensorIterator it = getTileIterator();
  // getPos serves as the flat index; the do-while prints the first position before next is called.
  do {
    out << it.getIndices() << std::endl;
    getTileByFlatIndex(it.getPos())
        .debugPrint("Tile index " + std::to_string(it.getPos()),
                    verbosity == VERBOSITY_EXTRA_DETAILED ? VERBOSITY_EXTRA_DETAILED
                                                          : VERBOSITY_REGULAR,
                    out);
  } while (it.next());
}

void TileTensor::checkSavable() const
{
  checkSavedCounts();
  std::exception_ptr refused;
  // An empty tile is reported before any refusal a tile's own checkSavable left in refused.
  const int empty = walkTilesForSave(refused);
  if (empty >= 0)
    throwEmptyTile(empty, THIS_TENSOR);
  if (refused)
    std::rethrow_exception(refused);
}

int TileTensor::findEmptyTileForSave(std::exception_ptr& refused) const
{
  // Unlike checkSavable, the count check goes through keepFirstRefusal with refused, and an empty
  // tile's index is returned instead of thrown.
  keepFirstRefusal(refused, [this] { checkSavedCounts(); });
  return walkTilesForSave(refused);
}

int TileTensor::walkTilesForSave(std::exception_ptr& refused) const
{
  if (!packed)
    return -1;
  // The array size is matched to the shape first, so the walk reads only existing tiles.
  checkTileArray();
  // Refused before any tile is written: the tiles follow the tensor's header.
  const int count = static_cast<int>(getTileArraySize());
  for (int i = 0; i < count; ++i) {
    const Tile& tile = getTileByFlatIndex(i);
    // The walk stops at the first empty tile; tiles after it are not checked.
    if (tile.isEmpty())
      return i;
    keepFirstRefusal(refused, [&tile] { tile.checkSavable(); });
  }
  return -1;
}

// Holds no checks here; checkSavedTileCount has the shape and tile-count checks.
void TileTensor::checkSavedCounts() const {}

void TileTensor::checkSavedTileCount() const
{
  shape.checkSavable();
  // The tile count is checked against the saved-element limit under the name getClassName returns.
  BinIoUtils::checkSavedCount(getClassName().c_str(),
                              static_cast<uint64_t>(shape.getNumUsedTiles()), "tiles");
}

void TileTensor::setLazyChainIndex(int chainIndex)
{
  // Only stores the index; printHeadline shows it for lazy-encoding tensors.
  lazyChainIndex = chainIndex;
}

// ---- An operation called on one tensor with another as its argument ----

void TileTensor::checkSameContext(const TileTensor& other) const
{
  if (other.getContextId() != getContextId())
    throw std::invalid_argument("The other tile tensor belongs to another context (context id " +
                                std::to_string(other.getContextId()) + ", expected " +
                                std::to_string(getContextId()) + ")");
}

void TileTensor::validateArgumentShape() const
{
  // An unpacked argument is refused with std::invalid_argument, where validatePackedShape would
  // throw std::runtime_error.
  if (!packed)
    throw std::invalid_argument("Other has not been encoded yet");
  validatePackedShape();
}

void TileTensor::checkOperands(const TileTensor& self, const TileTensor& other)
{
  // This tensor is checked in full first, then other's shape and array, the context ids and last
  // other's tiles, so a context mismatch is reported before an empty tile of other.
  self.validatePacked();
  other.validateArgumentShape();
  self.checkSameContext(other);
  other.checkTilesHoldValues(OTHER_TENSOR);
}

int TileTensor::getArgumentChainIndex(const TileTensor& other)
{
  // A lazy-encoding argument skips the checks, since it holds no tiles until woken up; its chain
  // index is read either way.
  if (other.lazyMode != LAZY_ENCODING) {
    other.validateArgumentShape();
    other.checkTilesHoldValues(OTHER_TENSOR);
  }
  return other.getChainIndex();
}

} // namespace quorvane
