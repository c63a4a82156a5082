/*
 * Exercises TensorIterator, which steps through every index tuple of a list of dimension sizes,
 * keeps a flat position as the sum of index times stride, and tells an optional
 * TensorIteratorTarget each index it changes. A true flag makes dimension 0 the fastest; false
 * makes the last one fastest. Clamping pins a dimension so that only the others move. Two targets
 * forward the driving iterator's indices into a second iterator, dropping broadcast dimensions or
 * adding a fixed offset, and TensorProjection maps each flat result position to flat positions in
 * two operands, from their sizes or from per-dimension index tables. The helpers record target
 * calls, force an invalid iterator, and collect visits with a do/while, because the iterator
 * starts on a valid position and next returns false once it wraps.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "hebase/utils/Assert.h"
#include "math/OffsettingTensorIteratorTarget.h"
#include "math/ProjectingTensorIteratorTarget.h"
#include "math/TensorIterator.h"
#include "math/TensorProjection.h"

using namespace quorvane;

namespace {

using Calls = std::vector<std::pair<int, int>>;

// Records every index change it is told of.
class RecordingTarget : public TensorIteratorTarget
{
public:
  // Each call is logged as (dimension, value) in the order it arrives.
  void setDimIndex(int dim, int value) override { calls.emplace_back(dim, value); }
  Calls calls;
};

class InvalidIterator : public TensorIterator
{
public:
  using TensorIterator::TensorIterator;
  // Always invalid, so next reaches its validity assertion.
  bool isValid() const override { return false; }
};

struct Visit
{
  std::vector<int> indices;
  int pos;
  // Needed so that whole visit lists can be compared with EXPECT_EQ.
  bool operator==(const Visit& o) const { return indices == o.indices && pos == o.pos; }
};

std::vector<Visit> walk(TensorIterator& it)
{
  std::vector<Visit> visits;
  // The starting position is recorded before the first next, which returns false after the last
  // position.
  do {
    visits.push_back({it.getIndices(), it.getPos()});
  } while (it.next());
  return visits;
}

std::string printed(const TensorIterator& it)
{
  std::ostringstream out;
  out << it;
  return out.str();
}

} // namespace

TEST(TensorIterator, VisitOrderAndPositions)
{
  struct Case
  {
    std::vector<int> dims;
    bool firstOrder;
    std::vector<Visit> expected;
  };
  // For {2, 3} with the first dimension fastest, position 1 is (1, 0); with the last fastest it is
  // (0, 1). No dimensions and {1, 1} each give a single position 0.
  const std::vector<Case> cases = {
      {{2, 3},
       true,
       {{{0, 0}, 0}, {{1, 0}, 1}, {{0, 1}, 2}, {{1, 1}, 3}, {{0, 2}, 4}, {{1, 2}, 5}}},
      {{2, 3},
       false,
       {{{0, 0}, 0}, {{0, 1}, 1}, {{0, 2}, 2}, {{1, 0}, 3}, {{1, 1}, 4}, {{1, 2}, 5}}},
      {{2, 1, 3},
       true,
       {{{0, 0, 0}, 0}, {{1, 0, 0}, 1}, {{0, 0, 1}, 2}, {{1, 0, 1}, 3}, {{0, 0, 2}, 4},
        {{1, 0, 2}, 5}}},
      {{2, 1, 3},
       false,
       {{{0, 0, 0}, 0}, {{0, 0, 1}, 1}, {{0, 0, 2}, 2}, {{1, 0, 0}, 3}, {{1, 0, 1}, 4},
        {{1, 0, 2}, 5}}},
      {{}, true, {{{}, 0}}},
      {{1, 1}, false, {{{0, 0}, 0}}},
  };
  for (const Case& c : cases) {
    TensorIterator it(c.dims, c.firstOrder);
    EXPECT_EQ(walk(it), c.expected) << "first order " << c.firstOrder << " order "
                                    << c.dims.size();
    EXPECT_EQ(it.getSize(), static_cast<int>(c.expected.size()));
    // After the last position the iterator is back at its start.
    EXPECT_EQ(it.getPos(), 0);
    EXPECT_EQ(it.getIndices(), std::vector<int>(c.dims.size(), 0));
  }
}

TEST(TensorIterator, PositionsAreStridedSumsAndIncreasing)
{
  for (bool firstOrder : {true, false}) {
    TensorIterator it({3, 2, 4}, firstOrder);
    // Strides are running products of sizes: from the front 1, 3, 3*2 = 6, or from the back 2*4 =
    // 8, 4, 1; the 3 * 2 * 4 = 24 positions come out in increasing order.
    const std::vector<int> expectedStrides =
        firstOrder ? std::vector<int>{1, 3, 6} : std::vector<int>{8, 4, 1};
    EXPECT_EQ(it.getStrides(), expectedStrides);
    int expectedPos = 0;
    do {
      int sum = 0;
      for (int d = 0; d < 3; ++d)
        sum += it.getIndex(d) * expectedStrides[d];
      ASSERT_EQ(it.getPos(), expectedPos);
      ASSERT_EQ(sum, expectedPos);
      ++expectedPos;
    } while (it.next());
    EXPECT_EQ(expectedPos, 24);
  }
}

TEST(TensorIterator, ClampedDimensionStaysWhileOthersMove)
{
  TensorIterator it({2, 3}, true);
  // Clamping dimension 1 to 2 moves the position to 2 * 2 = 4, and only dimension 0 moves
  // afterwards, giving positions 4 and 5.
  it.clamp(1, 2);
  EXPECT_EQ(it.getPos(), 4);
  std::vector<int> positions;
  do {
    positions.push_back(it.getPos());
  } while (it.next());
  EXPECT_EQ(positions, (std::vector<int>{4, 5}));
  EXPECT_EQ(it.getPos(), 4);
  EXPECT_EQ(it.getIndices(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(it.isClamped(1));
  EXPECT_FALSE(it.isClamped(0));
}

TEST(TensorIterator, AllDimensionsClampedOrTrivialStopAtOnce)
{
  TensorIterator it({2, 1}, false);
  // Dimension 1 has size 1 and dimension 0 is clamped, so next has nothing to move and returns
  // false at position 1 * 1 = 1.
  it.clamp(0, 1);
  EXPECT_FALSE(it.next());
  EXPECT_EQ(it.getPos(), 1);
}

TEST(TensorIterator, ClampTwice)
{
  TensorIterator it({2, 3}, true);
  it.clamp(1, 2);
  // Clamping again to the same value is accepted; a different value throws and leaves the position
  // at 4.
  EXPECT_NO_THROW(it.clamp(1, 2));
  try {
    it.clamp(1, 1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Can't clamp dim 1 to 1, it is already clamped to a different value 2");
  }
  EXPECT_EQ(it.getPos(), 4);
}

TEST(TensorIterator, ClampOutsideOrderIsOutOfRange)
{
  // 2 and 7 lie past the last dimension and -1 before the first; each throws out_of_range and
  // leaves the position at 0.
  for (int dim : {2, 7, -1}) {
    TensorIterator it({2, 3}, true);
    EXPECT_THROW(it.clamp(dim, 0), std::out_of_range) << dim;
    EXPECT_EQ(it.getPos(), 0);
  }
}

TEST(TensorIterator, SettingClampedDimension)
{
  TensorIterator it({2, 3}, true);
  it.clamp(1, 2);
  // Setting a clamped dimension to its clamped value is accepted, any other value throws;
  // dimension 0 at 1 then gives 1 + 2 * 2 = 5.
  EXPECT_NO_THROW(it.setDimIndex(1, 2));
  try {
    it.setDimIndex(1, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot set value to clamped dim 1");
  }
  it.setDimIndex(0, 1);
  EXPECT_EQ(it.getPos(), 5);
}

TEST(TensorIterator, SetDimIndexTellsTargetOnlyOfChanges)
{
  TensorIterator it({2, 3}, false);
  RecordingTarget target;
  it.setTarget(&target);
  // setTarget already reported every current index, so the log is cleared before the calls under
  // test.
  target.calls.clear();
  // Setting an index to the value it already has tells the target nothing.
  it.setDimIndex(1, 0);
  EXPECT_TRUE(target.calls.empty());
  it.setDimIndex(1, 2);
  it.setDimIndex(0, 1);
  EXPECT_EQ(target.calls, (Calls{{1, 2}, {0, 1}}));
  // With the last dimension fastest the strides are 3 and 1, so (1, 2) is 3 + 2 = 5.
  EXPECT_EQ(it.getPos(), 5);
}

TEST(TensorIterator, SetTargetTellsEveryCurrentIndex)
{
  TensorIterator it({2, 3, 4}, true);
  it.setDimIndex(1, 2);
  RecordingTarget target;
  it.setTarget(&target);
  // Every dimension is reported in dimension order, including those still at 0.
  EXPECT_EQ(target.calls, (Calls{{0, 0}, {1, 2}, {2, 0}}));
}

TEST(TensorIterator, NullTargetDetaches)
{
  TensorIterator it({2, 2}, true);
  RecordingTarget target;
  it.setTarget(&target);
  it.setTarget(nullptr);
  target.calls.clear();
  while (it.next()) {
  }
  EXPECT_TRUE(target.calls.empty());
}

TEST(TensorIterator, NextTellsTargetOfStepsAndCarries)
{
  TensorIterator it({2, 2}, true);
  RecordingTarget target;
  it.setTarget(&target);
  target.calls.clear();
  while (it.next()) {
  }
  // The first next reports (0,1); the second wraps dimension 0 to 0 and carries into dimension 1,
  // giving (0,0), (1,1); the final next that returns false still reports the reset to (0,0),
  // (1,0).
  EXPECT_EQ(target.calls, (Calls{{0, 1}, {0, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
}

TEST(TensorIterator, NextInDim)
{
  TensorIterator it({3, 1}, true);
  // Dimension 1 has size 1 and cannot advance; dimension 0 advances twice, and a third step wraps
  // it to 0 and returns false.
  EXPECT_FALSE(it.nextInDim(1));
  EXPECT_TRUE(it.nextInDim(0));
  EXPECT_TRUE(it.nextInDim(0));
  EXPECT_EQ(it.getPos(), 2);
  EXPECT_FALSE(it.nextInDim(0));
  EXPECT_EQ(it.getPos(), 0);
  EXPECT_EQ(it.getIndex(0), 0);
}

TEST(TensorIterator, SetFlatIndexTellsTargetEveryDimension)
{
  struct Case
  {
    bool firstOrder;
    int flat;
    std::vector<int> indices;
    Calls calls;
  };
  // Flat 5 with dimension 0 fastest is (5 % 2, 5 / 2) = (1, 2); with the last fastest it is (5 /
  // 3, 5 % 3) = (1, 2), reported from the last dimension first. Unchanged indices are reported
  // too.
  const std::vector<Case> cases = {
      {true, 5, {1, 2}, {{0, 1}, {1, 2}}},
      {true, 2, {0, 1}, {{0, 0}, {1, 1}}},
      {false, 5, {1, 2}, {{1, 2}, {0, 1}}},
      {false, 1, {0, 1}, {{1, 1}, {0, 0}}},
  };
  for (const Case& c : cases) {
    TensorIterator it({2, 3}, c.firstOrder);
    RecordingTarget target;
    it.setTarget(&target);
    target.calls.clear();
    it.setFlatIndex(c.flat);
    EXPECT_EQ(it.getIndices(), c.indices);
    EXPECT_EQ(it.getPos(), c.flat);
    EXPECT_EQ(target.calls, c.calls);
  }
}

TEST(TensorIterator, SetFlatIndexRefusedWhenClamped)
{
  TensorIterator it({2, 3}, true);
  it.clamp(0, 0);
  try {
    // A flat index could not respect the clamped dimension, so it is refused.
    it.setFlatIndex(1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Setting flat index to a clamped iterator not supported");
  }
}

TEST(TensorIterator, ResetClearsClampsAndIndices)
{
  TensorIterator it({2, 3}, true);
  RecordingTarget target;
  it.setTarget(&target);
  it.clamp(1, 2);
  it.setDimIndex(0, 1);
  target.calls.clear();
  // reset drops every clamp and reports each dimension back at 0; afterwards setFlatIndex works
  // again and the printout has no clamp line.
  it.reset();
  EXPECT_EQ(it.getPos(), 0);
  EXPECT_FALSE(it.isClamped(1));
  EXPECT_EQ(target.calls, (Calls{{0, 0}, {1, 0}}));
  EXPECT_NO_THROW(it.setFlatIndex(3));
  EXPECT_EQ(printed(it).find("Clamped"), std::string::npos);
}

TEST(TensorIterator, NextAssertsValidity)
{
  InvalidIterator it({2}, true);
  try {
    it.next();
    FAIL();
  } catch (const assert_error& e) {
    const std::string message = e.what();
    // The assertion message names the source file and the function, then the failed condition.
    EXPECT_NE(message.find("math/TensorIterator.cpp:"), std::string::npos) << message;
    EXPECT_NE(message.find(": next: Assertion failed: isValid()"), std::string::npos) << message;
  }
}

TEST(TensorIterator, DebugPrint)
{
  TensorIterator it({2, 3}, true);
  it.next();
  EXPECT_EQ(printed(it), "TensorIterator for [2, 3]\n\tCurrent indices: [1, 0]\n\tPos: 1");
  it.clamp(1, 2);
  // The clamp line lists one flag per dimension in dimension order.
  EXPECT_EQ(printed(it),
            "TensorIterator for [2, 3]\n\tCurrent indices: [1, 2]\n\tPos: 5\n\tClamped: false true");
}

TEST(TensorIteratorTarget, ProjectingTargetLeavesBroadcastDimensionsAtZero)
{
  TensorIterator driver({3, 4}, true);
  // Dimension 0 of the driven iterator has size 1, so it stays at 0 while dimension 1 follows the
  // driver; each driven position repeats for the 3 values of the driver's dimension 0.
  TensorIterator driven({1, 4}, true);
  ProjectingTensorIteratorTarget projecting(driven);
  driver.setTarget(&projecting);
  std::vector<int> drivenPositions;
  do {
    ASSERT_EQ(driven.getIndex(1), driver.getIndex(1));
    ASSERT_EQ(driven.getIndex(0), 0);
    drivenPositions.push_back(driven.getPos());
  } while (driver.next());
  EXPECT_EQ(drivenPositions, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

TEST(TensorIteratorTarget, OffsettingTargetShiftsOneDimension)
{
  TensorIterator driver({2, 3}, true);
  TensorIterator wrapped({5, 3}, true);
  // Dimension 0 of the wrapped iterator gets 2 added to every index it receives; setTarget alone
  // already moves it to (2, 0).
  OffsettingTensorIteratorTarget offsetting(wrapped, 0, 2);
  driver.setTarget(&offsetting);
  EXPECT_EQ(wrapped.getIndices(), (std::vector<int>{2, 0}));
  driver.setDimIndex(0, 1);
  EXPECT_EQ(wrapped.getIndices(), (std::vector<int>{3, 0}));
  driver.setDimIndex(1, 2);
  EXPECT_EQ(wrapped.getIndices(), (std::vector<int>{3, 2}));
  // The wrapped strides are 1 and 5, so (3, 2) is at 3 + 2 * 5 = 13.
  EXPECT_EQ(wrapped.getPos(), 3 + 2 * 5);
}

TEST(TensorIteratorTarget, OffsettingTargetWalksASlice)
{
  // Rows 1..2 of a 4x3 row-major array.
  TensorIterator slice({2, 3}, false);
  TensorIterator whole({4, 3}, false);
  // Adding 1 to the row makes the slice start at row 1; with strides 3 and 1 its first position is
  // 3.
  OffsettingTensorIteratorTarget offsetting(whole, 0, 1);
  slice.setTarget(&offsetting);
  std::vector<int> positions;
  do {
    positions.push_back(whole.getPos());
  } while (slice.next());
  EXPECT_EQ(positions, (std::vector<int>{3, 4, 5, 6, 7, 8}));
}

TEST(TensorProjection, ProjectsBroadcastOperands)
{
  // Result position 7 is (3, 1); the first operand has size 1 in dimension 1, so it reads (3, 0)
  // at position 3, and the second reads (0, 1) at position 1.
  TensorProjection projection({4, 3}, {4, 1}, {1, 3});
  int first = -1, second = -1;
  projection.project(7, first, second);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 1);
  for (int r = 0; r < 12; ++r) {
    projection.project(r, first, second);
    EXPECT_EQ(first, r % 4) << r;
    EXPECT_EQ(second, r / 4) << r;
  }
}

TEST(TensorProjection, FullSizedOperandsFollowTheResult)
{
  TensorProjection projection({2, 3, 2}, {2, 3, 2}, {1, 3, 1});
  for (int r = 0; r < 12; ++r) {
    int first = -1, second = -1;
    projection.project(r, first, second);
    EXPECT_EQ(first, r);
    // The second operand keeps only the middle index, which is (r / 2) % 3.
    EXPECT_EQ(second, (r / 2) % 3);
  }
}

TEST(TensorProjection, Refusals)
{
  struct Case
  {
    std::vector<int> result, first, second;
    const char* message;
  };
  // Operands of another order are "mismatching sizes"; a size that is neither 1 nor the result's
  // size is incompatible.
  const std::vector<Case> cases = {
      {{4, 3}, {4}, {1, 3}, "Internal error: mismatching sizes"},
      {{4, 3}, {4, 3}, {3}, "Internal error: mismatching sizes"},
      {{4, 3}, {2, 3}, {1, 3}, "Internal error: projected tensors are incompatible with src tensor"},
      {{4, 3}, {4, 3}, {4, 6}, "Internal error: projected tensors are incompatible with src tensor"},
  };
  for (const Case& c : cases) {
    try {
      TensorProjection projection(c.result, c.first, c.second);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TensorProjection, TablesGiveEachOperandsIndices)
{
  // Result 3 x 2; along dimension 0 the first operand (size 2) reads 0, 0, 1
  // and the second (size 4) 0, 3, 2; along dimension 1 the first (size 1)
  // reads 0, the second (size 2) 1, 0.
  TensorProjection projection({2, 1}, {4, 2}, {{0, 0, 1}, {0, 0}}, {{0, 3, 2}, {1, 0}});
  // Position 1 is result (1, 0): the first operand reads table entries 0 and 0, giving 0; the
  // second reads 3 and 1, giving 3 + 1 * 4 = 7.
  const std::vector<std::pair<int, int>> expected = {{0, 4}, {0, 7}, {1, 6},
                                                     {0, 0}, {0, 3}, {1, 2}};
  for (int r = 0; r < 6; ++r) {
    int first = -1, second = -1;
    projection.project(r, first, second);
    EXPECT_EQ(std::make_pair(first, second), expected[r]) << r;
  }
  EXPECT_FALSE(projection.isFirstIdentity());
  // These tables map each result index to itself over sizes 3 and 2, so the first operand is the
  // identity.
  EXPECT_TRUE(TensorProjection({3, 2}, {3, 1}, {{0, 1, 2}, {0, 1}}, {{0, 0, 0}, {0, 0}})
                  .isFirstIdentity());
  // Sizes alone: the first operand follows the result unless it has size 1.
  EXPECT_TRUE(TensorProjection({4, 3}, {4, 3}, {1, 3}).isFirstIdentity());
  EXPECT_FALSE(TensorProjection({4, 3}, {4, 1}, {4, 3}).isFirstIdentity());
}

TEST(TensorProjection, TableRefusals)
{
  const char* const INCOMPATIBLE =
      "Internal error: projected tensors are incompatible with src tensor";
  struct Case
  {
    std::vector<int> first, second;
    std::vector<std::vector<int>> firstIndices, secondIndices;
    const char* message;
  };
  // The refusals are an order that differs between sizes and tables, tables of different lengths
  // in one dimension, and an index outside [0, size), here 2 or -1.
  const std::vector<Case> cases = {
      {{2}, {2, 1}, {{0, 1}}, {{0, 1}}, "Internal error: mismatching sizes"},
      {{2}, {2}, {{0, 1}, {0}}, {{0, 1}}, "Internal error: mismatching sizes"},
      {{2}, {2}, {{0, 1}}, {{0}}, "Internal error: mismatching sizes"},
      {{2}, {2}, {{0, 2}}, {{0, 1}}, INCOMPATIBLE},
      {{2}, {2}, {{0, 1}}, {{-1, 1}}, INCOMPATIBLE},
  };
  for (const Case& c : cases) {
    try {
      TensorProjection projection(c.first, c.second, c.firstIndices, c.secondIndices);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
