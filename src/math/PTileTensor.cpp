/*
 * Implements the plaintext tile tensor: a context pointer, a tile array of PTile, and raw values
 * for lazy encoding. Operations with a CTileTensor operand hand the work to that tensor's
 * element-wise or product-sum routines, passing this tensor as the plaintext side. In lazy mode
 * the raw values stay the source. wakeup encodes them at the lazy chain index, sleep drops the
 * tiles, and chain index changes are recorded for the next encoding. saveImpl writes shape, flags,
 * lazy fields, raw values and tiles in that order. loadImpl reads them into a temporary and
 * commits only after every check passed.
 */
#include "math/PTileTensor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/CTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTIterator.h"

namespace quorvane {

// The context is held by pointer, so it must outlive this tensor and every copy or moved-to
// tensor.
PTileTensor::PTileTensor(const HeContext& he) : he(&he) {}

PTileTensor::PTileTensor(const HeContext& he, const TTShape& shape) : he(&he)
{
  // The shape is refused before anything is built. One empty PTile is then made for each position
  // of the external tile grid.
  checkConstructibleShape(shape);
  this->shape = shape;
  tiles = TileArray<PTile>::build(shape.getExternalSizes(), [&] { return PTile(he); });
}

// The raw values are duplicated into a new DoubleTensor, so copies never share them; a null
// pointer stays null.
PTileTensor::PTileTensor(const PTileTensor& src)
    : TileTensor(src), he(src.he), tiles(src.tiles),
      rawData(src.rawData ? std::make_unique<DoubleTensor>(*src.rawData) : nullptr)
{
}

PTileTensor::PTileTensor(PTileTensor&& src) noexcept
    : TileTensor(std::move(src)), he(src.he), tiles(std::move(src.tiles)),
      rawData(std::move(src.rawData))
{
  // The source keeps neither tiles nor values.
  src.packed = false;
  // Lazy mode is cleared too. A lazy source without raw values would trip saveImpl's assertion and
  // make wakeup dereference null.
  src.lazyMode = 0;
  src.tiles.clear();
}

PTileTensor& PTileTensor::operator=(const PTileTensor& src)
{
  if (this != &src)
    *this = PTileTensor(src);
  return *this;
}

PTileTensor& PTileTensor::operator=(PTileTensor&& src) noexcept
{
  if (this == &src)
    return *this;
  TileTensor::operator=(std::move(src));
  // Same field-by-field steal as the move constructor, and the source is reset the same way.
  he = src.he;
  tiles = std::move(src.tiles);
  rawData = std::move(src.rawData);
  src.packed = false;
  src.lazyMode = 0;
  src.tiles.clear();
  return *this;
}

PTileTensor::~PTileTensor() {}

std::shared_ptr<Saveable> PTileTensor::createAndLoad(const HeContext& he,
                                                     const SaveableHeader& header,
                                                     std::istream& in)
{
  auto res = std::make_shared<PTileTensor>(he);
  // load reads the body after the already read header. loadImpl leaves the new tensor untouched if
  // a read fails.
  res->load(in, header);
  return res;
}

int32_t PTileTensor::getContextId() const
{
  return he->getContextId();
}

std::string PTileTensor::getClassName() const
{
  return "PTileTensor";
}

// ---- Tiles ----

std::vector<size_t> PTileTensor::getIndexStrides() const
{
  return tiles.getStrides();
}

const PTile& PTileTensor::getTile(int flatIndex) const
{
  // Every tile accessor checks the index against the array size first.
  checkFlatIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

const Tile& PTileTensor::getTileByFlatIndex(int flatIndex) const
{
  return getTile(flatIndex);
}

Tile& PTileTensor::getMutableTile(int flatIndex)
{
  checkFlatIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

std::shared_ptr<Tile> PTileTensor::getSharedTile(int flatIndex)
{
  checkFlatIndex(flatIndex, tiles.size());
  return tiles.share(flatIndex);
}

size_t PTileTensor::getTileArraySize() const
{
  return tiles.size();
}

int PTileTensor::getNumUsedTiles() const
{
  if (lazyMode == LAZY_ENCODING)
    return shape.getNumUsedTiles();
  return TileTensor::getNumUsedTiles();
}

// ---- Double dispatch: this tensor as the plaintext operand ----
// The caller is the operand, so the refusals name the ciphertext tensor as
// the argument.

CTileTensor PTileTensor::getMultiply(const CTileTensor& other) const
{
  // workOnCopy applies the operation to a copy of other, leaving other as it was. The addTo,
  // subFrom and multiplyTo variants below change target itself.
  return other.workOnCopy(
      [&](CTileTensor& t) { t.applyElementWise(CTileTensor::MULTIPLY_PLAIN, *this, true); });
}

CTileTensor PTileTensor::getMultiplyRaw(const CTileTensor& other) const
{
  return other.workOnCopy(
      [&](CTileTensor& t) { t.applyElementWise(CTileTensor::MULTIPLY_PLAIN_RAW, *this, true); });
}

CTileTensor PTileTensor::getAdd(const CTileTensor& other) const
{
  return other.workOnCopy(
      [&](CTileTensor& t) { t.applyElementWise(CTileTensor::ADD_PLAIN, *this, true); });
}

CTileTensor PTileTensor::getAddRaw(const CTileTensor& other) const
{
  return other.workOnCopy(
      [&](CTileTensor& t) { t.applyElementWise(CTileTensor::ADD_PLAIN_RAW, *this, true); });
}

void PTileTensor::addTo(CTileTensor& target) const
{
  target.applyElementWise(CTileTensor::ADD_PLAIN, *this, true);
}

void PTileTensor::addToRaw(CTileTensor& target) const
{
  target.applyElementWise(CTileTensor::ADD_PLAIN_RAW, *this, true);
}

void PTileTensor::subFrom(CTileTensor& target) const
{
  target.applyElementWise(CTileTensor::SUB_PLAIN, *this, true);
}

void PTileTensor::subFromRaw(CTileTensor& target) const
{
  target.applyElementWise(CTileTensor::SUB_PLAIN_RAW, *this, true);
}

void PTileTensor::multiplyTo(CTileTensor& target) const
{
  target.applyElementWise(CTileTensor::MULTIPLY_PLAIN, *this, true);
}

void PTileTensor::multiplyToRaw(CTileTensor& target) const
{
  target.applyElementWise(CTileTensor::MULTIPLY_PLAIN_RAW, *this, true);
}

CTileTensor PTileTensor::getMultiplyAndSum(const CTileTensor& other, int sumDim) const
{
  // The per-tile product passed is MULTIPLY_PLAIN_RAW, summed along sumDim.
  return other.getProductSum(*this, sumDim, CTileTensor::MULTIPLY_PLAIN_RAW, true);
}

void PTileTensor::multiplyAndSumTo(CTileTensor& target, int sumDim) const
{
  target.applyMultiplyAndSum(*this, sumDim, CTileTensor::MULTIPLY_PLAIN_RAW, true);
}

// ---- Chain indexes and lazy encoding ----

int PTileTensor::getChainIndex() const
{
  // A lazy tensor answers with its recorded index even when its tiles exist. Otherwise only tile 0
  // is read, after the shape and its values are checked.
  if (lazyMode == LAZY_ENCODING)
    return lazyChainIndex;
  validatePackedShape();
  checkTileHoldsValues(0);
  return tiles[0].getChainIndex();
}

void PTileTensor::setLazyChainIndex(int chainIndex)
{
  // The range is checked only where the context supports explicit chain indexes. With a top index
  // of 5, a value of 6 or -1 is refused. Without that support any value is stored.
  if (he->getTraits().getSupportsExplicitChainIndices() &&
      (chainIndex < 0 || chainIndex > he->getTopChainIndex()))
    throw std::runtime_error("Error - Chain index out of range. newChainIndex=" +
                             std::to_string(chainIndex) + ", should be 0..." +
                             std::to_string(he->getTopChainIndex()));
  lazyChainIndex = chainIndex;
}

void PTileTensor::setChainIndex(int chainIndex)
{
  SectionTimer timer("PTileTensor::setChainIndex");
  // Saved before setLazyChainIndex runs, so the catch below can undo it.
  const int previousLazyChainIndex = lazyChainIndex;
  if (lazyMode == LAZY_ENCODING) {
    setLazyChainIndex(chainIndex);
    // Lazy and unpacked: there are no tiles, so wakeup later encodes at the new index.
    if (!packed)
      return;
  }
  // New tiles first; the lazy index and the tiles change only when both succeeded.
  std::vector<std::shared_ptr<PTile>> result;
  try {
    validatePacked();
    result.reserve(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
      // Each tile is changed in a fresh copy, so a throw partway leaves the current tiles intact.
      auto tile = std::make_shared<PTile>(tiles[i]);
      tile->setChainIndex(chainIndex);
      result.push_back(std::move(tile));
    }
  } catch (...) {
    lazyChainIndex = previousLazyChainIndex;
    throw;
  }
  // The new array takes the current extents, so the tile grid keeps its shape.
  tiles.assignValues(TileArray<PTile>(tiles.getExtents(), std::move(result)));
}

void PTileTensor::setChainIndex(const TileTensor& other)
{
  setChainIndex(getArgumentChainIndex(other));
}

void PTileTensor::reduceChainIndex()
{
  SectionTimer timer("PTileTensor::reduceChainIndex");
  // For a lazy tensor with index 3, this asks setChainIndex for 2. Where explicit indexes are
  // supported, a lazy index of 0 fails setLazyChainIndex's range check.
  setChainIndex(getChainIndex() - 1);
}

PTileTensor PTileTensor::getReduceChainIndex() const
{
  // Each get variant changes a copy and leaves this tensor as it was.
  PTileTensor res(*this);
  res.reduceChainIndex();
  return res;
}

PTileTensor PTileTensor::getSetChainIndex(const TileTensor& other) const
{
  PTileTensor res(*this);
  res.setChainIndex(other);
  return res;
}

PTileTensor PTileTensor::getSetChainIndex(int chainIndex) const
{
  PTileTensor res(*this);
  res.setChainIndex(chainIndex);
  return res;
}

void PTileTensor::setRawData(const DoubleTensor& values)
{
  // The values are copied and not encoded. A lazy tensor already packed keeps its tiles until
  // sleep and wakeup re-encode them.
  rawData = std::make_unique<DoubleTensor>(values);
}

void PTileTensor::wakeup()
{
  // Only a lazy tensor without tiles is encoded, and it needs raw values, since they are
  // dereferenced.
  if (lazyMode != LAZY_ENCODING || packed)
    return;
  PTileTensor encoded(*he);
  // Encoding goes into a temporary, so a throwing encode leaves this tensor unpacked and
  // unchanged.
  TTEncoder(*he, 0).encode(encoded, shape, *rawData, lazyChainIndex);
  tiles = std::move(encoded.tiles);
  packed = true;
}

void PTileTensor::sleep()
{
  // A non-lazy tensor keeps its tiles, since they are its only copy of the values.
  if (lazyMode != LAZY_ENCODING)
    return;
  packed = false;
  tiles.clear();
}

void PTileTensor::endLazyMode()
{
  // The tiles and the packed flag are left as they are.
  lazyMode = 0;
  rawData.reset();
}

// ---- Integrity ----

double PTileTensor::assertIntegrity(double epsilon) const
{
  // An unpacked tensor has no tiles to compare and reports a largest difference of 0.
  if (!packed)
    return 0;
  validatePacked();
  TTEncoder ttEncoder(*he, 0);
  // Added noise is turned off on both decoders, so the differences come from the tiles alone.
  ttEncoder.getEncoder().setDecryptAddedNoiseEnabled(false);
  Encoder encoder(*he);
  encoder.setDecryptAddedNoiseEnabled(false);
  const DoubleTensor expected = ttEncoder.decodeDouble(*this);
  const double* values = expected.data();
  const int complexDim = shape.getComplexPackedDim();
  // When the complex-packed dimension is duplicated, a slot's imaginary part repeats its real
  // element. Otherwise it holds the element getImagFlatIndex names.
  const bool duplicatedComplex =
      complexDim >= 0 && shape.getDim(complexDim).getNumDuplicated() > 1;

  TTIterator it(shape);
  double largest = 0;
  // Compares one part of the current slot; reports and throws beyond epsilon.
  auto check = [&](double actual, double wanted) {
    const double diff = std::abs(actual - wanted);
    if (diff > epsilon) {
      std::cout << "Tile tensor integrity check failed." << std::endl;
      if (!it.isUsedSlot())
        std::cout << "At an unused slot location" << std::endl;
      std::cout << "Tile tensor iterator at current position:" << std::endl;
      it.print(std::cout);
      const std::ios::fmtflags flags = std::cout.flags();
      const std::streamsize precision = std::cout.precision(8);
      std::cout << "Actual value: " << actual << std::endl;
      std::cout << "Expected value: " << wanted << std::endl;
      std::cout << "Diff: " << diff << std::endl;
      std::cout << "Epsilon: " << epsilon << std::endl;
      std::cout.flags(flags);
      std::cout.precision(precision);
      throw std::runtime_error("Tile tensor integrity check failed.");
    }
    largest = std::max(largest, diff);
  };
  for (int t = 0; t < static_cast<int>(tiles.size()); ++t) {
    it.setTileFlatIndex(t);
    std::vector<std::complex<double>> slots;
    if (complexDim >= 0) {
      slots = encoder.decodeComplex(tiles[t]);
    } else {
      const std::vector<double> real = encoder.decodeDouble(tiles[t]);
      slots.assign(real.begin(), real.end());
    }
    do {
      const bool used = it.isUsedSlot();
      // In a do-while, continue still evaluates it.next(), so the iterator advances. Unused slots
      // with unknown content are skipped; other unused slots must read 0.
      if (!used && it.getNumUnknowns() > 0)
        continue;
      const std::complex<double> slot = slots[it.getSlotIndex()];
      check(slot.real(), used ? values[it.getOriginalFlatIndex()] : 0);
      if (complexDim >= 0)
        check(slot.imag(), !used ? 0
                           : duplicatedComplex ? values[it.getOriginalFlatIndex()]
                                               : values[it.getImagFlatIndex()]);
    } while (it.next());
  }
  // The largest difference seen, never above epsilon, since a larger one throws.
  return largest;
}

// ---- Printing ----

void PTileTensor::debugPrint(const std::string& title, Verbosity verbosity,
                             std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  // The content is read from the tiles: refused before anything is printed.
  if (verbosity >= VERBOSITY_REGULAR && packed)
    validatePacked();
  printHeadline(out, "PTileTensor", title);
  if (verbosity >= VERBOSITY_REGULAR && packed) {
    out << std::endl;
    printLogicalContent(out);
  }
  // Detailed output adds the tiles, again only when packed.
  if (verbosity >= VERBOSITY_DETAILED && packed) {
    printTiles(out, verbosity);
  }
}

void PTileTensor::printLogicalContent(std::ostream& out) const
{
  out << std::endl << "Tile tensor logical content:" << std::endl;
  TTEncoder(*he, 0).decodeDouble(*this).printAs2dArray(out, true);
  out << std::endl;
  // Stops when the print options do not ask for tile demos, or when debugPrintTileArray already
  // printed the grid. Otherwise each tile is listed below.
  if (!getPrintOptions().ttDemoTiles || debugPrintTileArray(out))
    return;
  out << "Tiles:" << std::endl;
  const Encoder encoder(*he);
  const PrintOptions& options = getPrintOptions();
  TensorIterator it = getTileIterator();
  do {
    out << std::endl << "Tile" << intVectorToString(it.getIndices(), false) << std::endl;
    if (canPrintTileArray()) {
      getTileTextBox(it.getPos()).debugPrint("", VERBOSITY_REGULAR, out);
      // continue advances the iterator through the do-while condition.
      continue;
    }
    const std::vector<double> slots = encoder.decodeDouble(tiles[it.getPos()]);
    const int count = static_cast<int>(slots.size());
    // With 8 slots, 3 first and 2 last elements: head is 3 and tailStart is max(3, 6) = 6, so
    // slots 0-2, " ... ", then 6-7 are printed. With 4 slots, tailStart is 3 and no ellipsis
    // appears. Negative options count as 0.
    const int head = std::max(0, std::min(count, options.numPrintedElements));
    const int tailStart = std::max(head, count - std::max(0, options.numPrintedLastElements));
    out << "[";
    for (int i = 0; i < head; ++i)
      out << (i > 0 ? "," : "") << slots[i];
    if (tailStart > head)
      out << " ... ";
    for (int i = tailStart; i < count; ++i)
      out << " " << slots[i];
    out << "]";
  } while (it.next());
}

bool PTileTensor::canPrintTileArray() const
{
  const std::vector<int> tileSizes = shape.getTileSizes();
  // A tile dimension over 80 is too wide to draw, and get2dArrayDims must find dimensions to lay
  // out.
  for (int size : tileSizes)
    if (size > 80)
      return false;
  return !get2dArrayDims(tileSizes).empty();
}

TextBox PTileTensor::getTileTextBox(int flatIndex) const
{
  const std::vector<double> slots = Encoder(*he).decodeDouble(getTile(flatIndex));
  DoubleTensor layout(shape.getTileSizes());
  // The decoded slots fill a tensor shaped like one tile, so printAs2dArray shows them in tile
  // layout.
  layout.init(slots, false);
  std::ostringstream text;
  layout.printAs2dArray(text, false);
  TextBox box(text.str());
  box.addBorder();
  return box;
}

bool PTileTensor::debugPrintTileArray(std::ostream& out) const
{
  if (!canPrintTileArray())
    return false;
  const std::vector<int> external = shape.getExternalSizes();
  const std::vector<int> tileSizes = shape.getTileSizes();
  const std::vector<int> displayDims = get2dArrayDims(external);
  if (displayDims.empty())
    return false;
  const int lastDim = displayDims.back();
  const int lastTileDim = get2dArrayDims(tileSizes).back();
  // Estimated row width: external 4 with tile 16 gives 96 and fits; external 8 with tile 16 gives
  // 160 and is refused.
  if ((external[lastDim] + 2) * tileSizes[lastTileDim] >= 151)
    return false;
  out << "Tile array:" << std::endl;
  std::vector<std::string> titles;
  std::vector<TextBox> boxes;
  TensorIterator it(external, false);
  do {
    const std::vector<int>& indices = it.getIndices();
    // The flat index is built with dimension 0 varying fastest, its stride growing by each
    // external size.
    int flat = 0;
    int stride = 1;
    for (size_t i = 0; i < indices.size(); ++i) {
      flat += indices[i] * stride;
      stride *= external[i];
    }
    titles.push_back("Tile" + intVectorToString(indices, false));
    boxes.push_back(getTileTextBox(flat));
    // A row of boxes is printed each time the last displayed dimension reaches its final index.
    if (indices[lastDim] == external[lastDim] - 1) {
      TextBox::printRow(out, titles, boxes, 2);
      out << std::endl;
      titles.clear();
      boxes.clear();
    }
  } while (it.next());
  return true;
}

// ---- Persistence ----

void PTileTensor::checkSavedCounts() const
{
  // The counts that loadImpl checks, in the same cases; the shape is saved in all.
  if (packed || lazyMode == LAZY_ENCODING || (shape.getNumDims() > 0 && !shape.isIncomplete()))
    checkSavedTileCount();
  else
    shape.checkSavable();
}

void PTileTensor::saveImpl(std::ostream& out) const
{
  // A lazy tensor must carry raw values, since they are saved as its content.
  QV_ASSERT((lazyMode != LAZY_ENCODING) || rawData);
  shape.save(out);
  BinIoUtils::writeBool(out, packed);
  BinIoUtils::writeInt32(out, lazyMode);
  BinIoUtils::writeInt32(out, lazyChainIndex);
  // The field order here is the order loadImpl reads.
  if (lazyMode == LAZY_ENCODING)
    rawData->save(out);
  // checkSavable has checked the tiles.
  if (packed)
    for (size_t i = 0; i < tiles.size(); ++i)
      tiles[i].savePart(out);
}

void PTileTensor::loadImpl(std::istream& in)
{
  // Everything is read into this temporary, so a throw anywhere leaves this tensor unchanged.
  PTileTensor loaded(*he);
  loaded.shape.load(in);
  loaded.packed = BinIoUtils::readBool(in);
  // readRecordField refuses a stored lazy mode outside 0 to LAZY_ENCODING.
  loaded.lazyMode = BinIoUtils::readRecordField(in, "PTileTensor", "lazy mode", 0, LAZY_ENCODING);
  const int32_t chainIndex = BinIoUtils::readInt32(in);
  const bool lazy = loaded.lazyMode == LAZY_ENCODING;
  const TTShape& s = loaded.shape;
  // The shape is checked against the context only when tiles or raw values follow it.
  if (loaded.packed || lazy)
    checkLoadedShape(s, *he, "PTileTensor");
  if (lazy) {
    // A lazy index goes through setLazyChainIndex for its range check; a non-lazy one is stored as
    // read.
    loaded.setLazyChainIndex(chainIndex);
    loaded.rawData = std::make_unique<DoubleTensor>();
    loaded.rawData->load(in);
    // The raw values must match the shape's original sizes, as wakeup encodes them with that
    // shape.
    if (loaded.rawData->getShape() != s.getOriginalSizes())
      throw std::runtime_error("Invalid saved PTileTensor: the raw values have shape " +
                               loaded.rawData->getShapeAsString() + ", the shape " +
                               s.toString() + " needs " + shapeToString(s.getOriginalSizes(), -2));
  } else {
    loaded.lazyChainIndex = chainIndex;
  }
  if (loaded.packed) {
    // Exactly the shape's used-tile count is read, and each tile is checked with its index.
    const int count = s.getNumUsedTiles();
    std::vector<std::shared_ptr<PTile>> loadedTiles;
    // Tiles are read one at a time, so a corrupt shape allocates no more than the stream holds.
    for (int i = 0; i < count; ++i) {
      auto tile = std::make_shared<PTile>(*he);
      tile->load(in);
      checkLoadedTile(*tile, i, "PTileTensor");
      loadedTiles.push_back(std::move(tile));
    }
    loaded.tiles = TileArray<PTile>(s.getExternalSizes(), std::move(loadedTiles));
  } else if (!lazy && s.getNumDims() > 0 && !s.isIncomplete()) {
    // An unpacked tensor made from a shape holds empty tiles, as its constructor makes them.
    if (static_cast<uint64_t>(s.getNumUsedTiles()) > BinIoUtils::MAX_ELEMENT_COUNT)
      throw std::runtime_error("Invalid saved PTileTensor: the shape has " +
                               std::to_string(s.getNumUsedTiles()) + " tiles, expected at most " +
                               std::to_string(BinIoUtils::MAX_ELEMENT_COUNT));
    loaded.tiles = TileArray<PTile>::build(s.getExternalSizes(), [&] { return PTile(*he); });
  }
  // The fields are committed only after every read and check succeeded.
  shape = std::move(loaded.shape);
  packed = loaded.packed;
  lazyMode = loaded.lazyMode;
  lazyChainIndex = loaded.lazyChainIndex;
  rawData = std::move(loaded.rawData);
  tiles.assignValues(std::move(loaded.tiles));
}

} // namespace quorvane
