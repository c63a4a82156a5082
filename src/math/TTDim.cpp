/*
 * Describes and checks how one tensor dimension is laid out in tiles. The stored fields are the
 * value count, tile size, duplication and the unknown, interleaved, complex and diagonalized
 * flags. An external size is stored too, and used only when interleaved. Derived sizes are
 * computed on demand from these fields. Each mutator goes through change, which copies the
 * dimension, applies the edit, runs validate and restores the copy if anything throws.
 * validateFields checks the raw fields before any derived size is computed, and validate adds the
 * cross-field rules. save writes the raw fields, and load rebuilds and validates them in a
 * temporary before assigning.
 */
#include "math/TTDim.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/EnumCheck.h"
#include "math/MathUtils.h"
#include "math/TTComplexPackUtils.h"

namespace quorvane {

namespace {

const char* const SLOTS_BEYOND_AN_INT = "The dimension spans more slots than an int can count";

// The refusal of an interleaved external size that an incomplete dimension
// cannot keep (0, or below -1 once saved): load and the setters share it.
std::string incompleteExternalSizeError(int size)
{
  return "Interleaved external size " + std::to_string(size) +
         " of an incomplete dimension must be -1 or positive";
}

} // namespace

void checkMember(ActionType value, const char* argument)
{
  checkEnumMember(argument, value, "ActionType",
                  {{"ADDITIVE_ACTION_TYPE", ADDITIVE_ACTION_TYPE},
                   {"MULTIPLICATIVE_ACTION_TYPE", MULTIPLICATIVE_ACTION_TYPE},
                   {"OTHER_ACTION_TYPE", OTHER_ACTION_TYPE}});
}

// Original size -1 marks the dimension incomplete.
TTDim::TTDim() : TTDim(-1, 1) {}

TTDim::TTDim(int originalSize, int tileSize, int numDuplicated, bool areUnusedSlotsUnknown,
             bool isInterleaved, bool isComplexPacked)
    : originalSize(originalSize), tileSize(tileSize), numDuplicated(numDuplicated),
      areUnusedSlotsUnknown(areUnusedSlotsUnknown), interleaved(isInterleaved),
      complexPacked(isComplexPacked)
{
  // Field checks come first because the minimal external size divides by the tile size, which must
  // already be known positive.
  validateFields();
  externalSize = getMinExternalSize();
  validate();
}

TTDim::~TTDim() {}

template <typename F>
TTDim& TTDim::change(F&& changeFields)
{
  // The full copy lets a failed edit or a failed validation restore every field, then rethrow the
  // same exception.
  const TTDim backup(*this);
  try {
    changeFields();
    validate();
  } catch (...) {
    *this = backup;
    throw;
  }
  return *this;
}

// ---- Derived quantities ----

int TTDim::getOriginalSizeSlots() const
{
  if (!complexPacked)
    return originalSize;
  if (isIncomplete())
    throw std::runtime_error("Can't compute original size slots for incomplete dims");
  // Two values share a slot, so 8 values take 4 slots; a single value is allowed only when
  // duplicated.
  if (originalSize == 1) {
    QV_ASSERT(numDuplicated > 1);
    return 1;
  }
  QV_ASSERT(originalSize % 2 == 0);
  return originalSize / 2;
}

int TTDim::getNumDuplicatedSlots() const
{
  if (!complexPacked)
    return numDuplicated;
  // Duplicated values pair up as well: 8 duplicates take 4 slots.
  if (numDuplicated != 1) {
    QV_ASSERT(numDuplicated % 2 == 0);
    return numDuplicated / 2;
  }
  QV_ASSERT(originalSize < 0 || originalSize % 2 == 0);
  return numDuplicated;
}

int TTDim::getMinExternalSize() const
{
  if (isIncomplete())
    return -1;
  // Example: 10 slots with tile size 4 need 3 tiles.
  return MathUtils::integerDivisionCeil(getOriginalSizeSlots(), tileSize);
}

int TTDim::getExternalSize() const
{
  if (diagonalized) {
    if (isIncomplete())
      return -1;
    // The size is rounded up to a whole block in 64 bits: 10 values with block 8 span 16 slots, so
    // tile size 4 gives 4 tiles. The block is a multiple of the tile size, so the division is
    // exact.
    const int64_t os = (static_cast<int64_t>(originalSize) + diagonalizedBlock - 1) /
                       diagonalizedBlock * diagonalizedBlock;
    QV_ASSERT(os % tileSize == 0);
    return static_cast<int>(os / tileSize);
  }
  // An interleaved dimension may keep more tiles than the minimum.
  if (interleaved)
    return externalSize;
  return getMinExternalSize();
}

int TTDim::getNumUsedSlots() const
{
  if (isIncomplete())
    return -1;
  // A duplicated single value uses its duplicate slots, not one slot.
  return std::max(getNumDuplicatedSlots(), getOriginalSizeSlots());
}

int TTDim::getNumUnusedSlots() const
{
  if (isIncomplete())
    return -1;
  // Example: 10 values, tile size 4 and 3 tiles leave 12 - 10 = 2 unused slots.
  return getExternalSize() * tileSize - getNumUsedSlots();
}

int TTDim::getMaxUsedSlotsInTile() const
{
  if (tileSize == 1)
    return 1;
  // Duplication is only allowed with one value, so the duplicates are the used positions.
  if (numDuplicated > 1)
    return numDuplicated;
  const int external = getExternalSize();
  if (external == 1)
    return originalSize;
  if (!interleaved)
    return tileSize;
  // An interleaved external size is -1 (incomplete) or positive (validate).
  return MathUtils::integerDivisionCeil(originalSize, external);
}

bool TTDim::isFullyDuplicated() const
{
  // One value repeated across every slot of its tile, counted in slots when complex-packed.
  return originalSize == 1 && getNumDuplicatedSlots() == tileSize;
}

bool TTDim::isEqualOnOriginalSlots(const TTDim& other, bool enforceInterleavedExternalSize) const
{
  if (isIncomplete() || other.isIncomplete())
    return false;
  if (originalSize != other.originalSize || tileSize != other.tileSize ||
      interleaved != other.interleaved)
    return false;
  if (interleaved && other.interleaved && enforceInterleavedExternalSize &&
      externalSize != other.externalSize)
    return false;
  // Diagonalized dimensions never compare equal on their original slots.
  return !diagonalized && !other.diagonalized;
}

bool TTDim::isCompatible(const TTDim& other, ActionType actionType) const
{
  checkMember(actionType, "actionType");
  if (tileSize != other.tileSize || isIncomplete() || other.isIncomplete() || diagonalized ||
      other.diagonalized)
    return false;
  // A fully duplicated side fits any placement, so placement and size must match only when neither
  // side is fully duplicated; the complex-packing rules then decide.
  if (!isFullyDuplicated() && !other.isFullyDuplicated()) {
    if (interleaved != other.interleaved)
      return false;
    if (interleaved && externalSize != other.externalSize)
      return false;
    if (originalSize != other.originalSize)
      return false;
  }
  return TTComplexPackUtils::isCompatible(*this, other, actionType);
}

std::vector<int> TTDim::getOperandTiles(const TTDim& result) const
{
  const int external = getExternalSize();
  // Zero by default: a single-tile operand gives its tile 0 to every result tile.
  std::vector<int> res(result.getExternalSize(), 0);
  if (external == 1)
    return res;
  if (!isFullyDuplicated()) {
    // As many tiles as the result (compatibility).
    for (int k = 0; k < static_cast<int>(res.size()); ++k)
      res[k] = k;
    return res;
  }
  // Only a tile size of 1 lets a fully duplicated dimension take several
  // tiles: tile k of the result then holds slot k. The tiles of the result
  // that hold values take the value (tile 0), the others one of the unused
  // tiles, which are zeros unless this dimension's flag says unknown.
  const int usedTiles = result.getNumUsedSlots();
  // Example: with 2 tiles here and a result of 4 tiles with 3 used slots, the map is [0, 0, 0, 1].
  for (int k = usedTiles; k < static_cast<int>(res.size()); ++k)
    res[k] = std::min(k, external - 1);
  return res;
}

bool TTDim::operator==(const TTDim& other) const
{
  return originalSize == other.originalSize && tileSize == other.tileSize &&
         numDuplicated == other.numDuplicated &&
         areUnusedSlotsUnknown == other.areUnusedSlotsUnknown &&
         interleaved == other.interleaved && complexPacked == other.complexPacked &&
         getExternalSize() == other.getExternalSize() && diagonalized == other.diagonalized;
}

// ---- Changes ----

TTDim& TTDim::setOriginalSize(int size, bool keepInterleavedPlacing)
{
  return change([&] {
    originalSize = size;
    // The new size is checked before the minimal external size is derived from it.
    validateFields();
    // Keeping placement caps the stored size at the new value count: external 8 with size 5
    // becomes 5.
    externalSize = keepInterleavedPlacing ? std::min(size, externalSize) : getMinExternalSize();
  });
}

TTDim& TTDim::reduceOriginalSize(int newOriginalSize, int newInterleavedExternalSize)
{
  if (diagonalized)
    throw std::invalid_argument("Can't reduce original size on a diagonalized dim");
  if (newOriginalSize > originalSize)
    throw std::runtime_error("reduceOriginalSize: cannot increase original size. In dim " +
                             toString() + ", newOriginalSize=" + std::to_string(newOriginalSize));
  return change([&] {
    originalSize = newOriginalSize;
    // Otherwise the stored external size stays, and validate refuses it if it no longer fits.
    if (newInterleavedExternalSize > 0)
      externalSize = newInterleavedExternalSize;
  });
}

TTDim& TTDim::setTileSize(int size)
{
  // The interleaved external size is still checked against the new minimum, so a smaller tile size
  // can be refused.
  return change([&] { tileSize = size; });
}

TTDim& TTDim::setNumDuplicated(int n)
{
  return change([&] { numDuplicated = n; });
}

TTDim& TTDim::setAreUnusedSlotsUnknown(bool value)
{
  return change([&] { areUnusedSlotsUnknown = value; });
}

TTDim& TTDim::setUnusedSlotsUnknown()
{
  // A no-op when incomplete or when no slot is unused, where setAreUnusedSlotsUnknown(true) would
  // fail validation.
  if (!isIncomplete() && getNumUnusedSlots() > 0)
    change([&] { areUnusedSlotsUnknown = true; });
  return *this;
}

TTDim& TTDim::setInterleaved(bool isInterleaved, int externalSizeDivisor)
{
  return change([&] {
    interleaved = isInterleaved;
    validateFields();
    externalSize = getMinExternalSize();
    // Example: minimum 5 with divisor 4 rounds up to 8.
    if (interleaved && externalSizeDivisor > 1 && externalSize % externalSizeDivisor > 0) {
      // Rounded up in 64 bits: a large divisor takes the sum past an int.
      const int64_t raised = static_cast<int64_t>(externalSize) + externalSizeDivisor -
                             externalSize % externalSizeDivisor;
      if (raised > INT32_MAX)
        throw std::invalid_argument(SLOTS_BEYOND_AN_INT);
      externalSize = static_cast<int32_t>(raised);
    }
  });
}

TTDim& TTDim::setInterleavedExternalSize(int size)
{
  QV_ASSERT(interleaved);
  // Checked before the change, so the message names the dimension as it is.
  checkExternalSizeAtLeastMinimum(*this, size);
  return change([&] { externalSize = size; });
}

void TTDim::checkExternalSizeAtLeastMinimum(const TTDim& named, int size) const
{
  const int minimum = getMinExternalSize();
  if (size < minimum)
    throw std::invalid_argument("Trying to set to dim [" + named.toString() +
                                "] an external size " + std::to_string(size) +
                                " smaller than the minimum " + std::to_string(minimum));
  // The minimum of an incomplete dimension is -1, so 0 passes the first check and is refused here.
  if (isIncomplete() && size != -1 && size < 1)
    throw std::invalid_argument(incompleteExternalSizeError(size));
}

TTDim& TTDim::setIsComplexPacked(bool value)
{
  return change([&] { complexPacked = value; });
}

void TTDim::setIncomplete()
{
  // All three fields change together: validateFields refuses size -1 with duplication or unknown
  // slots, so separate setters would fail partway.
  change([&] {
    originalSize = -1;
    numDuplicated = 1;
    areUnusedSlotsUnknown = false;
  });
}

void TTDim::duplicate(int dup)
{
  if (dup != -1 && dup <= 0)
    throw std::invalid_argument("Illegaul value to duplicate: " + std::to_string(dup));
  if (numDuplicated > 1)
    throw std::invalid_argument("Dimension already duplicated");
  if (originalSize > 1)
    throw std::invalid_argument("Dimension has size larger than 1 and cannot be duplicated");
  // Complex packing holds two values per slot, so tile size 8 duplicates 16 values.
  const int64_t wholeTile = (complexPacked ? 2 : 1) * static_cast<int64_t>(tileSize);
  if (dup == -1 && wholeTile > INT32_MAX)
    throw std::invalid_argument("Duplicating dim [" + toString() + "] over its tile takes " +
                                std::to_string(wholeTile) + " values, more than an int can count");
  change([&] {
    originalSize = 1;
    // A single value needs only one tile.
    if (interleaved)
      externalSize = 1;
    numDuplicated = dup == -1 ? static_cast<int>(wholeTile) : dup;
  });
}

void TTDim::setDiagonalized(bool value, int block)
{
  change([&] {
    diagonalized = value;
    diagonalizedBlock = block;
  });
}

void TTDim::applyCompatibilityAdjustments(const TTDim& other, ActionType actionType)
{
  checkMember(actionType, "actionType");
  if (diagonalized || other.diagonalized)
    throw std::runtime_error("Internal: can't apply compatibility adjustments on diagonalized dims");
  // Read before the change, which edits the fields these depend on.
  const int thisUnused = getNumUnusedSlots();
  const int otherUnused = other.getNumUnusedSlots();
  const bool thisFullyDuplicated = isFullyDuplicated();
  change([&] {
    // A fully duplicated side takes over the placement of other.
    if (thisFullyDuplicated) {
      interleaved = other.interleaved;
      externalSize = other.externalSize;
    }
    originalSize = std::max(originalSize, other.originalSize);
    numDuplicated = std::min(numDuplicated, other.numDuplicated);
    const bool multiplicative = actionType == MULTIPLICATIVE_ACTION_TYPE;
    // With equal unused counts, a product is unknown only if both operands are and a sum if either
    // is. With different counts, a product keeps the flag of the side with more unused slots, and
    // a sum becomes unknown.
    if (thisUnused == otherUnused)
      areUnusedSlotsUnknown = multiplicative
                                  ? areUnusedSlotsUnknown && other.areUnusedSlotsUnknown
                                  : areUnusedSlotsUnknown || other.areUnusedSlotsUnknown;
    else if (multiplicative)
      areUnusedSlotsUnknown =
          thisUnused > otherUnused ? areUnusedSlotsUnknown : other.areUnusedSlotsUnknown;
    else
      areUnusedSlotsUnknown = true;
    complexPacked = complexPacked || other.complexPacked;
  });
}

TTDim TTDim::getIncompleteTileSizeAndInterleaved() const
{
  TTDim res(-1, tileSize);
  if (interleaved) {
    res.interleaved = true;
    // A non-minimal interleaved size is copied, so the incomplete result keeps that tile count.
    if (externalSize != getMinExternalSize())
      res.externalSize = externalSize;
  }
  res.validate();
  return res;
}

// ---- Validation ----

void TTDim::validateFields() const
{
  // Checked in this order so no later rule or derived size meets a nonpositive tile size.
  if (originalSize == -1 && (numDuplicated > 1 || areUnusedSlotsUnknown))
    throw std::invalid_argument("Incomplete shape must not have duplicated or unknown values");
  if (originalSize <= 0 && originalSize != -1)
    throw std::invalid_argument(
        "Original size must be a positive number (or -1 to mark an incomplete dimension)");
  if (tileSize <= 0)
    throw std::invalid_argument("Tile size must be a positive number");
  if (!MathUtils::isPowerOf2(static_cast<uint64_t>(tileSize)))
    throw std::invalid_argument("Tile size must be a power of 2");
  if (numDuplicated <= 0)
    throw std::invalid_argument("Number of duplicated values must be a positive number");
  TTComplexPackUtils::validateParity(*this);
  // The external size of a diagonalized dimension divides by its block.
  if (diagonalized) {
    if (diagonalizedBlock < 1)
      throw std::invalid_argument(
          "Diagonalized dim must have a positive diagonalized block size. Current block size=" +
          std::to_string(diagonalizedBlock));
    // Example: block 8 with tile size 4 passes; block 6 does not.
    if (diagonalizedBlock % tileSize != 0)
      throw std::invalid_argument(
          "Diagonalized block size must divide tile size. Current block size=" +
          std::to_string(diagonalizedBlock) + ", tile size=" + std::to_string(tileSize));
  }
}

void TTDim::validate() const
{
  validateFields();
  // An interleaved dimension needs a tile for every position of its values:
  // fewer would drop values. The dimension is named with its minimal external size.
  if (interleaved) {
    TTDim named(*this);
    // The copy carries the minimal external size, so the message shows the dimension without the
    // refused value.
    named.externalSize = getMinExternalSize();
    checkExternalSizeAtLeastMinimum(named, externalSize);
  }
  // The slots of the dimension must be countable in an int (an external size
  // below 1 is one that overflowed); so must those an incomplete interleaved
  // dimension keeps an external size for.
  if (!isIncomplete()) {
    const int64_t tiles = getExternalSize();
    // A tile count below 1 comes from an overflowed size; tile size 2^20 over 2^12 tiles is 2^32
    // slots, which is refused.
    if (tiles < 1 || tiles * tileSize > INT32_MAX)
      throw std::invalid_argument(SLOTS_BEYOND_AN_INT);
  } else if (interleaved && static_cast<int64_t>(externalSize) * tileSize > INT32_MAX) {
    throw std::invalid_argument(SLOTS_BEYOND_AN_INT);
  }
  // Example: 3 values may use at most 12 interleaved tiles.
  if (interleaved && !isIncomplete() &&
      externalSize > static_cast<int64_t>(MAX_INTERLEAVED_TILES_PER_VALUE) * originalSize)
    throw std::invalid_argument("The interleaved dimension [" + toString() + "] spreads " +
                                std::to_string(originalSize) + " values over " +
                                std::to_string(externalSize) + " tiles, more than " +
                                std::to_string(MAX_INTERLEAVED_TILES_PER_VALUE) +
                                " tiles per value");
  if (getNumDuplicatedSlots() > tileSize)
    throw std::invalid_argument("Number of duplicated values must not exceed the size of the tile");
  if (originalSize > 1 && numDuplicated > 1)
    throw std::invalid_argument(
        "Cannot have duplicated values when original size is greater than 1");
  if (getExternalSize() > 1 && numDuplicated > 1)
    throw std::invalid_argument(
        "Cannot have duplicated values when external size is greater than 1");
  if (areUnusedSlotsUnknown) {
    // A diagonalized dimension spans its size rounded up to a whole block, so
    // its unused slots are counted rather than read from the tile size.
    const bool noUnusedSlots = diagonalized
                                   ? getNumUnusedSlots() == 0
                                   : !interleaved && getOriginalSizeSlots() % tileSize == 0;
    if (noUnusedSlots)
      throw std::invalid_argument(
          "Cannot have unknown values: dimension sizes leave no unused slots");
    if (getNumDuplicatedSlots() == tileSize)
      throw std::invalid_argument(
          "Cannot have unknown values: dimension duplicated values leave no unused slots ");
  }
  TTComplexPackUtils::validate(*this);
  if (diagonalized) {
    // A diagonalized layout rules out the other placements, and the block size must be -1 whenever
    // the flag is off.
    if (interleaved || complexPacked || numDuplicated > 1)
      throw std::invalid_argument(
          "Diagonalized dim can't be interleaved, complex packed, or duplicated");
  } else if (diagonalizedBlock != -1) {
    throw std::invalid_argument(
        "A non-diagonalized dim must have an unset diagonalized block size. Current block size=" +
        std::to_string(diagonalizedBlock));
  }
}

// ---- Text and persistence ----

void TTDim::debugPrint(const std::string&, Verbosity, std::ostream& out) const
{
  if (numDuplicated < 2) {
    out << originalSize;
  } else {
    out << "*";
    if (!isFullyDuplicated())
      out << numDuplicated;
  }
  if (areUnusedSlotsUnknown)
    out << "?";
  if (interleaved) {
    out << "~";
    // The external size is printed only when it differs from the minimum, such as ~3.
    if (externalSize != getMinExternalSize())
      out << externalSize;
  }
  if (complexPacked)
    out << "(c)";
  if (tileSize != 1)
    out << "/" << tileSize;
}

std::streamoff TTDim::save(std::ostream& out) const
{
  BinIoUtils::writeInt32(out, originalSize);
  BinIoUtils::writeInt32(out, tileSize);
  BinIoUtils::writeInt32(out, numDuplicated);
  BinIoUtils::writeBool(out, areUnusedSlotsUnknown);
  BinIoUtils::writeBool(out, complexPacked);
  BinIoUtils::writeBool(out, interleaved);
  if (interleaved)
    BinIoUtils::writeInt32(out, externalSize);
  BinIoUtils::writeBool(out, diagonalized);
  if (diagonalized)
    BinIoUtils::writeInt32(out, diagonalizedBlock);
  // Three ints and four bools make 16 bytes.
  return 16 + (interleaved ? 4 : 0) + (diagonalized ? 4 : 0);
}

std::streamoff TTDim::load(std::istream& in)
{
  // Filled field by field, then checked before *this is touched, so a bad record leaves the
  // dimension unchanged.
  TTDim loaded;
  loaded.originalSize = BinIoUtils::readInt32(in);
  loaded.tileSize = BinIoUtils::readInt32(in);
  loaded.numDuplicated = BinIoUtils::readInt32(in);
  loaded.areUnusedSlotsUnknown = BinIoUtils::readBool(in);
  loaded.complexPacked = BinIoUtils::readBool(in);
  loaded.interleaved = BinIoUtils::readBool(in);
  if (loaded.interleaved)
    loaded.externalSize = BinIoUtils::readInt32(in);
  loaded.diagonalized = BinIoUtils::readBool(in);
  // Without the flag the block is -1, the value validate demands.
  loaded.diagonalizedBlock = loaded.diagonalized ? BinIoUtils::readInt32(in) : -1;
  // Every field is checked before a size is derived from it.
  try {
    loaded.validateFields();
    const int minimum = loaded.getMinExternalSize();
    const int external = loaded.externalSize;
    // A contiguous dimension's external size is not saved, so the minimum is restored.
    if (!loaded.interleaved)
      loaded.externalSize = minimum;
    else if (loaded.isIncomplete() && external != -1 && external < 1)
      throw std::invalid_argument(incompleteExternalSizeError(external));
    else if (!loaded.isIncomplete() && external < minimum)
      throw std::invalid_argument("Interleaved external size " + std::to_string(external) +
                                  " is below the minimum " + std::to_string(minimum));
    loaded.validate();
  } catch (const std::invalid_argument& e) {
    // Invalid values surface as std::runtime_error naming the saved record, while other exceptions
    // pass through unchanged.
    throw std::runtime_error(std::string("Invalid saved TTDim: ") + e.what());
  }
  *this = loaded;
  return 16 + (loaded.interleaved ? 4 : 0) + (loaded.diagonalized ? 4 : 0);
}

} // namespace quorvane
