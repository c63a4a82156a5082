/*
 * Applies non-linear functions to encrypted tile tensors: comparison, sign, inverse, polynomials,
 * powers and sigmoid approximations. It runs a per-tile FunctionEvaluator over the tiles of a copy
 * and then moves the copy into the argument, so the argument changes only after all tiles are
 * done. Entry points check packing and context through checkTensor, and refuse complex packing
 * where needed, before tile work. Results whose unused slots no longer hold zero are marked
 * unknown through setUnusedSlotsUnknown. The polynomial paths instead evaluate without the free
 * coefficient and add it afterwards, either by addScalar or by a mask over the used slots.
 */
#include "math/TTFunctionEvaluator.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/utils/SectionTimer.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/PTileTensor.h"
#include "math/SigmoidCoefficients.h"
#include "math/TTEncoder.h"

namespace quorvane {

namespace {

/// A free coefficient further than this from zero is added to the used slots
/// after the per-tile evaluation instead of inside it.
const double FREE_COEFFICIENT_THRESHOLD = 1e-10;

/// Refusals of the operations whose tile products would mix the two values of
/// a complex-packed slot.
const std::string POLYNOMIAL_COMPLEX_PACKED =
    "Polynomial evaluation is currently not supported for complex-packed dimensions";
const std::string POWER_COMPLEX_PACKED =
    "Raising to a power is currently not supported for complex-packed dimensions";
const std::string SIGN_COMPLEX_PACKED =
    "Sign is currently not supported for complex-packed dimensions";
const std::string INVERSE_COMPLEX_PACKED =
    "Inverse is currently not supported for complex-packed dimensions";

} // namespace

TTFunctionEvaluator::TTFunctionEvaluator(const HeContext& he) : he(&he), fe(he) {}

void TTFunctionEvaluator::checkTensor(const CTileTensor& src) const
{
  // The tensor must be packed and belong to this evaluator's context.
  src.validatePacked();
  if (src.getContextId() != he->getContextId())
    throw std::invalid_argument(
        "TTFunctionEvaluator: the given tile tensor belongs to another HE context");
}

void TTFunctionEvaluator::checkCoefficient(const CTile& coef) const
{
  if (coef.getContextId() != he->getContextId())
    throw std::invalid_argument(
        "TTFunctionEvaluator: a coefficient tile belongs to another HE context");
}

template <typename F>
CTileTensor TTFunctionEvaluator::mapTiles(const CTileTensor& src, F f)
{
  // Works on a copy whose shape is unchanged from src; callers adjust the shape afterwards when
  // the function changes what unused slots hold.
  CTileTensor res(src);
  for (size_t i = 0; i < res.tiles.size(); ++i)
    f(res.tiles[i]);
  return res;
}

void TTFunctionEvaluator::setUnusedSlotsUnknown(CTileTensor& t)
{
  // Used after functions that can map the zeros of unused slots to other values.
  t.shape.setAllUnusedSlotsUnknown();
}

// ---- Sign, comparison and inverse ----

CTileTensor TTFunctionEvaluator::compare(const CTileTensor& a, const TileTensor& b, int gRep,
                                         int fRep, double maxDiff) const
{
  SectionTimer timer("TTFunctionEvaluator::compare");
  checkTensor(a);
  // The operands and their shapes are checked by binaryOperation before the
  // first tile, the repetitions and the bound at the first tile: a copy of a
  // is changed, never a.
  CTileTensor res(a);
  res.binaryOperation(b, OTHER_ACTION_TYPE, nullptr, [&](CTile& tile, const Tile& other) {
    // Runs inside the per-tile callback, so it is repeated for every tile; a tensor with no tiles
    // never reaches it.
    FunctionEvaluator::validateCompareArguments(gRep, fRep, maxDiff);
    fe.applyCompare(tile, other, gRep, fRep, maxDiff);
  });
  // Comparison results in unused slots are not kept at zero.
  setUnusedSlotsUnknown(res);
  return res;
}

void TTFunctionEvaluator::signInPlace(CTileTensor& src, int gRep, int fRep, double maxAbsVal,
                                      bool binaryRes) const
{
  SectionTimer timer("TTFunctionEvaluator::signInPlace");
  checkTensor(src);
  src.getShape().refuseComplexPacking(SIGN_COMPLEX_PACKED);
  // Checked before any tile is touched, so a bad argument leaves src unchanged.
  FunctionEvaluator::validateSignArguments(gRep, fRep, maxAbsVal);
  CTileTensor res =
      mapTiles(src, [&](CTile& tile) { fe.applySign(tile, gRep, fRep, maxAbsVal, binaryRes); });
  setUnusedSlotsUnknown(res);
  src = std::move(res);
}

void TTFunctionEvaluator::inverse(CTileTensor& src, double lowerBound, double upperBound,
                                  int bitResolution) const
{
  SectionTimer timer("TTFunctionEvaluator::inverse");
  checkTensor(src);
  src.getShape().refuseComplexPacking(INVERSE_COMPLEX_PACKED);
  FunctionEvaluator::validateInverseArguments(lowerBound, upperBound, bitResolution);
  CTileTensor res = mapTiles(
      src, [&](CTile& tile) { fe.applyInverse(tile, lowerBound, upperBound, bitResolution); });
  setUnusedSlotsUnknown(res);
  src = std::move(res);
}

// ---- Polynomials and powers ----

void TTFunctionEvaluator::polyEvalInPlace(CTileTensor& src, const std::vector<double>& coefs,
                                          EvalType type) const
{
  SectionTimer timer("TTFunctionEvaluator::polyEvalInPlace(CTileTensor, vector<double>, EvalType)");
  checkTensor(src);
  src.getShape().refuseComplexPacking(POLYNOMIAL_COMPLEX_PACKED);
  if (coefs.empty())
    throw std::invalid_argument(
        "TTFunctionEvaluator::polyEvalInPlace - the coefficient list is empty.");
  // The evaluation type must lie in the enumeration's range from PATERSONSTOCKMAYER to
  // NUMERICAL_STABILITY.
  if (type < PATERSONSTOCKMAYER || type > NUMERICAL_STABILITY)
    throw std::runtime_error("Evaluation type not supported");
  // Without a free coefficient the zeros of the unused slots stay zeros.
  std::vector<double> c(coefs);
  const double c0 = c[0];
  // A coefficient within 1e-10 of zero is left in place. For coefs {0.5, 1, 0.25}, c becomes {0,
  // 1, 0.25}, each tile computes x + 0.25x², and 0.5 is added afterwards by addScalar.
  const bool takeFreeCoefficient = !MathUtils::isEqual(c0, 0, FREE_COEFFICIENT_THRESHOLD);
  if (takeFreeCoefficient)
    c[0] = 0;
  if (type == EFFICIENT_POWERS || type == MIN_DEPTH)
    FunctionEvaluator::getPolynomialDegree(c);
  CTileTensor res = mapTiles(src, [&](CTile& tile) { fe.polyEvalInPlace(tile, c, type); });
  if (takeFreeCoefficient)
    res.addScalar(c0, true);
  src = std::move(res);
}

void TTFunctionEvaluator::polyEvalInPlace(CTileTensor& src, const std::vector<CTile>& coefs,
                                          bool normalized) const
{
  SectionTimer timer("TTFunctionEvaluator::polyEvalInPlace(CTileTensor, vector<CTile>, bool)");
  checkTensor(src);
  src.getShape().refuseComplexPacking(POLYNOMIAL_COMPLEX_PACKED);
  if (coefs.empty())
    throw std::invalid_argument(
        "TTFunctionEvaluator::polyEvalInPlace - the coefficient list is empty.");
  for (const CTile& coef : coefs)
    checkCoefficient(coef);
  // A single coefficient that is not normalized is the constant polynomial.
  const bool constant = coefs.size() == 1 && !normalized;
  // A single coefficient needs no per-tile evaluation, so src is only copied. Otherwise each tile
  // is evaluated through the per-tile polynomial routine.
  CTileTensor res = coefs.size() == 1 ? CTileTensor(src) : mapTiles(src, [&](CTile& tile) {
    fe.polyEvalInPlace(tile, coefs, normalized, true);
  });
  // The free coefficient, masked to the used slots of every tile.
  PTileTensor mask = res.getPlainScalarMask(1.0);
  for (size_t i = 0; i < res.tiles.size(); ++i) {
    // Each tile gets its own copy of the first coefficient, multiplied by that tile's mask so that
    // it reaches only used slots.
    CTile freeTerm(coefs[0]);
    freeTerm.multiplyPlain(mask.getTile(static_cast<int>(i)));
    if (constant)
      res.tiles[i] = std::move(freeTerm);
    else
      res.tiles[i].add(freeTerm);
  }
  // A constant result is exactly the masked coefficient, with zeros in every unused slot, so no
  // slot stays unknown.
  if (constant)
    res.shape.clearUnknowns();
  src = std::move(res);
}

void TTFunctionEvaluator::powInPlace(CTileTensor& src, int degree) const
{
  SectionTimer timer("TTFunctionEvaluator::powInPlace");
  checkTensor(src);
  if (degree < 0)
    throw std::runtime_error("degree must be >= 0");
  // Degree 1 is the identity and returns without copying.
  if (degree == 1)
    return;
  if (degree == 0) {
    // Ones in the used slots only, so the shape's zeros stay true (both values
    // of a complex-packed slot included).
    CTileTensor res(*he);
    // The result is the encryption of the used-slot mask; src's values are discarded.
    TTEncoder(*he).encrypt(res, src.getPlainScalarMask(1.0));
    src = std::move(res);
    return;
  }
  // Only degrees of 2 and above are refused for complex packing; degrees 0 and 1 return above.
  src.getShape().refuseComplexPacking(POWER_COMPLEX_PACKED);
  src = mapTiles(src, [&](CTile& tile) { fe.raiseToPower(tile, degree); });
}

// ---- Sigmoids ----

void TTFunctionEvaluator::sigmoid3InPlace(CTileTensor& src) const
{
  SectionTimer timer("TTFunctionEvaluator::sigmoid3InPlace");
  checkTensor(src);
  const std::vector<double>& c = SIGMOID_ORDER3_COEFS;
  CTileTensor y(src);
  // Bootstraps the copy when automatic bootstrapping is on and fewer than two chain levels remain
  // above the bootstrapping minimum, since the evaluation below multiplies ciphertexts twice in
  // sequence.
  if (he->getAutomaticBootstrapping() &&
      y.getChainIndex() - he->getMinChainIndexForBootstrapping() < 2)
    y.bootstrap();
  y.multiplyScalar(SIGMOID_ORDER3_INPUT_SCALE);
  // y2 is taken before y is scaled by c[1], because the next steps change y in place. The result
  // is c[3]·y³ + c[1]·y + c[0] on the scaled input.
  CTileTensor y2 = y.getSquare();
  CTileTensor res = y.getMultiplyScalar(c[3]);
  res.multiply(y2);
  y.multiplyScalar(c[1]);
  res.add(y);
  res.addScalar(c[0], true);
  src = std::move(res);
}

void TTFunctionEvaluator::sigmoid7InPlace(CTileTensor& src) const
{
  SectionTimer timer("TTFunctionEvaluator::sigmoid7InPlace");
  checkTensor(src);
  CTileTensor y = src.getMultiplyScalar(SIGMOID_ORDER7_INPUT_SCALE);
  // Delegates to polyEvalInPlace, so its checks and its free-coefficient handling apply here too.
  polyEvalInPlace(y, SIGMOID_ORDER7_COEFS, MIN_DEPTH);
  src = std::move(y);
}

void TTFunctionEvaluator::sigmoid9InPlace(CTileTensor& src) const
{
  SectionTimer timer("TTFunctionEvaluator::sigmoid9InPlace");
  checkTensor(src);
  CTileTensor y = src.getMultiplyScalar(SIGMOID_ORDER9_INPUT_SCALE);
  polyEvalInPlace(y, SIGMOID_ORDER9_COEFS, MIN_DEPTH);
  src = std::move(y);
}

} // namespace quorvane
