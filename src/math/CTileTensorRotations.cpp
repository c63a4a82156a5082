// Rotations, shifts and sums along a dimension of CTileTensor, and the
// multiply-and-sum products built on them.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hebase/utils/SectionTimer.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/PTileTensor.h"
#include "math/ProjectingTensorIteratorTarget.h"
#include "math/TensorIterator.h"

namespace quorvane {

namespace {

bool isFirstOrSecondOfDiagonal(const TTShape& shape, int dim)
{
  return shape.isDiagonalized() && (dim == 0 || dim == 1);
}

// The refusal the sums across and inside tiles share, in their order: dim 0
// or 1 of a diagonalized shape (diagonalMessage), a missing dimension (a
// negative one worded as the shape's own range check words it), unknown
// unused slots; "" when none. reportDim is the dimension the report names.
std::string findSumDimRefusal(const TTShape& shape, int dim, const std::string& diagonalMessage,
                              int& reportDim)
{
  reportDim = -1;
  if (isFirstOrSecondOfDiagonal(shape, dim))
    return diagonalMessage;
  if (dim >= shape.getNumDims())
    return "Dimension " + std::to_string(dim) + " does not exist in this tile tensor";
  if (dim < 0)
    return "Dimension " + std::to_string(dim) + " does not exist for this shape";
  if (shape.getDim(dim).getAreUnusedSlotsUnknown()) {
    reportDim = dim;
    return "Sum operator not allowed with unknown values";
  }
  return "";
}

// Reports the refusal of findSumDimRefusal, if any. Returns the dimension.
const TTDim& checkSumDim(const TTShape& shape, int dim, const std::string& diagonalMessage)
{
  int reportDim = -1;
  const std::string refusal = findSumDimRefusal(shape, dim, diagonalMessage, reportDim);
  if (!refusal.empty())
    shape.reportError(refusal, reportDim);
  return shape.getDim(dim);
}

const std::string COMPLEX_SUM = "Summing over complex packed dimensions currently not supported.";

// What sumTilesOverDim refuses in a tensor of a valid shape, in its order; ""
// when nothing.
std::string findSumTilesRefusal(const TTShape& shape, int dim, int& reportDim)
{
  const std::string refusal = findSumDimRefusal(
      shape, dim,
      "Currently summing tiles over first or second dimensions of a diagonal shape is not "
      "supported",
      reportDim);
  if (!refusal.empty())
    return refusal;
  // Adding tiles would add pairs of values packed in one slot as if they were one value.
  const TTDim& d = shape.getDim(dim);
  if (d.getExternalSize() > 1 && d.getIsComplexPacked()) {
    reportDim = dim;
    return COMPLEX_SUM;
  }
  return "";
}

// The shape once the tiles along dim are summed: dim keeps one tile.
TTShape getTilesSummedShape(const TTShape& shape, int dim)
{
  TTShape res(shape);
  const TTDim& d = shape.getDim(dim);
  if (d.getExternalSize() > 1)
    res.getDim(dim).setOriginalSize(d.getMaxUsedSlotsInTile(), false);
  return res;
}

// For every tile of an array of the new sizes, the flat indices of the tiles
// of an array of the old sizes that sum into it, along the summed dimension in
// increasing order (the sizes differ in that dimension only, which is 1 in the
// new ones).
std::vector<std::vector<int>> getTileGroups(const std::vector<int>& oldSizes,
                                            const std::vector<int>& newSizes)
{
  TensorIterator newIt(newSizes, true);
  std::vector<std::vector<int>> groups(newIt.getSize());
  TensorIterator oldIt(oldSizes, true);
  ProjectingTensorIteratorTarget projection(newIt);
  oldIt.setTarget(&projection);
  do
    groups[newIt.getPos()].push_back(oldIt.getPos());
  while (oldIt.next());
  return groups;
}

} // namespace

// ---- Rotations and shifts ----

void CTileTensor::rotateAlongDim(int dim, int rot)
{
  rotateOrShiftAlongDim(dim, rot, false);
}

void CTileTensor::shiftAlongDim(int dim, int shift)
{
  rotateOrShiftAlongDim(dim, shift, true);
}

void CTileTensor::rotateOrShiftAlongDim(int dim, int n, bool isShift)
{
  validatePacked();
  if (dim < 0 || dim >= shape.getNumDims())
    shape.reportError("rotation/shift failed: dimension " + std::to_string(dim) +
                      " does not exist in this shape");
  if (isFirstOrSecondOfDiagonal(shape, dim))
    shape.reportError("Shift and rotate are currently not supported for first and second "
                      "dimensions of a diagoanlized shape");
  if (n == 0)
    return;
  const TTDim& d = shape.getDim(dim);
  if (!d.isInterleaved() && d.getExternalSize() != 1)
    shape.reportError("rotation/shift failed: When the rotated dimension is not interleaved, it "
                      "must have an external size of 1",
                      dim);
  rotateOrShiftTiles(dim, n, isShift);
}

void CTileTensor::rotateOrShiftTiles(int dim, int n, bool isShift)
{
  const TTDim& d = shape.getDim(dim);
  if (isShift)
    validateShift(dim, n);
  else if (d.getNumUnusedSlots() != 0 || !shape.isFirstNonDegenerateTileDim(dim))
    shape.reportError("Rotation is only supported when dim is the first non-trivial dimension "
                      "and it doesn't contain any unused slots.",
                      dim);
  // A complex-packed slot holds two consecutive values, which no slot rotation separates.
  if (d.getIsComplexPacked())
    shape.reportError("rotation/shift failed: complex-packed dimensions are not supported", dim);

  const int externalSize = d.getExternalSize();
  const int step = shape.getRotateOffsetOfDim(dim);
  // A rotation is cyclic over the slots of dim (it has no unused ones): fold
  // the offset into them, keeping its sign, so that no sum below overflows.
  // A shift is already within the original size.
  if (!isShift)
    n = static_cast<int>(n % (static_cast<int64_t>(externalSize) * d.getTileSize()));
  CTileTensor res(*he);
  res.shape = shape;
  res.packed = true;
  if (n % externalSize != 0) {
    std::vector<int> destinations;
    std::vector<int> rotations;
    getTileRotationPlan(dim, n, destinations, rotations);
    res.tiles = permuteAndRotateTiles(destinations, rotations);
  } else {
    res.tiles = tiles;
    const int rotation = (n / externalSize) * step;
    for (size_t i = 0; i < res.tiles.size(); ++i)
      res.tiles[i].rotate(rotation);
  }
  res.updateShapeAfterShift(dim, n, isShift);
  commit(std::move(res));
}

void CTileTensor::getTileRotationPlan(int dim, int n, std::vector<int>& destinations,
                                      std::vector<int>& rotations) const
{
  const int externalSize = shape.getDim(dim).getExternalSize();
  const int step = shape.getRotateOffsetOfDim(dim);
  TensorIterator it(shape.getExternalSizes(), true);
  destinations.assign(it.getSize(), 0);
  rotations.assign(it.getSize(), 0);
  // 64 bits: g - n overflows an int for n near the smallest int.
  const int64_t external = externalSize;
  do {
    const int p = it.getPos();
    const int g = it.getIndex(dim);
    const int64_t diff = static_cast<int64_t>(g) - n;
    const int64_t wrapped = (diff % external + external) % external;
    it.setDimIndex(dim, static_cast<int>(wrapped));
    destinations[p] = it.getPos();
    it.setDimIndex(dim, g);
    // h = -floor(diff / E) steps inside the tile; |h| is at most the tile
    // size plus one for an offset within the slots of dim.
    const int64_t h = (wrapped - diff) / external;
    rotations[p] = static_cast<int>(step * h);
  } while (it.next());
}

TileArray<CTile> CTileTensor::permuteAndRotateTiles(const std::vector<int>& destinations,
                                                    const std::vector<int>& rotations) const
{
  std::vector<std::shared_ptr<CTile>> moved(tiles.size());
  for (size_t p = 0; p < tiles.size(); ++p) {
    auto tile = std::make_shared<CTile>(tiles[p]);
    tile->rotate(rotations[p]);
    moved[destinations[p]] = std::move(tile);
  }
  return TileArray<CTile>(tiles.getExtents(), std::move(moved));
}

void CTileTensor::validateShift(int dim, int n) const
{
  std::string reason;
  if (n < 0)
    reason = "shift-right is not supported.";
  else if (n >= shape.getDim(dim).getOriginalSize())
    reason = "shift-left by an offset larger than the original size of \"dim\" is not supported.";
  if (!reason.empty())
    shape.reportError("shiftAlongDim(dim=" + std::to_string(dim) + ", shift=" +
                          std::to_string(n) + ") failed: " + reason,
                      dim);
}

void CTileTensor::updateShapeAfterShift(int dim, int n, bool isShift)
{
  if (!isShift)
    return;
  const TTDim& d = shape.getDim(dim);
  const int remaining = d.getOriginalSize() - n;
  if (d.isInterleaved() && remaining < d.getExternalSize())
    *this = getSlice(dim, 0, remaining);
  else
    shape.getDim(dim).setOriginalSize(remaining, true);
  // The values shifted in from beyond the end are arbitrary. A dimension of
  // tile size 1 cut to whole tiles has no unused slots to mark.
  shape.getDim(dim).setUnusedSlotsUnknown();
}

// ---- Sums ----

void CTileTensor::sumTilesOverDim(int dim)
{
  SectionTimer timer("CTileTensor::sumTilesOverDim");
  validatePacked();
  int reportDim = -1;
  const std::string refusal = findSumTilesRefusal(shape, dim, reportDim);
  if (!refusal.empty())
    shape.reportError(refusal, reportDim);
  if (shape.getDim(dim).getExternalSize() == 1)
    return;

  TTShape newShape = getTilesSummedShape(shape, dim);
  const std::vector<int> newSizes = newShape.getExternalSizes();
  std::vector<std::shared_ptr<CTile>> summed;
  for (const std::vector<int>& group : getTileGroups(shape.getExternalSizes(), newSizes)) {
    auto tile = std::make_shared<CTile>(tiles[group.front()]);
    for (size_t i = 1; i < group.size(); ++i)
      tile->add(tiles[group[i]]);
    summed.push_back(std::move(tile));
  }
  tiles.assignValues(TileArray<CTile>(newSizes, std::move(summed)));
  shape = std::move(newShape);
}

int CTileTensor::innerSumOverDim(int dim, int n, bool reverse)
{
  const int step = shape.getRotateOffsetOfDim(dim);
  const int window =
      n < 0 ? shape.getDim(dim).getTileSize() : static_cast<int>(MathUtils::roundUpToPowerOf2(n));
  transformTiles([&](CTile& t) { t.innerSum(step, step * window, reverse); });
  return window;
}

void CTileTensor::sumInTilesOverDim(int dim)
{
  SectionTimer timer("CTileTensor::sumInTilesOverDim");
  validatePacked();
  const TTDim& d = checkSumDim(shape, dim,
                               "Currently summing in tiles over first or second dimensions of a "
                               "diagonal shape is not supported");
  if (d.getNumDuplicated() > 1)
    shape.reportError("Sum operator not allowed on a duplicated dimension", dim);
  if (d.getExternalSize() > 1)
    shape.reportError("Dimension has external size larger than one. Sum over tiles first.", dim);
  if (d.getIsComplexPacked())
    shape.reportError(COMPLEX_SUM, dim);

  const bool first = shape.isFirstNonDegenerateTileDim(dim);
  if (d.getTileSize() == 1 || (d.getOriginalSize() == 1 && !first))
    return;
  TTShape newShape(shape);
  TTDim& summed = newShape.getDim(dim);
  summed.setOriginalSize(1, false);
  if (first)
    summed.setNumDuplicated(d.getTileSize()).setAreUnusedSlotsUnknown(false);
  else
    summed.setNumDuplicated(1).setAreUnusedSlotsUnknown(true);
  innerSumOverDim(dim, first ? -1 : d.getOriginalSize(), false);
  shape = std::move(newShape);
}

void CTileTensor::sumOverDim(int dim)
{
  SectionTimer timer("CTileTensor::sumOverDim");
  if (isFirstOrSecondOfDiagonal(shape, dim))
    shape.reportError("Currently summing over first or second dimensions of a diagonal shape is "
                      "not supported");
  validatePacked();
  applyAtomically([dim](CTileTensor& t) {
    t.sumTilesOverDim(dim);
    t.sumInTilesOverDim(dim);
  });
}

void CTileTensor::multiplyAndSum(const CTileTensor& other, int sumDim)
{
  applyMultiplyAndSum(other, sumDim, MULTIPLY_RAW, false);
}

void CTileTensor::multiplyPlainAndSum(const PTileTensor& plain, int sumDim)
{
  applyMultiplyAndSum(plain, sumDim, MULTIPLY_PLAIN_RAW, false);
}

void CTileTensor::applyMultiplyAndSum(const TileTensor& other, int sumDim,
                                      const ElementWise& product, bool callerIsOperand)
{
  commit(getProductSum(other, sumDim, product, callerIsOperand));
}

CTileTensor CTileTensor::getProductSum(const TileTensor& other, int sumDim,
                                       const ElementWise& product, bool callerIsOperand) const
{
  CTileTensor res = getSummedProductTiles(other, sumDim, product, callerIsOperand);
  res.workInPlace([&](CTileTensor& t) {
    // A plaintext product has nothing to relinearize.
    if (&product == &MULTIPLY_RAW)
      t.relinearize();
    t.rescale();
    t.sumInTilesOverDim(sumDim);
  });
  return res;
}

CTileTensor CTileTensor::getSummedProductTiles(const TileTensor& other, int sumDim,
                                               const ElementWise& product,
                                               bool callerIsOperand) const
{
  // The product and the sum keep their timer sections, one entry each, though
  // their tile operations alternate.
  SplitSectionTimer productTimer(product.section);
  SplitSectionTimer sumTimer("CTileTensor::sumTilesOverDim");
  const Combination combination = [&] {
    SplitSectionTimer::Stretch stretch(productTimer);
    return checkCombination(other, product.actionType, callerIsOperand);
  }();
  const TTShape& productShape = combination.shape;
  // Product tile i, made as the product makes it (in a stretch of the product's section).
  auto makeProductTile = [&](int i) {
    int a = 0;
    int b = 0;
    combination.projection.project(i, a, b);
    CTile tile(tiles[a]);
    (tile.*product.op)(other.getTileByFlatIndex(b));
    return tile;
  };
  // The product makes every tile before the sum starts: a product tile that
  // fails is reported before anything the sum does. The tiles not yet made
  // are made (and dropped) in order, and the first failure is thrown.
  auto makeProductTiles = [&](const std::vector<bool>& made) {
    SplitSectionTimer::Stretch stretch(productTimer);
    for (int i = 0; i < combination.count; ++i)
      if (!made[i])
        makeProductTile(i);
  };

  // What the sum checks in the product; when it refuses, the product tiles come first.
  int reportDim = -1;
  const std::string refusal = findSumTilesRefusal(productShape, sumDim, reportDim);
  if (!refusal.empty())
    makeProductTiles(std::vector<bool>(combination.count, false));
  {
    SplitSectionTimer::Stretch stretch(sumTimer);
    if (!refusal.empty())
      productShape.reportError(refusal, reportDim);
  }

  CTileTensor res(*he);
  res.shape = getTilesSummedShape(productShape, sumDim);
  const std::vector<int> sumSizes = res.shape.getExternalSizes();
  const std::vector<std::vector<int>> groups =
      getTileGroups(productShape.getExternalSizes(), sumSizes);
  std::vector<std::shared_ptr<CTile>> sums;
  sums.reserve(groups.size());
  std::vector<bool> made(combination.count, false);
  try {
    auto nextProductTile = [&](int i) {
      SplitSectionTimer::Stretch stretch(productTimer);
      CTile tile = makeProductTile(i);
      made[i] = true;
      return tile;
    };
    for (const std::vector<int>& group : groups) {
      auto sum = std::make_shared<CTile>(nextProductTile(group.front()));
      for (size_t k = 1; k < group.size(); ++k) {
        const CTile tile = nextProductTile(group[k]);
        SplitSectionTimer::Stretch stretch(sumTimer);
        sum->add(tile);
      }
      sums.push_back(std::move(sum));
    }
  } catch (...) {
    makeProductTiles(made);
    throw;
  }
  res.tiles = TileArray<CTile>(sumSizes, std::move(sums));
  res.packed = true;
  return res;
}

CTileTensor CTileTensor::getSumOverDim(int dim) const
{
  return workOnCopy([dim](CTileTensor& t) { t.sumOverDim(dim); });
}

CTileTensor CTileTensor::getSumTilesOverDim(int dim) const
{
  return workOnCopy([dim](CTileTensor& t) { t.sumTilesOverDim(dim); });
}

CTileTensor CTileTensor::getMultiplyAndSum(const CTileTensor& other, int sumDim) const
{
  return getProductSum(other, sumDim, MULTIPLY_RAW, false);
}

CTileTensor CTileTensor::getMultiplyPlainAndSum(const PTileTensor& plain, int sumDim) const
{
  return getProductSum(plain, sumDim, MULTIPLY_PLAIN_RAW, false);
}

void CTileTensor::multiplyAndSumTo(CTileTensor& target, int sumDim) const
{
  target.applyMultiplyAndSum(*this, sumDim, MULTIPLY_RAW, true);
}

} // namespace quorvane
