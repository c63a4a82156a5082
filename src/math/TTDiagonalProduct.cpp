// The matrix-vector product of a diagonalized matrix tile tensor.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "math/CTileTensor.h"
#include "math/ProjectingTensorIteratorTarget.h"
#include "math/TTDiagUtils.h"
#include "math/TensorIterator.h"

namespace quorvane {

namespace {

const std::string PREFIX =
    "Attempting to perform matrix-vector multiplication using diagonal packing: ";

} // namespace

// Checks both operands against the shape this object was built for, then builds the product one
// diagonal at a time. For each vector tile and each of the tilesInBlock diagonals, the tile is
// rotated, multiplied raw with every matching matrix tile, and summed into the result tile that
// the result iterator points to. The sums are then relinearized and rescaled once, and slots are
// summed over dimension 0 inside each tile.
void TTDiagUtils::multiplyMatrixVector(CTileTensor& result, const TileTensor& matrix,
                                       const CTileTensor& vector) const
{
  matrix.validatePacked();
  vector.validatePacked();
  const TTShape& ms = matrix.getShape();
  const TTShape& vs = vector.getShape();
  if (ms != shape)
    throw std::runtime_error("Internal error: TTDiagUtils should be initalized with the matrix's "
                             "shape. It was initialized with shape " +
                             shape.toString() + " and the matrix has shape " + ms.toString());
  vector.checkSameContext(matrix);
  if (vs.isDiagonalized())
    vs.reportError(PREFIX + "Vector is expected to be not diagonalized");
  // Matrix dimensions 0 and 1 form the diagonalized pair, so vector dimension d matches matrix
  // dimension d + 1 for d >= 1; a 3-dimensional matrix takes a 2-dimensional vector.
  const int vectorOrder = ms.getNumDims() - 1;
  if (vs.getNumDims() != vectorOrder)
    vs.reportError(PREFIX +
                   "Vector's shape is expected to have one less dimensions than the matrix. "
                   "Expecting " +
                   std::to_string(vectorOrder) + " dims.");
  const TTDim& rows = vs.getDim(0);
  if (rows.getTileSize() != blockSize0)
    vs.reportError(PREFIX +
                   "Tile size of vector's first dimension is expected to be matrix "
                   "tileSize[0]*tileSize[1], " +
                   std::to_string(blockSize0));
  const int numRows = ms.getDim(0).getOriginalSize();
  if (rows.getOriginalSize() != numRows)
    vs.reportError(PREFIX +
                   "Original size vector's first dimension is expected to match matrice's first "
                   "dimension original size: " +
                   std::to_string(numRows));
  // The rotations below assume the rows lie contiguously, one per slot.
  if (rows.getIsComplexPacked() || (rows.isInterleaved() && rows.getExternalSize() > 1))
    vs.reportError(PREFIX + "Vector's first dimension must not be complex packed or interleaved "
                            "over several tiles");
  // Unused rows meet zeros of the other operand only when one of them is known.
  if (rows.getAreUnusedSlotsUnknown() && ms.getDim(0).getAreUnusedSlotsUnknown())
    vs.reportError(PREFIX + "Vector's first dimension must not have unknown unused slots when "
                            "the matrix's first dimension has them");
  // Every remaining dimension must allow a product, so the result dimensions below can be adjusted
  // as for a multiplication.
  ms.getSubShape(2, ms.getNumDims())
      .assertCompatible(vs.getSubShape(1, vectorOrder), MULTIPLICATIVE_ACTION_TYPE,
                        "Dimension 2..end of matrix vs. dimensions 1..end of vector");

  // Dimension 0 is summed within its tiles and spans them whole: its unknown
  // flag goes before diagonalization does, which would leave the flag no
  // unused slots to describe.
  TTShape resShape(ms);
  resShape.getDim(0).setAreUnusedSlotsUnknown(false);
  resShape.setDiagonalized(false);
  // With false, the external size is recomputed as the minimal one for tileSize0 values rather
  // than kept from the matrix.
  resShape.getDim(0).setOriginalSize(tileSize0, false);
  for (int d = 1; d < vectorOrder; ++d)
    resShape.getDim(d + 1).applyCompatibilityAdjustments(vs.getDim(d), MULTIPLICATIVE_ACTION_TYPE);

  const HeContext& he = vector.getHeContext();
  CTileTensor res(he, resShape);
  // One mutex per result tile, so parallel accumulation only blocks writers of the same tile; the
  // vector is sized once because mutexes cannot be moved.
  std::vector<std::mutex> locks(resShape.getNumUsedTiles());
  // Diagonal o needs the vector shifted by o positions of its first dimension, so the rotation is
  // o times this offset.
  const int step = vs.getRotateOffsetOfDim(0);
  const std::vector<int> vectorSizes = vs.getExternalSizes();
  const std::vector<int> resSizes = resShape.getExternalSizes();
  const int numVectorTiles = vs.getNumUsedTiles();
  for (int v = 0; v < numVectorTiles; ++v) {
    for (int o = 0; o < tilesInBlock; ++o) {
      // Diagonal o meets the vector tile rotated by o steps.
      CTile x(vector.getTile(v));
      if (o > 0)
        x.rotate(o * step);
      TensorIterator vecIt(vectorSizes, true);
      vecIt.setFlatIndex(v);
      TensorIterator matIt(ms.getExternalSizes(), true);
      TensorIterator resIt(resSizes, true);
      ProjectingTensorIteratorTarget projection(matIt);
      resIt.setTarget(&projection);
      // Where both sides have several tiles, the result sweeps only the tile matching this vector
      // tile; a single-tile vector dimension is combined with every result tile.
      for (int d = 1; d < vectorOrder; ++d)
        if (vectorSizes[d] > 1 && resSizes[d + 1] > 1)
          resIt.clamp(d + 1, vecIt.getIndex(d));
      // The diagonals of a block are consecutive matrix tiles: with tilesInBlock 4, vector row
      // index 2 and o 1, the offset is 9, added to the projected position.
      const int firstMatrixTile = o + tilesInBlock * vecIt.getIndex(0);
      do {
        CTile p(x);
        p.multiplyTileRaw(matrix.getTileByFlatIndex(matIt.getPos() + firstMatrixTile));
        std::lock_guard<std::mutex> lock(locks.at(resIt.getPos()));
        CTile& target = res.tiles[resIt.getPos()];
        // Tiles start empty, so the first product is moved in and later ones are added.
        if (target.isEmpty())
          target = std::move(p);
        else
          target.add(p);
      } while (resIt.next());
    }
  }
  // Marked packed before the in-place steps, which work on a packed tensor.
  res.packed = true;
  // res is this call's own until it is moved out.
  res.workInPlace([](CTileTensor& t) {
    // The products were raw, so relinearization and rescaling happen once on each sum rather than
    // per product.
    t.relinearizeAndRescale();
    t.sumInTilesOverDim(0);
  });
  // result is replaced only here, so a throw earlier leaves it untouched.
  result = std::move(res);
}

} // namespace quorvane
