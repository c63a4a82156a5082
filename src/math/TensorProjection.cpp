/*
 * Maps each flat index of a result tensor to the flat indices of two operands, for element-wise
 * operations with broadcasting or with explicit index tables. Both constructors fill one table per
 * dimension and operand, then init checks every entry against its operand's size and computes
 * column-major strides. project decodes a result index dimension by dimension and sums the table
 * entries times the strides.
 */
#include "math/TensorProjection.h"

#include <numeric>
#include <stdexcept>

namespace quorvane {

namespace {

const char* const MISMATCHING_SIZES = "Internal error: mismatching sizes";
const char* const INCOMPATIBLE =
    "Internal error: projected tensors are incompatible with src tensor";

} // namespace

TensorProjection::TensorProjection(const std::vector<int>& resultDims,
                                   const std::vector<int>& firstDims,
                                   const std::vector<int>& secondDims)
    : resultDims(resultDims), firstDims(firstDims), secondDims(secondDims)
{
  if (resultDims.size() != firstDims.size() || resultDims.size() != secondDims.size())
    throw std::invalid_argument(MISMATCHING_SIZES);
  // An operand of size 1 is broadcast; any other size must be the result's.
  auto indicesOf = [](int operandSize, int resultSize) {
    std::vector<int> res(resultSize, 0);
    if (operandSize != 1)
      std::iota(res.begin(), res.end(), 0);
    return res;
  };
  for (size_t i = 0; i < resultDims.size(); ++i) {
    if ((firstDims[i] != 1 && firstDims[i] != resultDims[i]) ||
        (secondDims[i] != 1 && secondDims[i] != resultDims[i]))
      throw std::invalid_argument(INCOMPATIBLE);
    firstIndices.push_back(indicesOf(firstDims[i], resultDims[i]));
    secondIndices.push_back(indicesOf(secondDims[i], resultDims[i]));
  }
  init();
}

TensorProjection::TensorProjection(const std::vector<int>& firstDims,
                                   const std::vector<int>& secondDims,
                                   std::vector<std::vector<int>> firstIndices,
                                   std::vector<std::vector<int>> secondIndices)
    : firstDims(firstDims), firstIndices(std::move(firstIndices)), secondDims(secondDims),
      secondIndices(std::move(secondIndices))
{
  // The parameters were moved into the members, so the checks read this->firstIndices and
  // this->secondIndices.
  const size_t order = firstDims.size();
  if (secondDims.size() != order || this->firstIndices.size() != order ||
      this->secondIndices.size() != order)
    throw std::invalid_argument(MISMATCHING_SIZES);
  for (size_t i = 0; i < order; ++i) {
    if (this->secondIndices[i].size() != this->firstIndices[i].size())
      throw std::invalid_argument(MISMATCHING_SIZES);
    // Each result size is the length of its table, e.g. a table {2, 0} makes it 2.
    resultDims.push_back(static_cast<int>(this->firstIndices[i].size()));
  }
  init();
}

void TensorProjection::init()
{
  auto inside = [](const std::vector<int>& indices, int size) {
    for (int index : indices)
      if (index < 0 || index >= size)
        return false;
    return true;
  };
  // Strides are column-major with dimension 0 fastest: sizes {3, 1} give {1, 3}.
  int firstStride = 1;
  int secondStride = 1;
  for (size_t i = 0; i < resultDims.size(); ++i) {
    if (!inside(firstIndices[i], firstDims[i]) || !inside(secondIndices[i], secondDims[i]))
      throw std::invalid_argument(INCOMPATIBLE);
    firstStrides.push_back(firstStride);
    secondStrides.push_back(secondStride);
    firstStride *= firstDims[i];
    secondStride *= secondDims[i];
  }
}

void TensorProjection::project(int r, int& first, int& second) const
{
  first = 0;
  second = 0;
  for (size_t i = 0; i < resultDims.size(); ++i) {
    // Example with result {3, 4}, first {3, 1}, second {1, 4}: r = 7 gives c = 1, then c = 2, so
    // first = 1*1 + 0*3 = 1 and second = 0*1 + 2*1 = 2.
    const int c = r % resultDims[i];
    r /= resultDims[i];
    first += firstIndices[i][c] * firstStrides[i];
    second += secondIndices[i][c] * secondStrides[i];
  }
}

bool TensorProjection::isFirstIdentity() const
{
  // Unequal sizes rule it out; otherwise every table must read 0, 1, 2 and so on.
  if (firstDims != resultDims)
    return false;
  for (const std::vector<int>& indices : firstIndices)
    for (size_t c = 0; c < indices.size(); ++c)
      if (indices[c] != static_cast<int>(c))
        return false;
  return true;
}

} // namespace quorvane
