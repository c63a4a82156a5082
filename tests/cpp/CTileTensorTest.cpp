/*
 * Tests the encrypted tile tensor (CTileTensor) against a mockup context with 16 slots per tile.
 * The tests build tensors with the qvtest helpers (encrypted, encoded, decrypted) and compare the
 * decrypted results with plain DoubleTensors using maxDiff; combined(x, y, f) gives the expected
 * element-wise result. They cover construction, deep copies, tile indexing, the element-wise
 * operation families and their returning twins, broadcasting of duplicated dimensions, chain-index
 * operations, scalars, complex-packed slots, integrity checks, save/load and printing. Every
 * refusal test checks both the exception type and message and that the tensors involved are left
 * exactly as they were. Tile copies are counted through RunStats, between qvtest::startCounting
 * and countOf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/Encoder.h"
#include "hebase/RunStats.h"
#include "hebase/utils/SectionTimer.h"

using namespace quorvane;
using qvtest::combined;
using qvtest::decrypted;
using qvtest::encoded;
using qvtest::encrypted;
using qvtest::maxDiff;
using qvtest::quietMessageOf;
using qvtest::randomTensor;
using qvtest::shapeOf;

// The fixture gives each TEST_F its own context, so counters, context ids and chain indices never
// carry over from one test to the next.
class CTileTensorTest : public ::testing::Test
{
protected:
  // 16 slots per tile: every tile shape used with this context ({4, 4}, {2, 8}, {2, 2, 4}, {16})
  // multiplies out to 16, and a saved shape with 32 slots is refused against it.
  std::shared_ptr<HeContext> he = qvtest::createMockup(16, 5);
};

TEST_F(CTileTensorTest, Construction)
{
  // A tensor built from the context alone is unpacked and has a zero-dimension shape. Querying its
  // chain index throws, its memory estimate is -1, and the integrity check returns 1.0 instead of
  // throwing.
  CTileTensor empty(*he);
  EXPECT_FALSE(empty.isPacked());
  EXPECT_EQ(empty.getShape().getNumDims(), 0);
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { empty.getChainIndex(); },
                                                     "This tile tensor has not been packed");
  EXPECT_EQ(empty.getEstimatedMemoryUsageBytes(), -1);
  EXPECT_EQ(empty.assertIntegrity(1e-6), 1.0);
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { empty.wakeup(); },
                                                     "wakeup not implemented");
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { empty.sleep(); },
                                                     "sleep not implemented");

  // Tile sizes 4x4 with original sizes 5x3. The shape prints as original/tile per dimension, and
  // it needs ceil(5/4) = 2 by ceil(3/4) = 1 tiles.
  TTShape shape({4, 4});
  shape.setOriginalSizes({5, 3});
  CTileTensor shaped(*he, shape);
  EXPECT_FALSE(shaped.isPacked());
  EXPECT_EQ(shaped.getShape().toString(), "[5/4, 3/4]");
  // Tile 1 is the second of the two tiles. It exists, but it stays empty until the tensor is
  // packed.
  EXPECT_TRUE(shaped.getTile(1).isEmpty());
  // An incomplete shape is refused before anything is built.
  EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { CTileTensor(*he, TTShape({4, 4})); }),
            "Cannot build a tile tensor of an incomplete shape");
}

TEST_F(CTileTensorTest, CopiesAreDeep)
{
  const DoubleTensor values = randomTensor({3, 5}, 1);
  const CTileTensor src = encrypted(*he, TTShape({4, 4}), values);
  // The copy is negated while src must still decrypt to the original values, so the copy owns its
  // own tiles. The assignment below is checked the same way with square.
  CTileTensor copy(src);
  copy.negate();
  EXPECT_EQ(maxDiff(decrypted(src), values), 0);
  CTileTensor assigned(*he);
  assigned = src;
  assigned.square();
  EXPECT_EQ(maxDiff(decrypted(src), values), 0);
  // A move leaves the source unpacked. The destination holds the copy's negated values, which is
  // why the expected values use -a.
  CTileTensor moved(std::move(copy));
  EXPECT_FALSE(copy.isPacked()) << "a moved-from tensor holds no tiles";
  EXPECT_NEAR(maxDiff(decrypted(moved), combined(values, values, [](double a, double) { return -a; })),
              0, 1e-12);
}

TEST_F(CTileTensorTest, TileAccess)
{
  TTShape shape({2, 8});
  // 5x3 values over 2x8 tiles gives ceil(5/2) = 3 tiles along dimension 0 and ceil(3/8) = 1 along
  // dimension 1, hence external sizes {3, 1}.
  const CTileTensor c = encrypted(*he, shape, randomTensor({5, 3}, 2));
  EXPECT_EQ(c.getShape().getExternalSizes(), std::vector<int>({3, 1}));
  EXPECT_EQ(c.getIndexStrides(), std::vector<size_t>({1, 1}));
  // Trailing dimensions whose external size is 1 may be left out. {2} names the same tile as {2,
  // 0}, which is flat index 2.
  EXPECT_EQ(&c.getTileAt({2}), &c.getTileByFlatIndex(2));
  EXPECT_EQ(&c.getTileAt({1, 0}), &c.getTileByFlatIndex(1));

  const CTileTensor wide = encrypted(*he, TTShape({2, 2, 4}), randomTensor({3, 4, 3}, 3));
  EXPECT_EQ(wide.getShape().getExternalSizes(), std::vector<int>({2, 2, 1}));
  EXPECT_EQ(wide.getIndexStrides(), std::vector<size_t>({1, 2, 4}));
  // With external sizes {2, 2, 1} and strides {1, 2, 4}, indices {1, 1} map to 1*1 + 1*2 = 3. The
  // trailing size-1 dimension may be omitted or given as 0.
  EXPECT_EQ(&wide.getTileAt({1, 1}), &wide.getTileByFlatIndex(3));
  EXPECT_EQ(&wide.getTileAt({1, 1, 0}), &wide.getTileByFlatIndex(3));
  // Each refusal in turn: 4 indices for 3 dimensions; {1} and {} leave dimension 1 (size 2)
  // unnamed; index 2 exceeds dimension 0's size of 2; -1 is negative.
  const std::vector<std::pair<std::vector<int>, std::string>> refused = {
      {{0, 0, 0, 0}, "Accessing a tensor with too many indices: 4"},
      {{1}, "Accessing a tensor with 1 indices, but the tensor has additional non-trivial "
            "dimensions"},
      {{2, 0}, "Accessing a tensor with illegal tile index 2"},
      {{0, -1}, "Accessing a tensor with illegal tile index -1"},
      {{}, "Accessing a tensor with 0 indices, but the tensor has additional non-trivial "
           "dimensions"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { wide.getTileAt(r.first); }), r.second);
  // c has 3 tiles along dimension 0, so a single index of 3 is out of range. The message calls the
  // access "order 1" because only one index was given.
  EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { c.getTileAt({3}); }),
            "Accessing order 1 tensor with illegal tile index 3");
  // wide has 2*2*1 = 4 tiles, so the valid flat indices are 0..3. Both -1 and 4 are refused with
  // the index in the message.
  for (int i : {-1, 4})
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { wide.getTileByFlatIndex(i); }),
              "Accessing tensor by an illegal flat index " + std::to_string(i));
  // Every tile by its indices, for tile arrays shaped as a row, a column and a
  // block: column-major, dimension 0 fastest.
  for (const std::vector<int>& tileCounts :
       {std::vector<int>{1, 3}, std::vector<int>{3, 1, 1}, std::vector<int>{1, 3, 1},
        std::vector<int>{2, 3, 2}}) {
    // Two-dimensional cases use 4x4 tiles and three-dimensional ones 2x2x4; both make 16 slots,
    // matching the context.
    const std::vector<int> tileSizes =
        tileCounts.size() == 2 ? std::vector<int>{4, 4} : std::vector<int>{2, 2, 4};
    // The sizes are exact multiples of the tile sizes, so the external sizes come out equal to
    // tileCounts. The ASSERT below depends on this.
    std::vector<int> sizes;
    for (size_t i = 0; i < tileCounts.size(); ++i)
      sizes.push_back(tileSizes[i] * tileCounts[i]);
    const CTileTensor t = encrypted(*he, TTShape(tileSizes), randomTensor(sizes, 4));
    ASSERT_EQ(t.getShape().getExternalSizes(), tileCounts);
    // The iterator visits every tile index together with its running position. Each must map to
    // that same flat index; for {2, 3, 2}, indices (1, 2, 1) give 1 + 2*2 + 1*6 = 11.
    TensorIterator it(tileCounts, true);
    do
      EXPECT_EQ(&t.getTileAt(it.getIndices()), &t.getTileByFlatIndex(it.getPos()));
    while (it.next());
  }
  // No indices on a tensor without tiles names no tile.
  EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { CTileTensor(*he).getTileAt({}); }),
            "Accessing tensor by an illegal flat index 0");
}

TEST_F(CTileTensorTest, ElementWiseFamilies)
{
  const TTShape shape({4, 4});
  const DoubleTensor a = randomTensor({3, 5}, 3);
  const DoubleTensor b = randomTensor({3, 5}, 4);
  const CTileTensor ca = encrypted(*he, shape, a);
  const CTileTensor cb = encrypted(*he, shape, b);
  // The plaintext twin of cb, used by the Plain variants and by the double-dispatch calls made on
  // pb.
  const PTileTensor pb = encoded(*he, shape, b);
  using Op = std::function<void(CTileTensor&)>;
  using F = std::function<double(double, double)>;
  const F plus = [](double x, double y) { return x + y; };
  const F minus = [](double x, double y) { return x - y; };
  const F times = [](double x, double y) { return x * y; };
  // One in-place operation with its element-wise reference. chainIndexDrop is 1 only for the
  // non-Raw multiplications, which the test expects to consume one chain index; Raw
  // multiplications and all additions and subtractions keep the top index.
  struct Case
  {
    std::string name;
    Op op;
    F f;
    int chainIndexDrop;
  };
  // Entries written as cb.xxx(t) or pb.xxx(t) are double dispatch: the operand object is the
  // caller, but t is the tensor that changes.
  const std::vector<Case> cases = {
      {"add", [&](CTileTensor& t) { t.add(cb); }, plus, 0},
      {"addRaw", [&](CTileTensor& t) { t.addRaw(cb); }, plus, 0},
      {"sub", [&](CTileTensor& t) { t.sub(cb); }, minus, 0},
      {"subRaw", [&](CTileTensor& t) { t.subRaw(cb); }, minus, 0},
      {"multiply", [&](CTileTensor& t) { t.multiply(cb); }, times, 1},
      {"multiplyRaw", [&](CTileTensor& t) { t.multiplyRaw(cb); }, times, 0},
      {"addPlain", [&](CTileTensor& t) { t.addPlain(pb); }, plus, 0},
      {"addPlainRaw", [&](CTileTensor& t) { t.addPlainRaw(pb); }, plus, 0},
      {"subPlain", [&](CTileTensor& t) { t.subPlain(pb); }, minus, 0},
      {"subPlainRaw", [&](CTileTensor& t) { t.subPlainRaw(pb); }, minus, 0},
      {"multiplyPlain", [&](CTileTensor& t) { t.multiplyPlain(pb); }, times, 1},
      {"multiplyPlainRaw", [&](CTileTensor& t) { t.multiplyPlainRaw(pb); }, times, 0},
      {"cb.addTo", [&](CTileTensor& t) { cb.addTo(t); }, plus, 0},
      {"cb.subFrom", [&](CTileTensor& t) { cb.subFrom(t); }, minus, 0},
      {"cb.multiplyTo", [&](CTileTensor& t) { cb.multiplyTo(t); }, times, 1},
      {"pb.addTo", [&](CTileTensor& t) { pb.addTo(t); }, plus, 0},
      {"pb.addToRaw", [&](CTileTensor& t) { pb.addToRaw(t); }, plus, 0},
      {"pb.subFrom", [&](CTileTensor& t) { pb.subFrom(t); }, minus, 0},
      {"pb.subFromRaw", [&](CTileTensor& t) { pb.subFromRaw(t); }, minus, 0},
      {"pb.multiplyTo", [&](CTileTensor& t) { pb.multiplyTo(t); }, times, 1},
      {"pb.multiplyToRaw", [&](CTileTensor& t) { pb.multiplyToRaw(t); }, times, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy of ca, so no case sees the result of an earlier one.
    CTileTensor t(ca);
    // Nothing can refuse: the tiles change in place, without copies.
    qvtest::startCounting(*he);
    c.op(t);
    EXPECT_EQ(qvtest::countOf(*he, RunStats::C_COPY), 0);
    EXPECT_LT(maxDiff(decrypted(t), combined(a, b, c.f)), 1e-12);
    // The result's chain index must be the top index minus the expected drop, e.g. top - 1 after
    // multiply and top after multiplyRaw.
    EXPECT_EQ(t.getChainIndex(), he->getTopChainIndex() - c.chainIndexDrop);
    EXPECT_EQ(maxDiff(decrypted(cb), b), 0) << "the operand is unchanged";
  }
  // Returning twins leave this tensor unchanged.
  const std::vector<std::pair<std::function<CTileTensor()>, F>> twins = {
      {[&] { return ca.getAdd(cb); }, plus},
      {[&] { return ca.getAddRaw(cb); }, plus},
      {[&] { return ca.getSub(cb); }, minus},
      {[&] { return ca.getSubRaw(cb); }, minus},
      {[&] { return ca.getMultiply(cb); }, times},
      {[&] { return ca.getMultiplyRaw(cb); }, times},
      {[&] { return ca.getAddPlain(pb); }, plus},
      {[&] { return ca.getAddPlainRaw(pb); }, plus},
      {[&] { return ca.getSubPlain(pb); }, minus},
      {[&] { return ca.getSubPlainRaw(pb); }, minus},
      {[&] { return ca.getMultiplyPlain(pb); }, times},
      {[&] { return ca.getMultiplyPlainRaw(pb); }, times},
      {[&] { return pb.getAdd(ca); }, plus},
      {[&] { return pb.getAddRaw(ca); }, plus},
      {[&] { return pb.getMultiply(ca); }, times},
      {[&] { return pb.getMultiplyRaw(ca); }, times},
  };
  // Each twin returns a new tensor. ca must keep its exact values and its top chain index, even
  // for getMultiply, whose result drops a level.
  for (size_t i = 0; i < twins.size(); ++i) {
    const CTileTensor res = twins[i].first();
    EXPECT_LT(maxDiff(decrypted(res), combined(a, b, twins[i].second)), 1e-12) << i;
    EXPECT_EQ(maxDiff(decrypted(ca), a), 0) << i;
    EXPECT_EQ(ca.getChainIndex(), he->getTopChainIndex()) << i;
  }
  // An operand may be the tensor itself.
  CTileTensor twice(ca);
  // Self-aliasing: the operand and the target are the same object, and the result is 2a.
  twice.add(twice);
  EXPECT_LT(maxDiff(decrypted(twice), combined(a, a, plus)), 1e-12);

  // Where a tile operation could be refused after others changed (the tensor
  // itself as operand, another chain index to align), each tile works on a copy.
  const int tiles = ca.getNumUsedTiles();
  ASSERT_EQ(tiles, 2);
  // Encrypted one chain index below top, so adding it forces the target's tiles to be aligned to a
  // lower index.
  const CTileTensor lower = encrypted(*he, shape, b, he->getTopChainIndex() - 1);
  // Each of these cases could fail partway through the tiles, so the expected C_COPY count equals
  // the number of tiles: one working copy per tile.
  const std::vector<std::pair<std::string, Op>> copying = {
      {"itself", [](CTileTensor& t) { t.multiply(t); }},
      {"a lower operand", [&](CTileTensor& t) { t.add(lower); }},
      {"a lower plaintext", [&](CTileTensor& t) {
         t.multiplyPlain(encoded(*he, shape, b, he->getTopChainIndex() - 1));
       }},
  };
  for (const auto& c : copying) {
    CTileTensor t(ca);
    qvtest::startCounting(*he);
    c.second(t);
    EXPECT_EQ(qvtest::countOf(*he, RunStats::C_COPY), tiles) << c.first;
  }
}

TEST_F(CTileTensorTest, BroadcastingDuplicatedDimensions)
{
  // [4/4, 16/4] has four tiles along dimension 1; [4/4, */4] one.
  const DoubleTensor full = randomTensor({4, 16}, 5);
  const DoubleTensor column = randomTensor({4, 1}, 6);
  // spread spans 16 columns as 4 tiles of 4. dup holds a single column in one tile, which the
  // comment above marks as "*".
  const TTShape spread = shapeOf({TTDim(4, 4), TTDim(16, 4)});
  const TTShape dup = shapeOf({TTDim(4, 4), TTDim(1, 4, 4)});
  DoubleTensor expectedSum(full);
  DoubleTensor expectedProduct(full);
  // Reference results: each row i of full is combined with column(i, 0) for all 16 columns j.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 16; ++j) {
      expectedSum.at(i, j) = full.at(i, j) + column.at(i, 0);
      expectedProduct.at(i, j) = full.at(i, j) * column.at(i, 0);
    }
  // The returning twins broadcast the operand's single tile as well.
  const CTileTensor spreadTensor = encrypted(*he, spread, full);
  // The returning twins accept the duplicated operand too: getAdd with a ciphertext and
  // getMultiplyPlain with a plaintext.
  EXPECT_LT(maxDiff(decrypted(spreadTensor.getAdd(encrypted(*he, dup, column))), expectedSum),
            1e-12);
  EXPECT_LT(maxDiff(decrypted(spreadTensor.getMultiplyPlain(encoded(*he, dup, column))),
                    expectedProduct),
            1e-12);

  // The operand's single tile serves every tile of this tensor.
  CTileTensor big = encrypted(*he, spread, full);
  // The address of tile 0 is kept so the test can show that add updates the existing tiles rather
  // than replacing them.
  const Tile* firstTile = &big.getTileByFlatIndex(0);
  big.add(encrypted(*he, dup, column));
  EXPECT_EQ(big.getShape().toString(), "[4/4, 16/4]");
  EXPECT_EQ(big.getNumUsedTiles(), 4);
  EXPECT_EQ(&big.getTileByFlatIndex(0), firstTile) << "the tiles stay in place";
  EXPECT_LT(maxDiff(decrypted(big), expectedSum), 1e-12);

  // This tensor's single tile is cloned into four positions.
  CTileTensor small = encrypted(*he, dup, column);
  small.multiply(encrypted(*he, spread, full));
  EXPECT_EQ(small.getShape().toString(), "[4/4, 16/4]");
  EXPECT_EQ(small.getNumUsedTiles(), 4);
  EXPECT_LT(maxDiff(decrypted(small), expectedProduct), 1e-12);
  EXPECT_LT(small.assertIntegrity(1e-9), 1e-9);

  // Additive broadcasting of a partial column over fewer used slots marks them unknown.
  const DoubleTensor part = randomTensor({3, 4}, 7);
  // d is duplicated along dimension 0 and holds 1x4 values. part has only 3 used rows. Row 3 of
  // the sum keeps d's duplicated values, since part is zero there, so dimension 0 prints as "3?".
  CTileTensor d = encrypted(*he, shapeOf({TTDim(1, 4, 4), TTDim(4, 4)}), randomTensor({1, 4}, 8));
  d.add(encrypted(*he, shapeOf({TTDim(3, 4), TTDim(4, 4)}), part));
  EXPECT_EQ(d.getShape().toString(), "[3?/4, 4/4]");
}

TEST_F(CTileTensorTest, BinaryOperationRefusals)
{
  const CTileTensor a = encrypted(*he, TTShape({4, 4}), randomTensor({3, 5}, 1));
  const CTileTensor other = encrypted(*he, TTShape({4, 4}), randomTensor({3, 4}, 1));
  const CTileTensor unpacked(*he);
  // A second mockup built with the same parameters but with its own context id. Tensors from it
  // must be refused.
  auto other16 = qvtest::createMockup(16, 5);
  const CTileTensor foreign = encrypted(*other16, TTShape({4, 4}), randomTensor({3, 5}, 1));
  using Call = std::function<void(CTileTensor&)>;
  // target is copied into each case, and before keeps its shape for comparison. invalidArgument
  // selects std::invalid_argument over std::runtime_error.
  struct Case
  {
    CTileTensor target;
    Call call;
    std::string message;
    bool invalidArgument;
  };
  // The cases also fix the order of checks. Operator-argument errors come first (even on an
  // unpacked target), then this tensor's packing, then the other's packing, then shape, then
  // context. A shape mismatch names the other's shape, [3/4, 4/4].
  const std::vector<Case> cases = {
      {a, [&](CTileTensor& t) { t.binaryOperation(a, ADDITIVE_ACTION_TYPE, &CTile::addTile,
                                                  [](CTile&, const Tile&) {}); },
       "Internal error: Both method pointer and function pointer were supplied.", true},
      {unpacked, [&](CTileTensor& t) { t.binaryOperation(a, ADDITIVE_ACTION_TYPE, nullptr); },
       "Internal error: No operator supplied. Either the method pointer or function pointer must "
       "be supplied.",
       true},
      {unpacked, [&](CTileTensor& t) { t.add(unpacked); }, "This tile tensor has not been packed",
       false},
      {a, [&](CTileTensor& t) { t.add(unpacked); }, "Other has not been encoded yet", true},
      {a, [&](CTileTensor& t) { t.add(other); },
       "Attempting action with an incompatible shape: [3/4, 4/4]", true},
      {a, [&](CTileTensor& t) { t.add(foreign); },
       "The other tile tensor belongs to another context (context id " +
           std::to_string(other16->getContextId()) + ", expected " +
           std::to_string(he->getContextId()) + ")",
       true},
  };
  // The Case is taken by value so that each call works on its own copy of target.
  for (Case c : cases) {
    const CTileTensor before(c.target);
    const std::string message =
        c.invalidArgument ? quietMessageOf<std::invalid_argument>([&] { c.call(c.target); })
                          : quietMessageOf<std::runtime_error>([&] { c.call(c.target); });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(c.target.getShape(), before.getShape());
  }
}

// A double-dispatch member refuses as the direct operation would, with the
// tensors named as its caller sees them: for x.addTo(y), x is this tile tensor
// and y the other, although y carries the operation out. Shapes and context
// ids are printed in the caller's order, and nothing changes.
TEST_F(CTileTensorTest, DoubleDispatchRefusalsNameTheOperandsAsTheCallerSeesThem)
{
  const TTShape shape({4, 4});
  const CTileTensor x = encrypted(*he, shape, randomTensor({3, 5}, 1));
  const PTileTensor xp = encoded(*he, shape, randomTensor({3, 5}, 2));
  const CTileTensor mismatched = encrypted(*he, shape, randomTensor({3, 4}, 3));
  const CTileTensor unpacked(*he);
  auto other16 = qvtest::createMockup(16, 5);
  const CTileTensor foreign = encrypted(*other16, shape, randomTensor({3, 5}, 4));
  using Call = std::function<void(TileTensor&, CTileTensor&)>;
  // The self tensor is stored as a TileTensor, and these casts pick the ciphertext or plaintext
  // member set to match Member::plain.
  auto c = [](TileTensor& t) -> CTileTensor& { return static_cast<CTileTensor&>(t); };
  auto p = [](TileTensor& t) -> PTileTensor& { return static_cast<PTileTensor&>(t); };
  // combines is false for the chain-index members, which are not checked for shape or context
  // mismatches; those refusals are skipped for them.
  struct Member
  {
    const char* name;
    bool plain;
    Call call;
    bool combines;
  };
  const Member members[] = {
      {"addTo", false, [&](TileTensor& s, CTileTensor& a) { c(s).addTo(a); }, true},
      {"addToRaw", false, [&](TileTensor& s, CTileTensor& a) { c(s).addToRaw(a); }, true},
      {"subFrom", false, [&](TileTensor& s, CTileTensor& a) { c(s).subFrom(a); }, true},
      {"subFromRaw", false, [&](TileTensor& s, CTileTensor& a) { c(s).subFromRaw(a); }, true},
      {"multiplyTo", false, [&](TileTensor& s, CTileTensor& a) { c(s).multiplyTo(a); }, true},
      {"multiplyToRaw", false, [&](TileTensor& s, CTileTensor& a) { c(s).multiplyToRaw(a); },
       true},
      {"multiplyAndSumTo", false,
       [&](TileTensor& s, CTileTensor& a) { c(s).multiplyAndSumTo(a, 0); }, true},
      {"setChainIndex", false, [&](TileTensor& s, CTileTensor& a) { c(s).setChainIndex(a); },
       false},
      {"getSetChainIndex", false,
       [&](TileTensor& s, CTileTensor& a) { c(s).getSetChainIndex(a); }, false},
      {"plaintext getMultiply", true, [&](TileTensor& s, CTileTensor& a) { p(s).getMultiply(a); },
       true},
      {"plaintext getMultiplyRaw", true,
       [&](TileTensor& s, CTileTensor& a) { p(s).getMultiplyRaw(a); }, true},
      {"plaintext getAdd", true, [&](TileTensor& s, CTileTensor& a) { p(s).getAdd(a); }, true},
      {"plaintext getAddRaw", true, [&](TileTensor& s, CTileTensor& a) { p(s).getAddRaw(a); },
       true},
      {"plaintext addTo", true, [&](TileTensor& s, CTileTensor& a) { p(s).addTo(a); }, true},
      {"plaintext addToRaw", true, [&](TileTensor& s, CTileTensor& a) { p(s).addToRaw(a); }, true},
      {"plaintext subFrom", true, [&](TileTensor& s, CTileTensor& a) { p(s).subFrom(a); }, true},
      {"plaintext subFromRaw", true, [&](TileTensor& s, CTileTensor& a) { p(s).subFromRaw(a); },
       true},
      {"plaintext multiplyTo", true, [&](TileTensor& s, CTileTensor& a) { p(s).multiplyTo(a); },
       true},
      {"plaintext multiplyToRaw", true,
       [&](TileTensor& s, CTileTensor& a) { p(s).multiplyToRaw(a); }, true},
      {"plaintext getMultiplyAndSum", true,
       [&](TileTensor& s, CTileTensor& a) { p(s).getMultiplyAndSum(a, 0); }, true},
      {"plaintext multiplyAndSumTo", true,
       [&](TileTensor& s, CTileTensor& a) { p(s).multiplyAndSumTo(a, 0); }, true},
      {"plaintext setChainIndex", true,
       [&](TileTensor& s, CTileTensor& a) { p(s).setChainIndex(a); }, false},
      {"plaintext getSetChainIndex", true,
       [&](TileTensor& s, CTileTensor& a) { p(s).getSetChainIndex(a); }, false},
  };
  // packedSelf false replaces the caller with an empty tensor of the same kind. stderrLine is a
  // line expected on stderr, and it names the caller's shape [3/4, 5/4].
  struct Refusal
  {
    const char* name;
    bool packedSelf;
    const CTileTensor& arg;
    bool combinesOnly;
    bool invalidArgument;
    std::string message;
    std::string stderrLine;
  };
  const Refusal refusals[] = {
      {"unpacked argument", true, unpacked, false, true, "Other has not been encoded yet",
       ""},
      {"unpacked caller", false, x, false, false, "This tile tensor has not been packed", ""},
      {"mismatched shapes", true, mismatched, true, true,
       "Attempting action with an incompatible shape: [3/4, 4/4]",
       "In this shape: [3/4, 5/4]\n"},
      {"another context", true, foreign, true, true,
       "The other tile tensor belongs to another context (context id " +
           std::to_string(other16->getContextId()) + ", expected " +
           std::to_string(he->getContextId()) + ")",
       ""},
  };
  for (const Member& m : members) {
    for (const Refusal& r : refusals) {
      if (r.combinesOnly && !m.combines)
        continue;
      SCOPED_TRACE(std::string(m.name) + ", " + r.name);
      std::unique_ptr<TileTensor> self;
      // The self tensor is rebuilt for every member and refusal pair, so a change made by an
      // earlier call cannot hide a later one.
      if (m.plain)
        self = std::make_unique<PTileTensor>(r.packedSelf ? xp : PTileTensor(*he));
      else
        self = std::make_unique<CTileTensor>(r.packedSelf ? x : CTileTensor(*he));
      CTileTensor arg(r.arg);
      // Saved byte forms taken before the call are compared after it to prove nothing changed.
      // Unpacked tensors are not saved or compared.
      const std::string selfBefore = r.packedSelf ? qvtest::saved(*self) : "";
      const std::string argBefore = arg.isPacked() ? qvtest::saved(arg) : "";
      // stderr is captured around the call so the shape line printed for a mismatch can be
      // searched.
      testing::internal::CaptureStderr();
      if (r.invalidArgument) {
        qvtest::expectThrowWithMessage<std::invalid_argument>([&] { m.call(*self, arg); },
                                                              r.message);
      } else {
        qvtest::expectThrowWithMessage<std::runtime_error>([&] { m.call(*self, arg); }, r.message);
      }
      const std::string err = testing::internal::GetCapturedStderr();
      // Only the shape mismatch prints an expected line. The other refusals skip this search.
      if (!r.stderrLine.empty()) {
        EXPECT_NE(err.find(r.stderrLine), std::string::npos) << err;
      }
      if (r.packedSelf) {
        EXPECT_EQ(qvtest::saved(*self), selfBefore);
      }
      if (arg.isPacked()) {
        EXPECT_EQ(qvtest::saved(arg), argBefore);
      }
    }
  }
}

// c.getMatrixMultiplication(x, d) refuses as c.getMultiplyAndSum(x, d) (or
// getMultiplyPlainAndSum for an encoded x) does: c is this tile tensor and x
// the other, whichever kind x is.
TEST_F(CTileTensorTest, MatrixMultiplicationNamesItsOperandsAsTheCallerSeesThem)
{
  const TTShape shape({4, 4});
  auto other16 = qvtest::createMockup(16, 5);
  const CTileTensor x = encrypted(*he, shape, randomTensor({3, 5}, 1));
  // make builds an unpacked tensor when no values are given, and otherwise an encrypted or encoded
  // 4x4-tiled one in the given context. reference calls the direct member that
  // getMatrixMultiplication should refuse like.
  struct Argument
  {
    const char* kind;
    std::function<std::unique_ptr<TileTensor>(const HeContext&, const DoubleTensor*)> make;
    std::function<void(const CTileTensor&, const TileTensor&)> reference;
  };
  const Argument arguments[] = {
      {"ciphertext",
       [](const HeContext& h, const DoubleTensor* v) -> std::unique_ptr<TileTensor> {
         if (v == nullptr)
           return std::make_unique<CTileTensor>(h);
         return std::make_unique<CTileTensor>(encrypted(h, TTShape({4, 4}), *v));
       },
       [](const CTileTensor& s, const TileTensor& a) {
         s.getMultiplyAndSum(static_cast<const CTileTensor&>(a), 0);
       }},
      {"plaintext",
       [](const HeContext& h, const DoubleTensor* v) -> std::unique_ptr<TileTensor> {
         if (v == nullptr)
           return std::make_unique<PTileTensor>(h);
         return std::make_unique<PTileTensor>(encoded(h, TTShape({4, 4}), *v));
       },
       [](const CTileTensor& s, const TileTensor& a) {
         s.getMultiplyPlainAndSum(static_cast<const PTileTensor&>(a), 0);
       }},
  };
  const DoubleTensor same = randomTensor({3, 5}, 2);
  const DoubleTensor narrower = randomTensor({3, 4}, 3);
  struct Refusal
  {
    const char* name;
    bool packedSelf;
    const HeContext& argContext;
    const DoubleTensor* argValues;
    bool invalidArgument;
    std::string message;
    std::string stderrLine;
  };
  const Refusal refusals[] = {
      {"unpacked argument", true, *he, nullptr, true, "Other has not been encoded yet", ""},
      {"unpacked caller", false, *he, &same, false, "This tile tensor has not been packed", ""},
      {"mismatched shapes", true, *he, &narrower, true,
       "Attempting action with an incompatible shape: [3/4, 4/4]", "In this shape: [3/4, 5/4]\n"},
      {"another context", true, *other16, &same, true,
       "The other tile tensor belongs to another context (context id " +
           std::to_string(other16->getContextId()) + ", expected " +
           std::to_string(he->getContextId()) + ")",
       ""},
  };
  for (const Argument& a : arguments) {
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(std::string(a.kind) + ", " + r.name);
      // An unpacked caller is an empty tensor from the fixture context, so "This tile tensor has
      // not been packed" is the first check reached.
      const CTileTensor self = r.packedSelf ? x : CTileTensor(*he);
      const std::unique_ptr<TileTensor> arg = a.make(r.argContext, r.argValues);
      const std::string selfBefore = r.packedSelf ? qvtest::saved(self) : "";
      const std::string argBefore = arg->isPacked() ? qvtest::saved(*arg) : "";
      // The matrix multiplication and its reference must throw the same type and message, and they
      // must print the same stderr line.
      for (const bool reference : {false, true}) {
        auto call = [&] {
          if (reference)
            a.reference(self, *arg);
          else
            self.getMatrixMultiplication(*arg, 0);
        };
        testing::internal::CaptureStderr();
        if (r.invalidArgument)
          qvtest::expectThrowWithMessage<std::invalid_argument>(call, r.message);
        else
          qvtest::expectThrowWithMessage<std::runtime_error>(call, r.message);
        const std::string err = testing::internal::GetCapturedStderr();
        // For an empty stderrLine, find returns 0, so this check passes trivially. Only the shape
        // mismatch really searches the captured output.
        EXPECT_NE(err.find(r.stderrLine), std::string::npos)
            << (reference ? "reference: " : "") << err;
      }
      if (r.packedSelf) {
        EXPECT_EQ(qvtest::saved(self), selfBefore);
      }
      if (arg->isPacked()) {
        EXPECT_EQ(qvtest::saved(*arg), argBefore);
      }
    }
  }
}

TEST_F(CTileTensorTest, FailedOperationsLeaveTheTensorAsItWas)
{
  const DoubleTensor values = randomTensor({3, 5}, 9);
  // Encrypted at chain index 2 so that a second tile can be put at 0 while tile 0 stays above it.
  CTileTensor c = encrypted(*he, TTShape({4, 4}), values, 2);
  // Tile 1 sits at chain index 0, where a multiplication cannot rescale.
  c.getMutableTile(1).setChainIndex(0);
  const CTileTensor operand = encrypted(*he, TTShape({4, 4}), randomTensor({3, 5}, 10), 2);
  // Tile 1 cannot rescale at chain index 0, so multiply throws. Tile 0 must still be at index 2
  // with its values intact: work on tile 0 is not kept when a later tile fails.
  EXPECT_THROW(c.multiply(operand), std::invalid_argument);
  EXPECT_EQ(c.getTile(0).getChainIndex(), 2) << "tile 0 was not committed";
  EXPECT_EQ(maxDiff(decrypted(c), values), 0);
  // rescale fails on tile 1 for the same reason and must likewise leave tile 0 at chain index 2.
  EXPECT_THROW(c.rescale(), std::invalid_argument);
  EXPECT_EQ(c.getTile(0).getChainIndex(), 2);
  EXPECT_EQ(maxDiff(decrypted(c), values), 0);

  // The broadcasting path changes neither the shape nor the tiles on failure.
  CTileTensor dup = encrypted(*he, shapeOf({TTDim(4, 4), TTDim(1, 4, 4)}), randomTensor({4, 1}, 1), 0);
  const TTShape dupShape = dup.getShape();
  EXPECT_THROW(dup.multiply(encrypted(*he, shapeOf({TTDim(4, 4), TTDim(16, 4)}),
                                      randomTensor({4, 16}, 1), 0)),
               std::invalid_argument);
  EXPECT_EQ(dup.getShape(), dupShape);
  EXPECT_EQ(dup.getNumUsedTiles(), 1);
}

TEST_F(CTileTensorTest, OperationsOnEveryTile)
{
  const DoubleTensor a = randomTensor({3, 5}, 11);
  const CTileTensor ca = encrypted(*he, TTShape({4, 4}), a);
  const int top = he->getTopChainIndex();
  const auto square = [](double x, double) { return x * x; };
  const auto negate = [](double x, double) { return -x; };
  const auto same = [](double x, double) { return x; };
  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    std::function<double(double, double)> f;
    int chainIndex;
  };
  // Expected chain indices: square, rescale and reduceChainIndex drop one level; squareRaw, negate
  // and relinearize keep top; squareRaw followed by relinearizeAndRescale equals square.
  // adjustChainIndex reaches 3 both from below (1) and from above (top).
  const std::vector<Case> cases = {
      {"square", [](CTileTensor& t) { t.square(); }, square, top - 1},
      {"squareRaw", [](CTileTensor& t) { t.squareRaw(); }, square, top},
      {"squareRaw relinearizeAndRescale",
       [](CTileTensor& t) {
         t.squareRaw();
         t.relinearizeAndRescale();
       },
       square, top - 1},
      {"negate", [](CTileTensor& t) { t.negate(); }, negate, top},
      {"relinearize", [](CTileTensor& t) { t.relinearize(); }, same, top},
      {"rescale", [](CTileTensor& t) { t.rescale(); }, same, top - 1},
      {"reduceChainIndex", [](CTileTensor& t) { t.reduceChainIndex(); }, same, top - 1},
      {"setChainIndex", [](CTileTensor& t) { t.setChainIndex(2); }, same, 2},
      {"reEncrypt", [](CTileTensor& t) {
         t.setChainIndex(1);
         t.reEncrypt();
       },
       same, top},
      {"adjustChainIndex up", [](CTileTensor& t) {
         t.setChainIndex(1);
         t.adjustChainIndex(3);
       },
       same, 3},
      {"adjustChainIndex down", [](CTileTensor& t) { t.adjustChainIndex(3); }, same, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTileTensor t(ca);
    c.op(t);
    EXPECT_LT(maxDiff(decrypted(t), combined(a, a, c.f)), 1e-12);
    EXPECT_EQ(t.getChainIndex(), c.chainIndex);
    // Tile 1 is checked too, so the operation must reach every tile and not only the one
    // getChainIndex reports.
    EXPECT_EQ(t.getTile(1).getChainIndex(), c.chainIndex);
  }
  // getSetChainIndex with a tensor argument takes that tensor's chain index:
  // ca.getSetChainIndex(ca.getSetChainIndex(2)) ends at 2. Constructing these twins must leave ca
  // untouched.
  const std::vector<std::pair<CTileTensor, int>> twins = {
      {ca.getSquare(), top - 1},      {ca.getSquareRaw(), top},
      {ca.getRelinearize(), top},     {ca.getRescale(), top - 1},
      {ca.getReduceChainIndex(), top - 1}, {ca.getSetChainIndex(1), 1},
      {ca.getSetChainIndex(ca.getSetChainIndex(2)), 2},
  };
  for (const auto& t : twins)
    EXPECT_EQ(t.first.getChainIndex(), t.second);
  EXPECT_EQ(ca.getChainIndex(), top);
  EXPECT_EQ(maxDiff(decrypted(ca), a), 0);

  // Aligning lowers every tile to the lowest chain index.
  CTileTensor three = encrypted(*he, TTShape({2, 8}), randomTensor({6, 8}, 12));
  three.getMutableTile(0).setChainIndex(3);
  three.getMutableTile(1).setChainIndex(5);
  three.getMutableTile(2).setChainIndex(4);
  // Aligning brings every tile down to the lowest index, 3; no tile is raised.
  three.alignChainIndexes();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(three.getTile(i).getChainIndex(), 3);
}

TEST_F(CTileTensorTest, Bootstrapping)
{
  // A separate bootstrappable mockup. The tensor starts at its minimum chain index for
  // bootstrapping and must end at the post-bootstrapping index, within a looser 1e-9.
  auto bs = qvtest::createMockup(qvtest::bootstrappable(16, 12));
  const DoubleTensor a = randomTensor({3, 5}, 13);
  CTileTensor c = encrypted(*bs, TTShape({4, 4}), a, bs->getMinChainIndexForBootstrapping());
  c.bootstrap();
  EXPECT_EQ(c.getChainIndex(), bs->getChainIndexAfterBootstrapping());
  EXPECT_LT(maxDiff(decrypted(c), a), 1e-9);
  // The fixture context is not bootstrappable, so bootstrap throws std::runtime_error.
  EXPECT_THROW(encrypted(*he, TTShape({4, 4}), a).bootstrap(), std::runtime_error);
}

TEST_F(CTileTensorTest, Scalars)
{
  const DoubleTensor a = randomTensor({3, 5}, 14);
  const CTileTensor ca = encrypted(*he, TTShape({4, 4}), a);
  const int top = he->getTopChainIndex();
  const auto plus2 = [](double x, double) { return x + 2; };

  CTileTensor added(ca);
  // addScalar adds 2 to the unused slots as well. Both dimensions then print with "?", and the
  // integrity check skips those slots.
  added.addScalar(2);
  EXPECT_EQ(added.getShape().toString(), "[3?/4, 5?/4]");
  EXPECT_LT(maxDiff(decrypted(added), combined(a, a, plus2)), 1e-12);
  EXPECT_EQ(added.getChainIndex(), top);
  EXPECT_LT(added.assertIntegrity(1e-9), 1e-9) << "the unknown unused slots are skipped";
}

TEST_F(CTileTensorTest, ScalarsKeepingUnknownsClear)
{
  const DoubleTensor a = randomTensor({3, 5}, 14);
  const CTileTensor ca = encrypted(*he, TTShape({4, 4}), a);
  const int top = he->getTopChainIndex();
  CTileTensor kept(ca);
  // With true, unused slots keep 0, so the shape stays without "?" at no cost in chain index.
  kept.addScalar(2, true);
  EXPECT_EQ(kept.getShape().toString(), "[3/4, 5/4]");
  EXPECT_LT(kept.assertIntegrity(1e-9), 1e-9) << "unused slots still hold 0";

  // getAddScalar leaves unknown unused slots. clearUnknowns zeroes them at the cost of one chain
  // index (top - 1).
  CTileTensor scaled(ca.getAddScalar(1));
  EXPECT_TRUE(scaled.getShape().containsUnknownUnusedSlots());
  scaled.clearUnknowns();
  EXPECT_EQ(scaled.getShape().toString(), "[3/4, 5/4]");
  EXPECT_EQ(scaled.getChainIndex(), top - 1);
  EXPECT_LT(scaled.assertIntegrity(1e-9), 1e-9);
  CTileTensor clean(ca);
  // A tensor with no unknown slots is left at top: clearUnknowns consumes nothing when there is
  // nothing to clear.
  clean.clearUnknowns();
  EXPECT_EQ(clean.getChainIndex(), top) << "nothing to clear: no chain index consumed";

  // Multiplying by a scalar drops one chain index.
  const CTileTensor tripled = ca.getMultiplyScalar(3);
  EXPECT_LT(maxDiff(decrypted(tripled), combined(a, a, [](double x, double) { return 3 * x; })),
            1e-12);
  EXPECT_EQ(tripled.getChainIndex(), top - 1);
  // The plaintext mask holds 0.5 at used slots and 0 elsewhere, at the top chain index. Tile 1
  // covers columns 4..7 of which only column 4 is used, in rows 0..2; with slot = row*4 + column
  // these are slots 0, 4 and 8.
  const PTileTensor mask = ca.getPlainScalarMask(0.5);
  EXPECT_EQ(mask.getChainIndex(), top);
  EXPECT_EQ(Encoder(*he).decodeDouble(mask.getTile(1)),
            std::vector<double>({0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(maxDiff(decrypted(ca.getClearUnknowns()), a), 0);
}

TEST_F(CTileTensorTest, ComplexPackedSlotOperations)
{
  // Two values share a slot; scalar addition and re-encryption keep both parts.
  const TTShape shape = shapeOf({TTDim(2, 2), TTDim(12, 8, 1, false, false, true)});
  const DoubleTensor a = randomTensor({2, 12}, 15);
  CTileTensor c = encrypted(*he, shape, a);
  // Adding a scalar, with or without keeping unknowns clear, must add 1.5 to both values in each
  // shared slot.
  c.addScalar(1.5);
  EXPECT_LT(maxDiff(decrypted(c), combined(a, a, [](double x, double) { return x + 1.5; })), 1e-12);
  CTileTensor k = encrypted(*he, shape, a);
  k.addScalar(1.5, true);
  EXPECT_LT(maxDiff(decrypted(k), combined(a, a, [](double x, double) { return x + 1.5; })), 1e-12);
  // Re-encrypting from chain index 1 returns to top. Adjusting from 1 up to 4 must also keep both
  // parts of every slot.
  CTileTensor r = encrypted(*he, shape, a, 1);
  r.reEncrypt();
  EXPECT_EQ(r.getChainIndex(), he->getTopChainIndex());
  EXPECT_LT(maxDiff(decrypted(r), a), 1e-12);
  r.setChainIndex(1);
  r.adjustChainIndex(4);
  EXPECT_LT(maxDiff(decrypted(r), a), 1e-12);
}

TEST_F(CTileTensorTest, ProductsWithinComplexPackedSlotsAreRefused)
{
  // A tile's square gives (a + bi)^2 = a^2 - b^2 + 2abi where a^2 + b^2 i is meant.
  const TTShape shape = shapeOf({TTDim(2, 2), TTDim(12, 8, 1, false, false, true)});
  const DoubleTensor a = randomTensor({2, 12}, 16);
  const std::string squaring = "Squaring is currently not supported for complex-packed dimensions";
  // Multiplying two complex-packed tensors is refused as a shape incompatibility that names the
  // operand's own shape, not as a squaring error.
  const std::string incompatible = "Attempting action with an incompatible shape: " +
                                   shape.toString();
  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"square", [](CTileTensor& t) { t.square(); }, squaring},
      {"squareRaw", [](CTileTensor& t) { t.squareRaw(); }, squaring},
      {"getSquare", [](CTileTensor& t) { t.getSquare(); }, squaring},
      {"getSquareRaw", [](CTileTensor& t) { t.getSquareRaw(); }, squaring},
      {"multiply", [](CTileTensor& t) { t.multiply(CTileTensor(t)); }, incompatible},
      {"multiplyRaw", [](CTileTensor& t) { t.multiplyRaw(CTileTensor(t)); }, incompatible},
      {"multiplyPlain",
       [&](CTileTensor& t) { t.multiplyPlain(encoded(*he, shape, a)); }, incompatible},
  };
  for (const Case& c : cases) {
    // Each case starts at chain index 3, so the checks below show that a refused operation
    // consumed no level and changed no value.
    CTileTensor t = encrypted(*he, shape, a, 3);
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { c.op(t); }), c.message) << c.name;
    EXPECT_EQ(t.getShape(), shape) << c.name;
    EXPECT_EQ(t.getChainIndex(), 3) << c.name;
    EXPECT_EQ(maxDiff(decrypted(t), a), 0) << c.name;
  }
  // An unpacked tensor is refused as such first.
  CTileTensor unpacked(*he, shape);
  EXPECT_EQ(quietMessageOf<std::runtime_error>([&] { unpacked.square(); }),
            "This tile tensor has not been packed");

  // A real operand fully duplicated along the complex-packed dimension scales
  // both values of a slot alike.
  DoubleTensor scale({2, 1});
  scale.at(0) = 2;
  scale.at(1) = -3;
  // The scale operand is duplicated along dimension 1, so each slot's two packed values are
  // multiplied by the same real scale(i, 0).
  const TTShape dup = shapeOf({TTDim(2, 2), TTDim(1, 8, 8)});
  const DoubleTensor expected =
      qvtest::tensorOf({2, 12}, [&](const std::vector<int>& i) {
        return a.at(i[0], i[1]) * scale.at(i[0], 0);
      });
  CTileTensor c = encrypted(*he, shape, a);
  c.multiply(encrypted(*he, dup, scale));
  EXPECT_EQ(c.getShape(), shape);
  EXPECT_LT(maxDiff(decrypted(c), expected), 1e-12);
  CTileTensor p = encrypted(*he, shape, a);
  p.multiplyPlain(encoded(*he, dup, scale));
  EXPECT_LT(maxDiff(decrypted(p), expected), 1e-12);
}

TEST_F(CTileTensorTest, IntegrityCheck)
{
  CTileTensor c = encrypted(*he, TTShape({4, 4}), randomTensor({3, 5}, 16));
  // A freshly encrypted tensor passes the check, and the reported difference is below 1e-12.
  EXPECT_LT(c.assertIntegrity(1e-6), 1e-12);
  // Slot 3 of tile 0 is unused (column 3 of 5 lies in tile 0; row 3 is unused).
  CTile& tile = static_cast<CTile&>(c.getMutableTile(0));
  // Slot 15 is row 3, column 3 of tile 0 (slot = row*4 + column). Row 3 lies past the 3 used rows,
  // so that slot is unused and should hold 0.
  std::vector<double> bump(16, 0);
  bump[15] = 0.5;
  CTile bumpTile(*he);
  Encoder(*he).encodeEncrypt(bumpTile, bump);
  // Adding the encrypted bump changes only that unused slot, to 0.5, which must make the integrity
  // check throw.
  tile.add(bumpTile);
  // The details of a failure are printed to standard output, which is captured here for the checks
  // below.
  qvtest::CoutCapture out;
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { c.assertIntegrity(1e-6); },
                                                     "Tile tensor integrity check failed.");
  // rfind with position 0 returning 0 means the captured output starts with this text.
  EXPECT_EQ(out.str().rfind("Tile tensor integrity check failed.\nAt an unused slot location\n"
                            "Tile tensor iterator at current position:\n",
                            0),
            0u);
  EXPECT_NE(out.str().find("Actual value: 0.5\nExpected value: 0\nDiff: 0.5\nEpsilon: 1e-06\n"),
            std::string::npos)
      << out.str();
}

TEST_F(CTileTensorTest, SavedForm)
{
  const std::string header = qvtest::headerBytes("CTileTensor", he->getContextId());
  // The saved form of an unpacked tensor is the header followed by a single 0 byte.
  EXPECT_EQ(qvtest::saved(CTileTensor(*he)), header + std::string(1, '\0'));

  const CTileTensor c = encrypted(*he, TTShape({2, 8}), randomTensor({4, 17}, 17));
  // 4x17 values over 2x8 tiles make 2 by ceil(17/8) = 3 tiles, 6 in all.
  EXPECT_EQ(c.getShape().getExternalSizes(), std::vector<int>({2, 3}));
  // A packed body is a 1 byte, then the shape record, then each tile's saved form in flat-index
  // order.
  std::string expected = header + std::string(1, '\1');
  std::ostringstream shapeBytes;
  c.getShape().save(shapeBytes);
  expected += shapeBytes.str();
  for (int i = 0; i < 6; ++i)
    expected += qvtest::saved(c.getTile(i));
  EXPECT_EQ(qvtest::saved(c), expected);

  std::istringstream in(expected);
  // loadSaveable reads the header and returns the matching type. The cast fails, giving null, if
  // the header names another class.
  auto loaded = std::dynamic_pointer_cast<CTileTensor>(Saveable::loadSaveable(*he, in));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->getShape(), c.getShape());
  EXPECT_EQ(maxDiff(decrypted(*loaded), decrypted(c)), 0);
  // Loading an unpacked body empties the tensor.
  std::istringstream emptyIn(header + std::string(1, '\0'));
  // Loading an unpacked body into a packed tensor leaves it unpacked with no dimensions.
  loaded->load(emptyIn);
  EXPECT_FALSE(loaded->isPacked());
  EXPECT_EQ(loaded->getShape().getNumDims(), 0);
}

TEST_F(CTileTensorTest, LoadRefusals)
{
  const std::string header = qvtest::headerBytes("CTileTensor", he->getContextId());
  const CTileTensor c = encrypted(*he, TTShape({2, 8}), randomTensor({4, 17}, 18));
  const std::string body = qvtest::saved(c).substr(header.size());
  auto shapeRecord = [](const TTShape& s) {
    std::ostringstream out;
    s.save(out);
    return out.str();
  };
  // thirtyTwo has 4x8 = 32 slots per tile against the context's 16. many needs 1 * 200000 tiles,
  // above the limit of 100000.
  TTShape thirtyTwo({4, 8});
  thirtyTwo.setOriginalSizes({4, 8});
  TTShape many({16, 1});
  many.setOriginalSizes({16, 200000});
  // The remaining cases: a shape without original sizes (printed as -1/16) is incomplete; an empty
  // shape has no dimensions; the body is cut 3 bytes short; a plaintext tile follows the shape
  // where a ciphertext tile is expected.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(1, '\1') + shapeRecord(TTShape({16})),
       "Invalid saved CTileTensor: the shape [-1/16] is incomplete"},
      {std::string(1, '\1') + shapeRecord(thirtyTwo),
       "Invalid saved CTileTensor: the shape has 32 slots in a tile, the context has 16"},
      {std::string(1, '\1') + shapeRecord(many),
       "Invalid saved CTileTensor: the shape has 200000 tiles, expected at most 100000"},
      {std::string(1, '\1') + shapeRecord(TTShape()),
       "Invalid saved CTileTensor: a packed tensor needs a shape with dimensions"},
      {body.substr(0, body.size() - 3),
       "Input stream ended or failed while reading "},
      {body.substr(0, 1 + shapeRecord(c.getShape()).size()) + qvtest::saved(PTile(*he)),
       "loading failed due to a mismatching class name field"},
  };
  for (const auto& k : cases) {
    // The target starts packed as [3/16] with one tile. Every refused load must leave it so, which
    // means the input is checked before the target is replaced.
    CTileTensor target = encrypted(*he, TTShape({16}), randomTensor({3}, 1));
    std::istringstream in(header + k.first);
    const std::string message = qvtest::quietMessageOf<std::runtime_error>([&] { target.load(in); });
    // Only the prefix is compared, because some messages continue past the expected text.
    EXPECT_EQ(message.substr(0, k.second.size()), k.second) << message;
    EXPECT_EQ(target.getShape().toString(), "[3/16]");
    EXPECT_EQ(target.getNumUsedTiles(), 1);
  }
}

TEST_F(CTileTensorTest, Printing)
{
  // At VERBOSITY_LOW a single line shows kind, shape, chain index, tile count and memory, which is
  // "unknown" for this tensor.
  const CTileTensor c = encrypted(*he, TTShape({4, 4}), randomTensor({3, 5}, 19), 3);
  std::ostringstream none;
  c.debugPrint("T", VERBOSITY_NONE, none);
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(c.toString(VERBOSITY_LOW), "CTileTensor [3/4, 5/4] CI=3 tiles=2 memory=unknown\n");
  const std::string regular = c.toString(VERBOSITY_REGULAR);
  EXPECT_NE(regular.find("\nTile tensor logical content:\n"), std::string::npos);
  const std::string detailed = c.toString(VERBOSITY_DETAILED);
  // The detailed form lists each tile under its tile indices; the two tiles are [0, 0] and [0, 1].
  EXPECT_NE(detailed.find("Tile Tensor Tiles:\n[0, 0]\n"), std::string::npos);
  EXPECT_NE(detailed.find("[0, 1]\n"), std::string::npos);
}

// An unpacked tensor prints as an unpacked plaintext tile tensor does: its
// kind, title, shape and "packed=0".
TEST_F(CTileTensorTest, UnpackedTensorsPrintTheirShape)
{
  // Checked once with an empty shape and once with a complete 3x5 shape over 4x4 tiles.
  for (const TTShape& shape : {TTShape(), shapeOf({TTDim(3, 4), TTDim(5, 4)})}) {
    const CTileTensor c(*he, shape);
    const PTileTensor p(*he, shape);
    for (Verbosity v : {VERBOSITY_NONE, VERBOSITY_LOW, VERBOSITY_REGULAR, VERBOSITY_DETAILED,
                        VERBOSITY_EXTRA_DETAILED}) {
      // The plaintext tensor's text with its first character changed to "C" gives the ciphertext
      // form. At VERBOSITY_NONE the text is taken unchanged.
      std::string expected = p.toString(v);
      if (v != VERBOSITY_NONE)
        expected.replace(0, 1, "C");
      EXPECT_EQ(c.toString(v), expected);
    }
    std::ostringstream out;
    c.debugPrint("T", VERBOSITY_LOW, out);
    // debugPrint at low verbosity writes the kind, the title, the shape and packed=0, with no
    // trailing newline.
    EXPECT_EQ(out.str(), "CTileTensor T: " + shape.toString() + " packed=0");
  }
  // An empty shape prints as "[]".
  EXPECT_EQ(CTileTensor(*he).toString(VERBOSITY_LOW), "CTileTensor [] packed=0");
}
