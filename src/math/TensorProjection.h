#ifndef QUORVANE_MATH_TENSORPROJECTION_H
#define QUORVANE_MATH_TENSORPROJECTION_H

#include <vector>

namespace quorvane {

/// Maps a flat index of a result onto the flat indices of two operands. Along
/// each dimension an operand's index is read from a table of the result's
/// indices: the result's own index, or 0 where the operand has size 1
/// (broadcast), unless the tables are given. Dimension 0 is fastest.
class TensorProjection
{
public:
  /// Refuses vectors of different lengths and operand sizes that are neither 1
  /// nor the result's.
  TensorProjection(const std::vector<int>& resultDims, const std::vector<int>& firstDims,
                   const std::vector<int>& secondDims);

  /// Along dimension i, result index c maps to firstIndices[i][c] in the first
  /// operand (of sizes firstDims) and to secondIndices[i][c] in the second (of
  /// sizes secondDims); the result's sizes are the lengths of the tables.
  /// Refuses table counts other than the operands' orders and indices outside
  /// the operands.
  TensorProjection(const std::vector<int>& firstDims, const std::vector<int>& secondDims,
                   std::vector<std::vector<int>> firstIndices,
                   std::vector<std::vector<int>> secondIndices);

  /// The operands' flat indices of result index resultIndex (below the result's size).
  void project(int resultIndex, int& first, int& second) const;

  /// Whether every result index maps to the same index of the first operand.
  bool isFirstIdentity() const;

private:
  /// Checks the tables against the operands and computes the strides.
  void init();

  std::vector<int> resultDims;
  std::vector<int> firstDims;
  std::vector<int> firstStrides;
  std::vector<std::vector<int>> firstIndices;
  std::vector<int> secondDims;
  std::vector<int> secondStrides;
  std::vector<std::vector<int>> secondIndices;
};

} // namespace quorvane

#endif
