/*
 * An encrypted tile tensor: a shape, a TileArray of CTile and a pointer to its HeContext.
 * Element-wise operations run through combineTiles. checkCombination validates the operands and
 * shapes and builds the result shape and a TensorProjection that maps each result tile to one tile
 * of each operand. Tiles then change in place when none can refuse, or else are computed into
 * copies that are committed together, so a refusal leaves the tensor as it was. The get* methods
 * run on a copy through workOnCopy, and the *To methods dispatch into the target's
 * applyElementWise with this tensor as operand. Saving writes a packed flag and, when packed, the
 * shape and every tile. Loading reads all of it into locals and assigns them only after every tile
 * has been read and checked.
 */
#include "math/CTileTensor.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TensorProjection.h"

namespace quorvane {

// The tensor starts empty: no shape and no tiles.
CTileTensor::CTileTensor(const HeContext& he) : he(&he) {}

CTileTensor::CTileTensor(const HeContext& he, const TTShape& shape) : he(&he)
{
  checkConstructibleShape(shape);
  this->shape = shape;
  // One empty CTile of the context is built for each cell of the external sizes.
  tiles = TileArray<CTile>::build(shape.getExternalSizes(), [&] { return CTile(he); });
}

CTileTensor::CTileTensor(const CTileTensor& src) : TileTensor(src), he(src.he), tiles(src.tiles)
{
}

CTileTensor::CTileTensor(CTileTensor&& src) noexcept
    : TileTensor(std::move(src)), he(src.he), tiles(std::move(src.tiles))
{
  // The source keeps no tiles, so it must not claim to be packed.
  src.packed = false;
  src.tiles.clear();
}

CTileTensor& CTileTensor::operator=(const CTileTensor& src)
{
  if (this == &src)
    return *this;
  // The copies are made before any member changes, so a copy that throws leaves this tensor as it
  // was.
  TileArray<CTile> copied(src.tiles);
  TTShape copiedShape(src.shape);
  he = src.he;
  shape = std::move(copiedShape);
  packed = src.packed;
  tiles.assignValues(std::move(copied));
  return *this;
}

CTileTensor& CTileTensor::operator=(CTileTensor&& src) noexcept
{
  if (this == &src)
    return *this;
  he = src.he;
  shape = std::move(src.shape);
  packed = src.packed;
  tiles = std::move(src.tiles);
  // The source is left unpacked and without tiles, as in the move constructor.
  src.packed = false;
  src.tiles.clear();
  return *this;
}

CTileTensor::~CTileTensor() {}

std::shared_ptr<Saveable> CTileTensor::createAndLoad(const HeContext& he,
                                                     const SaveableHeader& header,
                                                     std::istream& in)
{
  auto res = std::make_shared<CTileTensor>(he);
  // This overload loads the body after a header the registry caller has already read and checked.
  res->load(in, header);
  return res;
}

int32_t CTileTensor::getContextId() const
{
  return he->getContextId();
}

std::string CTileTensor::getClassName() const
{
  return "CTileTensor";
}

// ---- Tiles ----

std::vector<size_t> CTileTensor::getIndexStrides() const
{
  return tiles.getStrides();
}

const CTile& CTileTensor::getTile(int flatIndex) const
{
  // The index is checked against the tile count before tiles is indexed.
  checkFlatIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

const Tile& CTileTensor::getTileByFlatIndex(int flatIndex) const
{
  return getTile(flatIndex);
}

Tile& CTileTensor::getMutableTile(int flatIndex)
{
  checkFlatIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

std::shared_ptr<Tile> CTileTensor::getSharedTile(int flatIndex)
{
  checkFlatIndex(flatIndex, tiles.size());
  return tiles.share(flatIndex);
}

size_t CTileTensor::getTileArraySize() const
{
  return tiles.size();
}

int CTileTensor::getChainIndex() const
{
  // The chain index of tile 0 stands for the whole tensor. It needs a valid packed shape and a
  // tile 0 that holds values.
  validatePackedShape();
  checkTileHoldsValues(0);
  return tiles[0].getChainIndex();
}

void CTileTensor::wakeup()
{
  throw std::runtime_error("wakeup not implemented");
}

void CTileTensor::sleep()
{
  throw std::runtime_error("sleep not implemented");
}

double CTileTensor::assertIntegrity(double epsilon) const
{
  // An unpacked tensor returns 1.0 without any check.
  if (!packed)
    return 1.0;
  shape.validate();
  TTEncoder encoder(*he, 0);
  // Added noise is switched off for this decryption, so the measure reflects the ciphertext
  // itself.
  encoder.getEncoder().setDecryptAddedNoiseEnabled(false);
  PTileTensor decrypted(*he);
  encoder.decrypt(decrypted, *this);
  return decrypted.assertIntegrity(epsilon);
}

// ---- The element-wise engine ----

void CTileTensor::commit(CTileTensor&& res)
{
  // The tiles move first, then the shape and the packed flag.
  tiles.assignValues(std::move(res.tiles));
  shape = std::move(res.shape);
  packed = res.packed;
}

void CTileTensor::binaryOperation(const TileTensor& other, ActionType actionType,
                                  TileOperation op, const TileFunction& tileFunction)
{
  // callerIsOperand is false because this tensor is the one the operation was called on.
  combineTiles(other, actionType, op, tileFunction, false);
}

CTileTensor::Combination CTileTensor::checkCombination(const TileTensor& other,
                                                       ActionType actionType,
                                                       bool callerIsOperand) const
{
  // The tensor the caller called the operation on, and its argument.
  const TileTensor& self = callerIsOperand ? other : *this;
  // When callerIsOperand is set, the call came through other's dispatch (addTo, say), so errors
  // name other as the tensor operated on.
  const TileTensor& arg = callerIsOperand ? *this : other;
  checkOperands(self, arg);
  const TTShape& otherShape = other.getShape();
  if (!shape.isCompatible(otherShape, actionType))
    self.getShape().reportError("Attempting action with an incompatible shape: " +
                                arg.getShape().toString(VERBOSITY_REGULAR));

  TTShape newShape(shape);
  try {
    // If the adjustment refuses with std::invalid_argument, reportUnformedResult looks for the
    // dimension to blame; the original exception is rethrown if it finds none.
    newShape.applyCompatibilityAdjustments(otherShape, actionType);
  } catch (const std::invalid_argument&) {
    reportUnformedResult(self.getShape(), arg.getShape(), callerIsOperand, actionType);
    throw;
  }
  // Per dimension, the tiles of each operand that every result tile combines.
  std::vector<std::vector<int>> thisTiles;
  std::vector<std::vector<int>> otherTiles;
  for (int i = 0; i < newShape.getNumDims(); ++i) {
    thisTiles.push_back(shape.getDim(i).getOperandTiles(newShape.getDim(i)));
    otherTiles.push_back(otherShape.getDim(i).getOperandTiles(newShape.getDim(i)));
  }
  // The projection maps a flat result index to the flat indices of this tensor's tile and the
  // other's tile.
  TensorProjection projection(shape.getExternalSizes(), otherShape.getExternalSizes(),
                              std::move(thisTiles), std::move(otherTiles));
  const int count = newShape.getNumUsedTiles();
  return {std::move(newShape), std::move(projection), count};
}

void CTileTensor::reportUnformedResult(const TTShape& selfShape, const TTShape& argShape,
                                       bool callerIsOperand, ActionType actionType)
{
  // The result is this tensor's shape adjusted by the other's.
  const TTShape& thisShape = callerIsOperand ? argShape : selfShape;
  const TTShape& otherShape = callerIsOperand ? selfShape : argShape;
  // Each dimension is adjusted on its own copy to find the first one that cannot be formed.
  for (int i = 0; i < thisShape.getNumDims(); ++i) {
    TTDim dim(thisShape.getDim(i));
    try {
      dim.applyCompatibilityAdjustments(otherShape.getDim(i), actionType);
    } catch (const std::invalid_argument& e) {
      std::string reason = e.what();
      // Trailing spaces are trimmed so the reason joins cleanly. A reason made only of spaces gets
      // npos + 1 = 0 and is emptied completely.
      reason.erase(reason.find_last_not_of(' ') + 1);
      selfShape.reportError("Attempting action with an incompatible shape: " +
                                argShape.toString(VERBOSITY_REGULAR) + ". Dimension " +
                                std::to_string(i) + " of the result cannot be formed from " +
                                selfShape.getDim(i).toString() + " and " +
                                argShape.getDim(i).toString() + ": " + reason,
                            i);
    }
  }
}

void CTileTensor::combineTiles(const TileTensor& other, ActionType actionType, TileOperation op,
                               const TileFunction& tileFunction, bool callerIsOperand)
{
  // Exactly one of op and tileFunction must be given.
  if (op != nullptr && tileFunction)
    throw std::invalid_argument(
        "Internal error: Both method pointer and function pointer were supplied.");
  if (op == nullptr && !tileFunction)
    throw std::invalid_argument("Internal error: No operator supplied. Either the method pointer "
                                "or function pointer must be supplied.");
  Combination combination = checkCombination(other, actionType, callerIsOperand);
  TTShape& newShape = combination.shape;
  const TensorProjection& projection = combination.projection;
  const int count = combination.count;
  // The sizes are taken now, because newShape is moved into shape later.
  const std::vector<int> resultSizes = newShape.getExternalSizes();

  // Each tile of this tensor with its operand, the operand possibly broadcast
  // (fewer tiles than the result).
  auto operandOf = [&](int i) -> const Tile& {
    int a = 0;
    int b = 0;
    // Only b is used here; the in-place path needs the first projection to be the identity, so a
    // equals i.
    projection.project(i, a, b);
    return other.getTileByFlatIndex(b);
  };
  // A refusal must leave this tensor as it was: the tiles change in place when
  // none can refuse (or on a working copy), else copies are committed together.
  auto noneRefuses = [&] {
    // A tileFunction cannot be checked in advance, so it always takes the copy path unless
    // workingCopy is set.
    if (op == nullptr)
      return false;
    for (int i = 0; i < count; ++i)
      if (!tiles[i].certainlyAccepts(op, operandOf(i)))
        return false;
    return true;
  };
  // The first projection is the identity when result tile i is this tensor's tile i; only then can
  // tiles change in place.
  const bool sameTiles = projection.isFirstIdentity();
  // With workingCopy set, a partial change on failure is not kept, so the copies are skipped.
  if (sameTiles && (workingCopy || noneRefuses())) {
    for (int i = 0; i < count; ++i) {
      const Tile& operand = operandOf(i);
      if (op != nullptr)
        (tiles[i].*op)(operand);
      else
        tileFunction(tiles[i], operand);
    }
    // The shape changes only after every tile has been updated.
    shape = std::move(newShape);
    return;
  }
  // Every tile is computed into a copy; the tensor changes only when all succeeded.
  std::vector<std::shared_ptr<CTile>> result;
  result.reserve(count);
  for (int i = 0; i < count; ++i) {
    int a = 0;
    int b = 0;
    projection.project(i, a, b);
    // When this side is broadcast, several result tiles may copy the same tile a.
    auto tile = std::make_shared<CTile>(tiles[a]);
    const Tile& operand = other.getTileByFlatIndex(b);
    if (op != nullptr)
      ((*tile).*op)(operand);
    else
      tileFunction(*tile, operand);
    result.push_back(std::move(tile));
  }
  // All result tiles replace the old ones at once, with the result's external sizes.
  tiles.assignValues(TileArray<CTile>(resultSizes, std::move(result)));
  shape = std::move(newShape);
}

// ---- Double dispatch ----

CTileTensor CTileTensor::getMultiply(const CTileTensor& other) const
{
  // The operation runs on a copy, which is returned; this tensor is untouched.
  return workOnCopy([&](CTileTensor& t) { t.multiply(other); });
}

CTileTensor CTileTensor::getMultiplyRaw(const CTileTensor& other) const
{
  return workOnCopy([&](CTileTensor& t) { t.multiplyRaw(other); });
}

CTileTensor CTileTensor::getAdd(const CTileTensor& other) const
{
  return workOnCopy([&](CTileTensor& t) { t.add(other); });
}

CTileTensor CTileTensor::getAddRaw(const CTileTensor& other) const
{
  return workOnCopy([&](CTileTensor& t) { t.addRaw(other); });
}

void CTileTensor::addTo(CTileTensor& target) const
{
  // Passing true makes the target the tensor that changes and this tensor the operand named in its
  // errors.
  target.applyElementWise(ADD, *this, true);
}

void CTileTensor::addToRaw(CTileTensor& target) const
{
  target.applyElementWise(ADD_RAW, *this, true);
}

void CTileTensor::subFrom(CTileTensor& target) const
{
  target.applyElementWise(SUB, *this, true);
}

void CTileTensor::subFromRaw(CTileTensor& target) const
{
  target.applyElementWise(SUB_RAW, *this, true);
}

void CTileTensor::multiplyTo(CTileTensor& target) const
{
  target.applyElementWise(MULTIPLY, *this, true);
}

void CTileTensor::multiplyToRaw(CTileTensor& target) const
{
  target.applyElementWise(MULTIPLY_RAW, *this, true);
}

// ---- Persistence ----

void CTileTensor::checkSavedCounts() const
{
  // An unpacked tensor saves no shape.
  if (packed)
    checkSavedTileCount();
}

void CTileTensor::saveImpl(std::ostream& out) const
{
  SectionTimer timer("CTileTensor::save");
  // The flag is written first; an unpacked tensor writes nothing else.
  BinIoUtils::writeBool(out, packed);
  if (!packed)
    return;
  // The shape comes before the tiles, which follow in flat order; loadImpl reads them back in the
  // same order.
  shape.save(out);
  // checkSavable has checked the tiles.
  for (size_t i = 0; i < tiles.size(); ++i)
    tiles[i].savePart(out);
}

void CTileTensor::loadImpl(std::istream& in)
{
  SectionTimer timer("CTileTensor::load");
  const bool loadedPacked = BinIoUtils::readBool(in);
  if (!loadedPacked) {
    packed = false;
    // Loading an unpacked tensor resets it to the empty state.
    shape = TTShape();
    tiles.clear();
    return;
  }
  TTShape loadedShape;
  loadedShape.load(in);
  // The shape is checked before its tile count drives the loop below.
  checkLoadedShape(loadedShape, *he, "CTileTensor");
  const int count = loadedShape.getNumUsedTiles();
  std::vector<std::shared_ptr<CTile>> loadedTiles;
  // Tiles are read one at a time, so a corrupt shape allocates no more than the stream holds.
  for (int i = 0; i < count; ++i) {
    auto tile = std::make_shared<CTile>(*he);
    tile->load(in);
    // Each tile is checked as it is read, and its index goes into the error.
    checkLoadedTile(*tile, i, "CTileTensor");
    loadedTiles.push_back(std::move(tile));
  }
  // The members are assigned only after every tile has loaded, so a failing load leaves the
  // previous contents; packed is set last.
  tiles.assignValues(TileArray<CTile>(loadedShape.getExternalSizes(), std::move(loadedTiles)));
  shape = std::move(loadedShape);
  packed = true;
}

} // namespace quorvane
