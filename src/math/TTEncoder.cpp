/*
 * Turns dense double tensors into plaintext tile tensors laid out by a TTShape, encrypts them tile
 * by tile, and reverses both steps. encode completes incomplete dimensions from the values' sizes
 * and checks the shape against the context. It then either keeps a copy of the values (lazy
 * encoding) or gathers each used tile's slots through a TTIterator and encodes them at one
 * resolved chain index. encrypt and decrypt convert tiles one to one through convertTiles, keeping
 * the shape and the tile array's extents, and decodeDouble scatters slots back to original flat
 * indices. The combined helpers and assertEquals chain these calls through a temporary tensor.
 */
#include "math/TTEncoder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "hebase/HeContext.h"
#include "hebase/SlotComparison.h"
#include "hebase/utils/SectionTimer.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTComplexPackUtils.h"
#include "math/TTIterator.h"

namespace quorvane {

TTEncoder::TTEncoder(const HeContext& he, int lazyMode)
    : he(&he), encoder(he), lazyMode(lazyMode)
{
}

void TTEncoder::checkContext(int32_t contextId) const
{
  // Tensors from two contexts cannot be mixed, so every entry point here checks the tensors it
  // reads or writes against this encoder's context.
  if (contextId != he->getContextId())
    throw std::invalid_argument("The tile tensor belongs to another context (context id " +
                                std::to_string(contextId) + ", expected " +
                                std::to_string(he->getContextId()) + ")");
}

void TTEncoder::encode(PTileTensor& res, const TTShape& shape, const DoubleTensor& vals,
                       int chainIndex) const
{
  SectionTimer timer("TTEncoder::encode");
  checkContext(res.getContextId());
  // The shape is copied so that incomplete dimensions can be completed from the values without
  // changing the caller's shape.
  TTShape s(shape);
  if (s.getNumDims() == 0)
    throw std::invalid_argument("Tile Tensor shape must be populated with at least one dimension");
  // A tile must hold exactly as many slots as the context provides, since each tile becomes one
  // plaintext.
  if (s.getNumSlotsInTile() != he->slotCount())
    throw std::invalid_argument("Tile Tensor shape defines tiles with incompatible number of slots (" +
                                std::to_string(s.getNumSlotsInTile()) + " slots, while " +
                                std::to_string(he->slotCount()) + " were expected)");
  // Unknown unused slots are refused because encoding writes zeros there and the shape must
  // describe them.
  if (s.containsUnknownUnusedSlots())
    throw std::invalid_argument("Tile Tensor shape defines unknown unused slots");
  if (vals.getOrder() != s.getNumDims())
    throw std::invalid_argument("Values are of mismatched shape: received " +
                                std::to_string(vals.getOrder()) + " dimensions, expecting " +
                                std::to_string(s.getNumDims()) + " dimensions");
  const int complexDims = s.getNumComplexPackedDims();
  if (complexDims > 0 && !he->getTraits().getSupportsComplexNumbers())
    s.reportError("Cannot perform complex packing: complex numbers not supported by HE context");
  if (complexDims > 1)
    s.reportError("Cannot encode with more than one complex packed dim");
  for (int i = 0; i < s.getNumDims(); ++i) {
    TTDim& dim = s.getDim(i);
    const int size = vals.getDimSize(i);
    // An incomplete dimension takes its size from the values. A complete one must match exactly: a
    // shape dimension of original size 3 against values of size 4 in dimension i is reported with
    // index i.
    if (dim.isIncomplete())
      dim.setOriginalSize(size);
    else if (dim.getOriginalSize() != size)
      s.reportError("Values are of mismatched shape: dimension " + std::to_string(i) +
                        " has size " + std::to_string(size) +
                        ", mismatching tile tensor shape dimension",
                    i);
  }
  // Refused before any tile is made.
  s.validateForAllocation();
  // Resolved once, so that every tile of the tensor is encoded at the same chain index.
  const int resolvedChainIndex = encoder.resolveChainIndex(chainIndex);

  PTileTensor encoded(*he);
  encoded.setLazyChainIndex(resolvedChainIndex);
  encoded.lazyMode = lazyMode;
  // In lazy mode only a copy of the raw values is kept and no tiles are made; decodeDouble hands
  // that copy back.
  if (lazyMode == LAZY_ENCODING) {
    encoded.rawData = std::make_unique<DoubleTensor>(vals);
  } else {
    // With a debug-empty context no values are gathered and each tile is encoded from an empty
    // slot vector.
    const bool gather = !he->getTraits().getIsDebugEmpty();
    const int count = s.getNumUsedTiles();
    std::vector<std::shared_ptr<PTile>> tiles;
    if (s.getNumComplexPackedDims() > 0) {
      tiles = TTComplexPackUtils::encode(s, vals, encoder, resolvedChainIndex, gather);
    } else {
      tiles.reserve(count);
      const double* values = vals.data();
      TTIterator it(s);
      for (int t = 0; t < count; ++t) {
        std::vector<double> slots;
        if (gather) {
          // Slots start at zero, so any slot the iterator does not mark as used holds zero.
          slots.assign(s.getNumSlotsInTile(), 0);
          // Positions the iterator at tile t, then walks that tile's slots, copying each used slot
          // from the value at its original flat index.
          it.setTileFlatIndex(t);
          do {
            if (it.isUsedSlot())
              slots[it.getSlotIndex()] = values[it.getOriginalFlatIndex()];
          } while (it.next());
        }
        auto tile = std::make_shared<PTile>(*he);
        encoder.encode(*tile, slots, resolvedChainIndex);
        tiles.push_back(std::move(tile));
      }
    }
    // The tiles are arranged by the shape's external sizes, in the order the iterator numbered
    // them.
    encoded.tiles = TileArray<PTile>(s.getExternalSizes(), std::move(tiles));
    encoded.packed = true;
  }
  encoded.shape = std::move(s);
  // res is assigned only at the end, so any refusal above leaves res as it was.
  res = std::move(encoded);
}

namespace {

// Tiles of kind Out made from src's tiles by convert, in the same array. Each
// tile is checked as it is read, so that the tiles are walked once.
template <typename Out, typename In, typename Convert>
TileArray<Out> convertTiles(const HeContext& he, const TileArray<In>& src, Convert convert)
{
  std::vector<std::shared_ptr<Out>> tiles;
  tiles.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    // An empty source tile is refused with its index before anything is converted.
    if (src[i].isEmpty())
      TileTensor::throwEmptyTile(static_cast<int>(i), TileTensor::THIS_TENSOR);
    auto tile = std::make_shared<Out>(he);
    convert(*tile, src[i]);
    tiles.push_back(std::move(tile));
  }
  return TileArray<Out>(src.getExtents(), std::move(tiles));
}

} // namespace

void TTEncoder::encrypt(CTileTensor& res, const PTileTensor& src) const
{
  SectionTimer timer("TTEncoder::encrypt");
  // The source must be packed with a valid shape before its tiles are read.
  src.validatePackedShape();
  checkContext(src.getContextId());
  checkContext(res.getContextId());
  // res takes the converted tiles, with the same extents as src, together with a copy of src's
  // shape.
  res.tiles.assignValues(convertTiles<CTile>(
      *he, src.tiles, [&](CTile& out, const PTile& in) { encoder.encrypt(out, in); }));
  res.shape = src.shape;
  res.packed = true;
}

void TTEncoder::decrypt(PTileTensor& res, const CTileTensor& src) const
{
  SectionTimer timer("TTEncoder::decrypt");
  src.validatePackedShape();
  checkContext(src.getContextId());
  checkContext(res.getContextId());
  res.tiles.assignValues(convertTiles<PTile>(
      *he, src.tiles, [&](PTile& out, const CTile& in) { encoder.decrypt(out, in); }));
  res.shape = src.shape;
  res.packed = true;
  // A lazy tensor would otherwise go on decoding its raw values.
  res.endLazyMode();
}

DoubleTensor TTEncoder::decodeDouble(const PTileTensor& src) const
{
  SectionTimer timer("TTEncoder::decodeDouble");
  // A lazy tensor returns a copy of its raw values; its tiles are never read.
  if (src.lazyMode == LAZY_ENCODING)
    return *src.rawData;
  if (!src.packed)
    throw std::runtime_error("Tile Tensor has not been encoded yet");
  src.validatePacked();
  const TTShape& shape = src.shape;
  DoubleTensor res(shape.getOriginalSizes());
  // With a debug-empty context the tensor is returned as constructed, without reading any tile.
  if (he->getTraits().getIsDebugEmpty())
    return res;
  if (shape.getNumComplexPackedDims() > 0) {
    TTComplexPackUtils::decode(res, src, encoder);
    return res;
  }
  double* values = res.data();
  TTIterator it(shape);
  for (int t = 0; t < static_cast<int>(src.tiles.size()); ++t) {
    const std::vector<double> slots = encoder.decodeDouble(src.tiles[t]);
    it.setTileFlatIndex(t);
    // Starts at the current slot if it is used, otherwise at the first used slot, and ends when
    // nextUsedInTile finds no further used slot in the tile; unused slots are never read.
    for (bool used = it.isUsedSlot() || it.nextUsedInTile(); used; used = it.nextUsedInTile())
      values[it.getOriginalFlatIndex()] = slots[it.getSlotIndex()];
  }
  return res;
}

void TTEncoder::encodeEncrypt(CTileTensor& res, const TTShape& shape, const DoubleTensor& vals,
                              int chainIndex) const
{
  PTileTensor encoded(*he);
  // The plaintext tensor is a temporary that is dropped once encrypted.
  encode(encoded, shape, vals, chainIndex);
  encrypt(res, encoded);
}

DoubleTensor TTEncoder::decryptDecodeDouble(const CTileTensor& src) const
{
  PTileTensor decrypted(*he);
  decrypt(decrypted, src);
  return decodeDouble(decrypted);
}

void TTEncoder::encodeEncryptGenericPacking(CTileTensor& res, const DoubleTensor& vals,
                                            const GenericPackingConfig& config) const
{
  // The shape comes from the values' shape, the config and the slot count; the chain index is
  // taken from the same helper class.
  const TTShape shape = GenericPackingUtils::getShape(vals.getShape(), config, he->slotCount());
  encodeEncrypt(res, shape, vals, GenericPackingUtils::getChainIndex(*he));
}

double TTEncoder::assertEquals(const CTileTensor& c, const std::string& title,
                               const DoubleTensor& expected, double eps, bool percent) const
{
  const DoubleTensor actual = decryptDecodeDouble(c);
  // actual must hold at least as many elements as expected, and then the two shapes must be equal.
  if (actual.size() < expected.size())
    throw std::runtime_error("Size of expected values vector is bigger than size of cipher");
  expected.assertShapeEquals(actual, title);
  double largest = 0;
  // Compares element by element with SlotComparison and returns the largest difference seen; an
  // element beyond eps (absolute or percent) goes to slot.fail with its index.
  for (int i = 0; i < expected.size(); ++i) {
    const SlotComparison slot(actual.at(i), expected.at(i));
    if (slot.exceeds(eps, percent))
      slot.fail(title, i, eps, percent);
    largest = std::max(largest, slot.getDiff());
  }
  return largest;
}

} // namespace quorvane
