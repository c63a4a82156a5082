// Slicing, flattening and duplication of CTileTensor, compared with the clear values.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"

using namespace quorvane;
using qvtest::decrypted;
using qvtest::encrypted;
using qvtest::interleavedDim;
using qvtest::maxDiff;
using qvtest::quietMessageOf;
using qvtest::randomTensor;
using qvtest::shapeOf;
using qvtest::tensorOf;
using qvtest::valueAt;

namespace {

// The values start to start + depth - 1 along dim.
DoubleTensor sliceRef(const DoubleTensor& in, int dim, int start, int depth)
{
  // Builds the clear reference for getSlice by copying the shape, shrinking dim to depth and
  // reading each output index shifted by start along dim; for input [10, 4], dim 0, start 4, depth
  // 3 the result is [3, 4] with row 0 taken from row 4 and row 2 from row 6.
  std::vector<int> dims = in.getShape();
  dims[dim] = depth;
  return tensorOf(dims, [&](std::vector<int> idx) {
    idx[dim] += start;
    return valueAt(in, idx);
  });
}

// A fully duplicated dimension of the tile size, interleaved when asked.
TTDim duplicated(int tileSize, bool interleaved = false)
{
  // Passing the tile size as the third argument is what makes the dimension print as "*" in the
  // cases below, and duplicateOverDim then needs no rotations on it.
  TTDim d(1, tileSize, tileSize);
  if (interleaved)
    d.setInterleaved(true);
  return d;
}

} // namespace

class CTileTensorSlicingTest : public ::testing::Test
{
protected:
  // Each test gets its own mockup context, so rotation counters and context ids never carry over
  // between tests.
  std::shared_ptr<HeContext> he = qvtest::createMockup(16, 6);
};

TEST_F(CTileTensorSlicingTest, SlicesMatchClearSlices)
{
  struct SliceCase
  {
    TTShape shape;
    int dim;
    int start;
    int depth;
    bool unknownBefore;
    std::string shapeAfter;
    std::vector<int> sourceTiles;
  };
  // Worked case for [10/4, 4/4]: dim 0 spans tiles 0 to 2 of four rows each, so a slice from row 4
  // by 6 covers tiles 1 and 2, while by 3 it ends inside tile 1 and the size gains "?" for the
  // slot left holding row 7; by 4 it ends on the tile edge, so even after addScalar the "?"
  // disappears.
  const std::vector<SliceCase> cases = {
      {shapeOf({TTDim(6, 1), TTDim(16, 16)}), 0, 2, 3, false, "[3, 16/16]", {2, 3, 4}},
      {shapeOf({TTDim(16, 16), TTDim(5, 1)}), -1, 1, 3, false, "[16/16, 3]", {1, 2, 3}},
      {shapeOf({TTDim(10, 4), TTDim(4, 4)}), 0, 4, 6, false, "[6/4, 4/4]", {1, 2}},
      {shapeOf({TTDim(10, 4), TTDim(4, 4)}), 0, 4, 6, true, "[6?/4, 4/4]", {1, 2}},
      {shapeOf({TTDim(10, 4), TTDim(4, 4)}), 0, 4, 3, false, "[3?/4, 4/4]", {1}},
      {shapeOf({TTDim(10, 4), TTDim(4, 4)}), 0, 4, 4, true, "[4/4, 4/4]", {1}},
      {shapeOf({interleavedDim(8, 2), TTDim(2, 8)}), 0, 0, 3, false, "[3?~3/2, 2/8]", {0, 1, 2}},
      {shapeOf({interleavedDim(8, 2), TTDim(2, 8)}), 0, 0, 8, false, "[8~/2, 2/8]", {0, 1, 2, 3}},
      {shapeOf({interleavedDim(3, 4, 4), TTDim(4, 4)}), 0, 0, 2, false, "[2~2/4, 4/4]", {0, 1}},
  };
  for (const SliceCase& k : cases) {
    const std::string name = k.shape.toString() + " dim " + std::to_string(k.dim) + " from " +
                             std::to_string(k.start) + " by " + std::to_string(k.depth);
    DoubleTensor values = randomTensor(k.shape.getOriginalSizes(), 21);
    CTileTensor src = encrypted(*he, k.shape, values);
    // addScalar on the encrypted tensor also changes the unused slots, which is what makes them
    // unknown; the same scalar goes onto the clear values so the expected slice still matches.
    if (k.unknownBefore) {
      src.addScalar(0.5);
      values.addScalar(0.5);
    }
    const CTileTensor slice = src.getSlice(k.dim, k.start, k.depth);
    EXPECT_EQ(slice.getShape().toString(), k.shapeAfter) << name;
    // sliceRef indexes the shape vector directly, so a negative dim is wrapped first: -1 on two
    // dims becomes 1.
    const int dim = k.dim < 0 ? k.dim + k.shape.getNumDims() : k.dim;
    const DoubleTensor expected = sliceRef(values, dim, k.start, k.depth);
    EXPECT_LT(maxDiff(decrypted(slice), expected), 1e-9) << name;
    EXPECT_NO_THROW(qvtest::CoutCapture c; slice.assertIntegrity(1e-9)) << name;
    // Whole tiles are copied, not shared.
    ASSERT_EQ(slice.getNumUsedTiles(), static_cast<int>(k.sourceTiles.size())) << name;
    for (size_t i = 0; i < k.sourceTiles.size(); ++i)
      EXPECT_EQ(qvtest::decrypted(slice.getTile(static_cast<int>(i))),
                qvtest::decrypted(src.getTile(k.sourceTiles[i])))
          << name;
    EXPECT_NE(&slice.getTile(0), &src.getTile(k.sourceTiles[0]));
    // Sums refuse unknown values, so the copy clears them before summing along the sliced dim,
    // which shows the slice stays usable for later arithmetic.
    CTileTensor summed(slice);
    summed.clearUnknowns();
    summed.sumOverDim(dim);
    EXPECT_LT(maxDiff(decrypted(summed), qvtest::sumOverAxis(expected, dim)), 1e-9) << name;
  }
}

TEST_F(CTileTensorSlicingTest, SliceThenSumStaysRight)
{
  // The unknown flag of a slice that cuts a tile keeps a later sum from
  // reading the values left beyond the slice.
  const DoubleTensor values = randomTensor({10, 4}, 22);
  const CTileTensor src = encrypted(*he, shapeOf({TTDim(10, 4), TTDim(4, 4)}), values);
  // Rows 4 to 6 fill three of tile 1's four rows, so row 7 is still present in the tile and the
  // slice is marked unknown.
  CTileTensor slice = src.getSlice(0, 4, 3);
  EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { slice.sumOverDim(0); }),
            "Sum operator not allowed with unknown values");
  // After clearing, the sum equals rows 4, 5 and 6 alone, as the expected tensor below spells out,
  // so row 7 no longer reaches it.
  slice.clearUnknowns();
  slice.sumOverDim(0);
  const DoubleTensor expected = tensorOf({1, 4}, [&](const std::vector<int>& i) {
    return valueAt(values, {4, i[1]}) + valueAt(values, {5, i[1]}) + valueAt(values, {6, i[1]});
  });
  EXPECT_LT(maxDiff(decrypted(slice), expected), 1e-9);
}

TEST_F(CTileTensorSlicingTest, RefusedSlices)
{
  const TTShape plain = shapeOf({TTDim(10, 4), TTDim(4, 4)});
  const TTShape interleaved = shapeOf({interleavedDim(8, 2), TTDim(2, 8)});
  // The trailing true marks the shape diagonal, which prints as "(d)" in the flatten cases.
  const TTShape diagonal = shapeOf({TTDim(4, 2), TTDim(4, 2), TTDim(1, 4)}, true);
  const TTShape complexPacked = shapeOf({TTDim(8, 4, 1, false, false, true), TTDim(4, 4)});
  struct Refusal
  {
    TTShape shape;
    int dim;
    int start;
    int depth;
    std::string message;
  };
  // With two dims the valid dims are -2 to 1, so 2 and -3 fail; start 10 equals the size, 4 plus 7
  // passes the end at 10, depth must be at least 1, and start 2 is not a multiple of tile size 4.
  const std::vector<Refusal> cases = {
      {plain, 2, 0, 1, "Invalid dim"},
      {plain, -3, 0, 1, "Invalid dim"},
      {complexPacked, 0, 0, 4, "Slicing currently not supported for complex packed dims"},
      {diagonal, -2, 0, 1,
       "Currently slicing for the first or second dimensions of a diagonal shape is not "
       "supported"},
      {plain, 0, -1, 1, "getSlice: Invalid startIndex -1"},
      {plain, 0, 10, 1, "getSlice: Invalid startIndex 10"},
      {plain, 0, 4, 7, "getSlice: Invalid sliceDepth 7 when startIndex is 4"},
      {plain, 0, 0, 0, "getSlice: Invalid sliceDepth 0 when startIndex is 0"},
      {plain, 0, 0, -1, "getSlice: Invalid sliceDepth -1 when startIndex is 0"},
      {plain, 0, 2, 1, "getSlice: startIndex 2 must be a multiple of the current dimension's tile size"},
      {interleaved, 0, 1, 2,
       "getSlice: startIndex 1 must be 0 for an interleaved dimension. Consider first calling "
       "shiftAlongDim to move the first index to be at position 0."},
  };
  for (const Refusal& k : cases) {
    const CTileTensor t = encrypted(*he, k.shape, randomTensor(k.shape.getOriginalSizes(), 23));
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { t.getSlice(k.dim, k.start, k.depth); }),
              k.message);
  }
  // An unpacked tensor has no tiles to copy.
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { CTileTensor(*he, plain).getSlice(0, 0, 4); }, "This tile tensor has not been packed");
}

TEST_F(CTileTensorSlicingTest, FlattenMergesFullyDuplicatedDimensions)
{
  struct FlattenCase
  {
    TTShape shape;
    int start;
    int end;
    std::string shapeAfter;
  };
  const std::vector<FlattenCase> cases = {
      {shapeOf({TTDim(2, 2), duplicated(4), duplicated(2)}), 1, 3, "[2/2, */8]"},
      {shapeOf({TTDim(2, 2), duplicated(4, true), duplicated(2, true)}), 1, 3, "[2/2, *~/8]"},
      {shapeOf({TTDim(2, 2), duplicated(4, true), duplicated(2)}), 1, 3, "[2/2, */8]"},
      {shapeOf({duplicated(2), duplicated(2), TTDim(5, 4)}), 0, 2, "[*/4, 5/4]"},
      {shapeOf({TTDim(2, 2), duplicated(4), duplicated(2)}), 0, 1, "[2/2, */4, */2]"},
      {shapeOf({TTDim(4, 2), TTDim(4, 2), duplicated(2), duplicated(2)}, true), 2, 4,
       "[ (d)4/2, 4/2, */4]"},
  };
  for (const FlattenCase& k : cases) {
    const DoubleTensor values = randomTensor(k.shape.getOriginalSizes(), 24);
    CTileTensor t = encrypted(*he, k.shape, values);
    // Tiles are recorded before flattening so the check below can prove flatten changes only the
    // shape, not any slot.
    std::vector<std::vector<double>> before;
    for (int i = 0; i < t.getNumUsedTiles(); ++i)
      before.push_back(qvtest::decrypted(t.getTile(i)));
    // getFlatten runs before counting starts, so only the in-place flatten is measured for
    // rotations.
    const CTileTensor copy = t.getFlatten(k.start, k.end);
    qvtest::startCounting(*he);
    t.flatten(k.start, k.end);
    EXPECT_EQ(qvtest::countOf(*he, RunStats::ROTATE), 0);
    EXPECT_EQ(t.getShape().toString(), k.shapeAfter);
    EXPECT_EQ(copy.getShape(), t.getShape());
    ASSERT_EQ(t.getNumUsedTiles(), static_cast<int>(before.size()));
    for (int i = 0; i < t.getNumUsedTiles(); ++i)
      EXPECT_EQ(qvtest::decrypted(t.getTile(i)), before[i]) << k.shapeAfter;
    DoubleTensor expected(values);
    // Reshaping the clear values to the new original sizes gives the reference; the difference
    // must be exactly 0 because no arithmetic touched the tiles.
    expected.reshape(t.getShape().getOriginalSizes(), false);
    EXPECT_EQ(maxDiff(decrypted(t), expected), 0) << k.shapeAfter;
    EXPECT_NO_THROW(qvtest::CoutCapture c; t.assertIntegrity(0)) << k.shapeAfter;
  }
}

TEST_F(CTileTensorSlicingTest, RefusedFlattens)
{
  // Dim 2 here is a plain 2/2 dim, so any range that includes dim 0 or dim 2 is refused.
  const TTShape plain = shapeOf({TTDim(2, 2), duplicated(4), TTDim(2, 2)});
  const TTShape diagonal = shapeOf({TTDim(4, 2), TTDim(4, 2), duplicated(2), duplicated(2)}, true);
  const TTShape complexPacked =
      shapeOf({TTDim(2, 2), TTDim(1, 4, 8, false, false, true), duplicated(2)});
  struct Refusal
  {
    TTShape shape;
    int start;
    int end;
    std::string message;
  };
  // The last case asks for 2 to 4 on three dims, and the message names dim 3, the last one in the
  // exclusive range.
  const std::vector<Refusal> cases = {
      {plain, 1, 3, "Flatten operator not allowed for a dimension that is not fully duplicated"},
      {plain, 1, 4, "Flatten operator not allowed for a dimension that is not fully duplicated"},
      {plain, 0, 2, "Flatten operator not allowed for a dimension that is not fully duplicated"},
      {diagonal, 1, 3,
       "Currently flatting involving first or second dimensions of a diagonal shape is not "
       "supported"},
      {complexPacked, 1, 3,
       "Flatten operator is currently not supported for complex-packed dimensions"},
      {shapeOf({TTDim(2, 2), duplicated(4), duplicated(2)}), 2, 4,
       "Dimension 3 does not exist for this shape"},
  };
  for (const Refusal& k : cases) {
    CTileTensor t = encrypted(*he, k.shape, randomTensor(k.shape.getOriginalSizes(), 25));
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { t.flatten(k.start, k.end); }),
              k.message);
    // A refused flatten must leave the shape untouched.
    EXPECT_EQ(t.getShape(), k.shape);
  }
  // Sizes {2, 1, 2} are the original sizes of plain, with 1 for the duplicated dim.
  CTileTensor t = encrypted(*he, plain, randomTensor({2, 1, 2}, 26));
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { t.flatten(2, 2); },
                                                     "In flatten, startDim must be < endDim");
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { CTileTensor(*he, plain).flatten(2, 2); }, "This tile tensor has not been packed");
}

TEST_F(CTileTensorSlicingTest, DuplicateOverDim)
{
  struct DupCase
  {
    TTShape shape;
    int dim;
    std::string shapeAfter;
    int rotations;
  };
  // Expected rotations per used tile follow log2 of the tile size: 3 for 8, 2 for 4, and 0 when
  // the dim is already fully duplicated or its tile size is 1, which also keeps "[1, 16/16]"
  // unprinted as "*".
  const std::vector<DupCase> cases = {
      {shapeOf({TTDim(3, 2), TTDim(1, 8)}), 1, "[3/2, */8]", 3},
      {shapeOf({TTDim(1, 4), TTDim(3, 4)}), 0, "[*/4, 3/4]", 2},
      {shapeOf({TTDim(2, 2), TTDim(1, 4), TTDim(2, 2)}), 1, "[2/2, */4, 2/2]", 2},
      {shapeOf({TTDim(3, 2), TTDim(1, 8, 8)}), 1, "[3/2, */8]", 0},
      {shapeOf({TTDim(1, 1), TTDim(16, 16)}), 0, "[1, 16/16]", 0},
  };
  for (const DupCase& k : cases) {
    const DoubleTensor values = randomTensor(k.shape.getOriginalSizes(), 27);
    CTileTensor t = encrypted(*he, k.shape, values);
    // The copying variant is called before counting, and the next check confirms it left the
    // source shape alone.
    const CTileTensor copy = t.getDuplicateOverDim(k.dim);
    EXPECT_EQ(t.getShape(), k.shape) << "the returning twin leaves the source";
    qvtest::startCounting(*he);
    t.duplicateOverDim(k.dim);
    // The total rotation count scales with the number of used tiles.
    EXPECT_EQ(qvtest::countOf(*he, RunStats::ROTATE), k.rotations * t.getNumUsedTiles());
    EXPECT_EQ(t.getShape().toString(), k.shapeAfter);
    EXPECT_EQ(copy.getShape(), t.getShape());
    // The duplicated dim keeps original size 1, so the result compares directly against the
    // unchanged clear values.
    EXPECT_LT(maxDiff(decrypted(t), values), 1e-9);
    // The integrity check compares every duplicate with the element.
    EXPECT_NO_THROW(qvtest::CoutCapture c; t.assertIntegrity(1e-9)) << k.shapeAfter;
    EXPECT_NO_THROW(qvtest::CoutCapture c; copy.assertIntegrity(1e-9)) << k.shapeAfter;
  }
}

TEST_F(CTileTensorSlicingTest, RefusedDuplications)
{
  const TTShape diagonal = shapeOf({TTDim(1, 2), TTDim(4, 2), TTDim(1, 4)}, true);
  struct Refusal
  {
    TTShape shape;
    int dim;
    bool unknown;
    std::string message;
  };
  // An out-of-range positive dim and a negative one give different messages; dim 0 is refused
  // because its original size is 3, and TTDim(1, 8, 2) because it is only partly duplicated.
  const std::vector<Refusal> cases = {
      {shapeOf({TTDim(3, 2), TTDim(1, 8)}), 2, false,
       "Dimension 2 does not exist in this tile tensor"},
      {shapeOf({TTDim(3, 2), TTDim(1, 8)}), -1, false, "Dimension -1 does not exist for this shape"},
      {shapeOf({TTDim(3, 2), TTDim(1, 8)}), 1, true, "Duplicate operator not allowed with unknown values"},
      {shapeOf({TTDim(3, 2), TTDim(1, 8)}), 0, false,
       "Duplicate operator not allowed with original size larger than one"},
      {shapeOf({TTDim(3, 2), TTDim(1, 8, 2)}), 1, false,
       "Duplicate operator not allowed with partially duplicated values"},
      {diagonal, 0, false,
       "Currently duplicate the first or second dimensions of a diagonal shape is not supported"},
  };
  for (const Refusal& k : cases) {
    CTileTensor t = encrypted(*he, k.shape, randomTensor(k.shape.getOriginalSizes(), 28));
    // Adding a scalar makes the unused slots unknown, which the duplicate operator refuses.
    if (k.unknown)
      t.addScalar(1.0);
    const TTShape before = t.getShape();
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { t.duplicateOverDim(k.dim); }),
              k.message);
    // A refused duplication must not alter the shape.
    EXPECT_EQ(t.getShape(), before);
  }
}

TEST_F(CTileTensorSlicingTest, DuplicateAndMaskTile)
{
  // Shape [3/2, 5/8] needs two tiles along dim 0 and one along dim 1, hence the two used tiles
  // checked below.
  const TTShape shape = shapeOf({TTDim(3, 2), TTDim(5, 8)});
  const CTileTensor t = encrypted(*he, shape, randomTensor({3, 5}, 29));
  const CTile tile = qvtest::encrypted(*he, std::vector<double>(16, 2.5));
  const CTileTensor res = t.duplicateAndMaskTile(tile);
  EXPECT_EQ(res.getShape(), shape);
  EXPECT_EQ(res.getNumUsedTiles(), 2);
  EXPECT_LT(maxDiff(decrypted(res), tensorOf({3, 5}, [](const std::vector<int>&) { return 2.5; })),
            1e-12);
  // The unused slots are zero, as the shape says.
  EXPECT_NO_THROW(qvtest::CoutCapture c; res.assertIntegrity(1e-12));

  // A second mockup has its own context id, so a tile from it is refused and the message quotes
  // both ids.
  auto other = qvtest::createMockup(16, 6);
  const CTile foreign = qvtest::encrypted(*other, std::vector<double>(16, 1.0));
  EXPECT_EQ(qvtest::messageOf<std::invalid_argument>([&] { t.duplicateAndMaskTile(foreign); }),
            "The tile belongs to another context (context id " +
                std::to_string(other->getContextId()) + ", expected " +
                std::to_string(he->getContextId()) + ")");
}

TEST_F(CTileTensorSlicingTest, PrintedShapesAfterLayoutChanges)
{
  // The extra argument 4 appears as CI=4 in the printout; shifting dim 0 by 2 shows size 3 with
  // the unknown marker.
  CTileTensor t = encrypted(*he, shapeOf({TTDim(5, 8), TTDim(2, 2)}), randomTensor({5, 2}, 30), 4);
  t.shiftAlongDim(0, 2);
  EXPECT_EQ(t.toString(VERBOSITY_LOW), "CTileTensor [3?/8, 2/2] CI=4 tiles=1 memory=unknown\n");
  t.clearUnknowns();
  // The sum turns dim 0 into "*" and lowers CI from 4 to 3.
  t.sumOverDim(0);
  EXPECT_EQ(t.toString(VERBOSITY_LOW), "CTileTensor [*/8, 2/2] CI=3 tiles=1 memory=unknown\n");
  const std::string regular = t.toString(VERBOSITY_REGULAR);
  // rfind with position 0 can only match at the start, so comparing it with 0 checks that the
  // regular output begins with the low-verbosity line.
  EXPECT_EQ(regular.rfind("CTileTensor [*/8, 2/2] CI=3 tiles=1 memory=unknown\n\nTile tensor "
                          "logical content:\n",
                          0),
            0u)
      << regular;
}
