// The tile permutator: slots of source tiles laid out in a destination shape.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "math/TTPermutator.h"

using namespace quorvane;
using qvtest::decrypted;
using qvtest::maxDiff;
using qvtest::quietMessageOf;
using qvtest::shapeOf;
using qvtest::tensorOf;

namespace {

using Mapping = TTPermutator::Mapping;

// Source tiles holding 100 * tile + slot in every slot.
std::vector<std::shared_ptr<CTile>> sources(const HeContext& he, int count, int chainIndex = -1)
{
  // Tile t, slot s gets 100 * t + s, so tile 2, slot 5 holds 205. With 8 slots per tile, any
  // decrypted value names its source. chainIndex is passed to encodeEncrypt unchanged.
  std::vector<std::shared_ptr<CTile>> res;
  for (int t = 0; t < count; ++t) {
    std::vector<double> values(he.slotCount());
    for (int s = 0; s < he.slotCount(); ++s)
      values[s] = 100 * t + s;
    auto tile = std::make_shared<CTile>(he);
    Encoder(he).encodeEncrypt(*tile, values, chainIndex);
    res.push_back(std::move(tile));
  }
  return res;
}

// Gives the value sources() put at {tile, slot}, for example {1, 3} gives 103, so expected results
// can be computed without decrypting.
double sourceValue(const std::pair<int, int>& src)
{
  return 100 * src.first + src.second;
}

// The destination values a mapping gives (duplicate copies taken from coordinate 0).
DoubleTensor expectedOf(const TTShape& shape, const Mapping& mapping, double maskValue = 1.0)
{
  // A coordinate missing from the mapping expects 0. A mapped one expects the source value times
  // maskValue, so {2} mapped from {1, 4} with mask 0.5 expects 52.
  return tensorOf(shape.getOriginalSizes(), [&](const std::vector<int>& idx) {
    const auto found = mapping.find(idx);
    return found == mapping.end() ? 0.0 : maskValue * sourceValue(found->second);
  });
}

} // namespace

class TTPermutatorTest : public ::testing::Test
{
protected:
  // Tiles of this context have 8 slots, as every decrypted tile and the slot-range messages below
  // show.
  std::shared_ptr<HeContext> he = qvtest::createMockup(8, 4);

  // A fresh permutator and a fresh result tensor per call, so counts started before a call cover
  // only that permutation.
  CTileTensor permuted(const std::vector<std::shared_ptr<CTile>>& src, const Mapping& mapping,
                       const TTShape& shape, double maskValue = 1.0)
  {
    CTileTensor res(*he);
    TTPermutator(src, mapping, shape, maskValue).getPermutation(res);
    return res;
  }
};

// Destination slot i reads source slot 7 - i. Slot 0 needs offset 7, and slot 4 needs offset -1,
// which is also 7 modulo 8. Each offset therefore serves a pair of slots and needs one rotation
// and one mask product.
TEST_F(TTPermutatorTest, ReversesSlotsWithOneRotationPerOffset)
{
  const TTShape shape = shapeOf({TTDim(8, 8)});
  Mapping mapping;
  for (int i = 0; i < 8; ++i)
    mapping[{i}] = {0, 7 - i};
  const auto src = sources(*he, 1);
  // Counting starts after sources() so the setup encryptions are not counted.
  qvtest::startCounting(*he);
  const CTileTensor res = permuted(src, mapping, shape);
  // Offsets 1, 3, 5, 7, each covering two destination slots.
  EXPECT_EQ(qvtest::countOf(*he, RunStats::ROTATE), 4);
  EXPECT_EQ(qvtest::countOf(*he, RunStats::MULTIPLY_PLAIN_RAW), 4);
  EXPECT_EQ(qvtest::decrypted(res.getTile(0)), std::vector<double>({7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(res.getShape(), shape);
  // The caller's source tile still holds its original values after the permutation.
  EXPECT_EQ(qvtest::decrypted(*src[0]), std::vector<double>({0, 1, 2, 3, 4, 5, 6, 7}));
}

// All 8 slots keep their position within tile 1. No rotation or mask is needed, and the tile keeps
// its chain index, so no product consumed a level.
TEST_F(TTPermutatorTest, CompleteUnitContributionIsCopiedAsIs)
{
  // Every slot of the second source to the same slot.
  Mapping mapping;
  for (int i = 0; i < 8; ++i)
    mapping[{i}] = {1, i};
  const auto src = sources(*he, 2);
  qvtest::startCounting(*he);
  const CTileTensor res = permuted(src, mapping, shapeOf({TTDim(8, 8)}));
  EXPECT_EQ(qvtest::countOf(*he, RunStats::ROTATE), 0);
  EXPECT_EQ(qvtest::countOf(*he, RunStats::MULTIPLY_PLAIN_RAW), 0);
  EXPECT_EQ(qvtest::decrypted(res.getTile(0)), qvtest::decrypted(*src[1]));
  EXPECT_EQ(res.getTile(0).getChainIndex(), src[1]->getChainIndex());
  // With mask value 2 every contribution is masked, complete ones too.
  qvtest::startCounting(*he);
  const CTileTensor doubled = permuted(src, mapping, shapeOf({TTDim(8, 8)}), 2.0);
  EXPECT_EQ(qvtest::countOf(*he, RunStats::MULTIPLY_PLAIN_RAW), 1);
  EXPECT_EQ(qvtest::decrypted(doubled.getTile(0)),
            std::vector<double>({200, 202, 204, 206, 208, 210, 212, 214}));
}

// Random mappings over several shapes, including interleaved and three-dimensional ones, compared
// against expectedOf. The mask values 0.5 and 2 check that scaling applies to every contribution.
TEST_F(TTPermutatorTest, ArbitraryMappingsMatchTheirSources)
{
  struct Case
  {
    TTShape shape;
    double maskValue;
  };
  const std::vector<Case> cases = {
      {shapeOf({TTDim(5, 4), TTDim(2, 2)}), 1.0},
      {shapeOf({TTDim(3, 2), TTDim(3, 4)}), 0.5},
      {shapeOf({qvtest::interleavedDim(6, 2), TTDim(3, 4)}), 1.0},
      {shapeOf({qvtest::interleavedDim(5, 4), TTDim(3, 2)}), 1.0},
      {shapeOf({TTDim(3, 2), TTDim(5, 4)}), 2.0},
      {shapeOf({TTDim(2, 1), TTDim(3, 2), TTDim(3, 4)}), 1.0},
      {shapeOf({qvtest::interleavedDim(3, 2, 4), TTDim(3, 4)}), 1.0},
  };
  // A fixed seed makes the random mappings the same on every run.
  std::mt19937 gen(70);
  for (const Case& k : cases) {
    const auto src = sources(*he, 3);
    Mapping mapping;
    // The do/while handles the first index before next() is called, so coordinate all-zeros can be
    // mapped too.
    TensorIterator it(k.shape.getOriginalSizes(), true);
    do
      if (gen() % 4 != 0)
        mapping[it.getIndices()] = {static_cast<int>(gen() % 3), static_cast<int>(gen() % 8)};
    while (it.next());
    const CTileTensor res = permuted(src, mapping, k.shape, k.maskValue);
    EXPECT_EQ(res.getShape(), k.shape);
    // Zero tolerance is expected, since every value is an integer scaled by 0.5, 1 or 2.
    EXPECT_EQ(maxDiff(decrypted(res), expectedOf(k.shape, mapping, k.maskValue)), 0)
        << k.shape.toString();
    // Unused slots hold zeros, and every tile is at one chain index.
    EXPECT_NO_THROW(qvtest::CoutCapture c; res.assertIntegrity(0)) << k.shape.toString();
    // Starts at 1 because tile 0 is the reference chain index.
    for (int i = 1; i < res.getNumUsedTiles(); ++i)
      EXPECT_EQ(res.getTile(i).getChainIndex(), res.getTile(0).getChainIndex());
  }
}

// An empty mapping still yields a packed tensor with every tile of the shape, here 2, each holding
// only zeros.
TEST_F(TTPermutatorTest, EmptyMappingGivesZeros)
{
  const TTShape shape = shapeOf({TTDim(5, 4), TTDim(2, 2)});
  const CTileTensor res = permuted(sources(*he, 1), Mapping(), shape);
  EXPECT_TRUE(res.isPacked());
  EXPECT_EQ(res.getNumUsedTiles(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(qvtest::decrypted(res.getTile(i)), std::vector<double>(8, 0.0));
}

// Rows 0 and 1 of [2/2, */4] from slots 0 and 1: one destination tile, whose
// duplicates are rebuilt in place.
TEST_F(TTPermutatorTest, DuplicatesAreRebuiltWithoutCopyingTheResult)
{
  const TTShape shape = shapeOf({TTDim(2, 2), TTDim(1, 4, 4)});
  const auto src = sources(*he, 1);
  // Only coordinate 0 of the duplicated dimension is mapped. Row 0 takes slot 0 (value 0) and row
  // 1 takes slot 1 (value 1).
  const Mapping mapping = {{{0, 0}, {0, 0}}, {{1, 0}, {0, 1}}};
  qvtest::startCounting(*he);
  const CTileTensor res = permuted(src, mapping, shape);
  EXPECT_EQ(maxDiff(decrypted(res), expectedOf(shape, mapping)), 0);
  // The zero tile into the destination, per offset (0 and 5) the source tile
  // rotated and the part masked, then one per rotation that rebuilds the
  // duplicates (log2 of 4) in the destination tile itself.
  EXPECT_EQ(qvtest::countOf(*he, RunStats::C_COPY), 1 + 2 * 2 + 2);
}

TEST_F(TTPermutatorTest, Duplications)
{
  // The duplicated dimension has 4 copies of each of the 3 rows.
  const TTShape shape = shapeOf({TTDim(3, 2), TTDim(1, 4, 4)});
  const auto src = sources(*he, 1);
  // Only coordinate 0 of the duplicated dimension: the copies are made afterwards.
  Mapping first = {{{0, 0}, {0, 5}}, {{1, 0}, {0, 2}}, {{2, 0}, {0, 7}}};
  const CTileTensor rebuilt = permuted(src, first, shape);
  EXPECT_EQ(rebuilt.getShape(), shape);
  EXPECT_EQ(maxDiff(decrypted(rebuilt), expectedOf(shape, first)), 0);
  EXPECT_NO_THROW(qvtest::CoutCapture c; rebuilt.assertIntegrity(0)) << "every copy holds the value";
  // Every copy mapped from the same slot.
  Mapping all;
  for (const auto& entry : first)
    for (int c = 0; c < 4; ++c)
      all[{entry.first[0], c}] = entry.second;
  const CTileTensor mapped = permuted(src, all, shape);
  EXPECT_EQ(maxDiff(decrypted(mapped), expectedOf(shape, first)), 0);
  EXPECT_NO_THROW(qvtest::CoutCapture c; mapped.assertIntegrity(0));

  const std::string oneNotAnother =
      "The destination shape of TTPermutator has a duplicated dimension in which, for slots that "
      "should contain the same value, the permutation defines mapping to one and not to another";
  const std::string twoSlots =
      "The destination shape of TTPermutator has a duplicated dimension in which, for slots that "
      "should contain the same value, the permutation defines mappings from two different slots "
      "in the original tensor of the source";
  // Copy 1 of row 0 is mapped while copy 0 is not, which is refused.
  Mapping notZero = {{{0, 1}, {0, 5}}};
  // Row 1 loses its copy 3, so three of its copies are mapped and one is not.
  Mapping notOne = all;
  notOne.erase({1, 3});
  // Row 2 copy 1 reads slot 6 while its other copies read slot 7, so one row's copies come from
  // two different source slots.
  Mapping different = all;
  different[{2, 1}] = {0, 6};
  const std::vector<std::pair<Mapping, std::string>> refusals = {
      {notZero, oneNotAnother}, {notOne, oneNotAnother}, {different, twoSlots}};
  for (const auto& k : refusals) {
    // Counting restarts for each refusal, so a zero ENCRYPT count shows the constructor threw
    // before any ciphertext was made.
    qvtest::startCounting(*he);
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { TTPermutator(src, k.first, shape, 1.0); }),
              k.second);
    EXPECT_EQ(qvtest::countOf(*he, RunStats::ENCRYPT), 0) << "refused before any ciphertext work";
  }
  const std::string partial =
      "The destination shape of TTPermutator has partially duplicated dims. In such case, "
      "the permutation must define mappings that create the duplications";
  // The same coordinate-0 mapping is refused once the duplicated dimension's third size is 2
  // instead of 4.
  EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] {
              TTPermutator(src, first, shapeOf({TTDim(3, 2), TTDim(1, 4, 2)}), 1.0);
            }),
            partial);
  // The same refusal applies when the partially duplicated dimension comes first.
  EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] {
              TTPermutator(src, {{{0, 0}, {0, 1}}}, shapeOf({TTDim(1, 4, 2), TTDim(2, 2)}), 1.0);
            }),
            partial);
}

// Each bad destination shape is refused in the constructor, with an empty mapping and before any
// encryption.
TEST_F(TTPermutatorTest, RefusedDestinationShapes)
{
  const auto src = sources(*he, 1);
  // TTShape({8}) is built directly rather than through shapeOf.
  const std::vector<std::pair<TTShape, std::string>> cases = {
      {TTShape({8}), "The destination shape of TTPermutator cannot be incomplete"},
      {shapeOf({TTDim(4, 4)}), "The destination shape of TTPermutator must have 8 slots"},
      {shapeOf({TTDim(3, 8, 1, true)}),
       "The destination shape of TTPermutator cannot contain unknown unused slots"},
      {shapeOf({TTDim(16, 8, 1, false, false, true)}),
       "The destination shape of TTPermutator cannot be complex packed"},
  };
  for (const auto& k : cases) {
    qvtest::startCounting(*he);
    EXPECT_EQ(quietMessageOf<std::invalid_argument>([&] { TTPermutator(src, Mapping(), k.first, 1.0); }),
              k.second);
    EXPECT_EQ(qvtest::countOf(*he, RunStats::ENCRYPT), 0) << "refused before any ciphertext work";
  }
}

TEST_F(TTPermutatorTest, RefusedMappingsAndSources)
{
  // Destination coordinates range over 3 by 4. With 2 source tiles of 8 slots, valid sources are
  // tiles 0 to 1 and slots 0 to 7.
  const TTShape shape = shapeOf({TTDim(3, 2), TTDim(4, 4)});
  const auto src = sources(*he, 2);
  struct Refusal
  {
    Mapping mapping;
    std::string message;
  };
  // Malformed destination coordinates, whether negative or with more entries than dimensions, give
  // invalid_argument.
  const std::vector<Refusal> invalid = {
      {{{{-1, 3}, {0, 0}}},
       "TTPermutator: destination coordinates [-1, 3] must not be negative"},
      {{{{1, -2}, {0, 0}}},
       "TTPermutator: destination coordinates [1, -2] must not be negative"},
      {{{{1, 2, 0}, {0, 0}}},
       "TTPermutator: destination coordinates [1, 2, 0] have more entries than the 2 dimensions "
       "of the destination shape"},
  };
  for (const Refusal& k : invalid)
    EXPECT_EQ(qvtest::messageOf<std::invalid_argument>([&] { TTPermutator(src, k.mapping, shape, 1.0); }),
              k.message);
  // A source index outside its range gives out_of_range. The message names the offending
  // destination.
  const std::vector<Refusal> outOfRange = {
      {{{{1, 2}, {2, 0}}},
       "TTPermutator: source tile index 2 of destination [1, 2] is out of range: there are 2 "
       "source tiles"},
      {{{{1, 2}, {-1, 0}}},
       "TTPermutator: source tile index -1 of destination [1, 2] is out of range: there are 2 "
       "source tiles"},
      {{{{0, 0}, {1, 8}}},
       "TTPermutator: source slot 8 of destination [0, 0] is out of range: a tile has 8 slots"},
      {{{{0, 0}, {1, -1}}},
       "TTPermutator: source slot -1 of destination [0, 0] is out of range: a tile has 8 slots"},
  };
  for (const Refusal& k : outOfRange)
    EXPECT_EQ(qvtest::messageOf<std::out_of_range>([&] { TTPermutator(src, k.mapping, shape, 1.0); }),
              k.message);
  // Coordinates beyond the sizes, or too few of them.
  qvtest::expectAssertion([&] { TTPermutator(src, {{{3, 0}, {0, 0}}}, shape, 1.0); },
                          "cordsToFlat", "cords.at(dim) < dimSizes.at(dim)");
  // One coordinate for a two-dimensional shape throws out_of_range.
  EXPECT_THROW(TTPermutator(src, {{{1}, {0, 0}}}, shape, 1.0), std::out_of_range);

  // An empty source list throws out_of_range even with an empty mapping.
  EXPECT_THROW(TTPermutator({}, Mapping(), shape, 1.0), std::out_of_range);
  std::vector<std::shared_ptr<CTile>> withNull = {src[0], nullptr};
  EXPECT_EQ(qvtest::messageOf<std::invalid_argument>([&] { TTPermutator(withNull, Mapping(), shape, 1.0); }),
            "TTPermutator: source tile 1 is null");
  std::vector<std::shared_ptr<CTile>> withEmpty = {src[0], std::make_shared<CTile>(*he)};
  EXPECT_EQ(qvtest::messageOf<std::invalid_argument>([&] { TTPermutator(withEmpty, Mapping(), shape, 1.0); }),
            "TTPermutator: source tile 1 holds no encryption");
  auto other = qvtest::createMockup(8, 4);
  // Two mockups have different context ids, and the message reports both ids.
  std::vector<std::shared_ptr<CTile>> mixed = {src[0], sources(*other, 1)[0]};
  EXPECT_EQ(qvtest::messageOf<std::invalid_argument>([&] { TTPermutator(mixed, Mapping(), shape, 1.0); }),
            "TTPermutator: source tile 1 belongs to another context (context id " +
                std::to_string(other->getContextId()) + ", expected " +
                std::to_string(he->getContextId()) + ")");

  // A result of another context is refused and left as it was, empty or filled.
  const std::string foreignMessage =
      "TTPermutator: the result tensor belongs to another context (context id " +
      std::to_string(other->getContextId()) + ", expected " + std::to_string(he->getContextId()) +
      ")";
  // A result tensor from the other context is refused before anything is written. An empty one
  // stays unpacked.
  CTileTensor foreign(*other);
  EXPECT_EQ(qvtest::messageOf<std::invalid_argument>(
                [&] { TTPermutator(src, Mapping(), shape, 1.0).getPermutation(foreign); }),
            foreignMessage);
  EXPECT_FALSE(foreign.isPacked());
  DoubleTensor threes({3, 4});
  threes.fill(3);
  // A filled foreign result keeps its shape and its values of 3 after the refusal.
  CTileTensor filled = qvtest::encrypted(*other, shape, threes);
  EXPECT_EQ(qvtest::messageOf<std::invalid_argument>([&] {
              TTPermutator(src, {{{0, 0}, {0, 5}}}, shape, 1.0).getPermutation(filled);
            }),
            foreignMessage);
  EXPECT_EQ(filled.getShape(), shape);
  EXPECT_EQ(decrypted(filled).getVals(true), threes.getVals(true));
}

TEST_F(TTPermutatorTest, CordsToFlat)
{
  // The first coordinate varies fastest: {1, 2} in sizes {3, 4} gives 1 + 2 * 3 = 7.
  EXPECT_EQ(TTPermutator::cordsToFlat({3, 4}, {1, 2}), 7);
  // Strides are 1, 3 and 3 * 4 = 12, so {2, 3, 1} gives 23.
  EXPECT_EQ(TTPermutator::cordsToFlat({3, 4, 2}, {2, 3, 1}), 2 + 3 * 3 + 12);
  // No dimensions gives flat index 0.
  EXPECT_EQ(TTPermutator::cordsToFlat({}, {}), 0);
  // Fewer coordinates than sizes throws out_of_range, while a coordinate equal to its size or
  // below zero fails an assertion.
  EXPECT_THROW(TTPermutator::cordsToFlat({3, 4}, {1}), std::out_of_range);
  qvtest::expectAssertion([] { TTPermutator::cordsToFlat({3, 4}, {1, 4}); }, "cordsToFlat",
                          "cords.at(dim) < dimSizes.at(dim)");
  qvtest::expectAssertion([] { TTPermutator::cordsToFlat({3, 4}, {-1, 1}); }, "cordsToFlat",
                          "cords.at(dim) >= 0");
}

// applyMask keeps the listed slots scaled by the mask value and zeroes the rest. Only a full set
// with mask 1 skips the product.
TEST_F(TTPermutatorTest, ApplyMask)
{
  const auto src = sources(*he, 1);
  Mapping identity;
  for (int i = 0; i < 8; ++i)
    identity[{i}] = {0, i};
  const TTShape shape = shapeOf({TTDim(8, 8)});
  struct Case
  {
    double maskValue;
    std::set<int> indexes;
    std::vector<double> expected;
    int products;
  };
  const std::vector<Case> cases = {
      {1.0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {1.0, {1, 6}, {0, 1, 0, 0, 0, 0, 6, 0}, 1},
      {-2.0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, -2, -4, -6, -8, -10, -12, -14}, 1},
      {0.5, {7}, {0, 0, 0, 0, 0, 0, 0, 3.5}, 1},
  };
  for (const Case& c : cases) {
    const TTPermutator permutator(src, identity, shape, c.maskValue);
    // Each case masks a fresh copy, so the source tile and later cases are unaffected.
    CTile tile(*src[0]);
    qvtest::startCounting(*he);
    permutator.applyMask(tile, c.indexes);
    EXPECT_EQ(qvtest::countOf(*he, RunStats::MULTIPLY_PLAIN_RAW), c.products);
    EXPECT_EQ(qvtest::decrypted(tile), c.expected);
  }

  // applyMask requires a non-empty index set, at most one index per slot (9 exceeds 8), and a tile
  // that holds an encryption.
  const TTPermutator permutator(src, identity, shape, 1.0);
  CTile tile(*src[0]);
  qvtest::expectAssertion([&] { permutator.applyMask(tile, {}); }, "applyMask",
                          "indexes.size() > 0");
  qvtest::expectAssertion([&] { permutator.applyMask(tile, {0, 1, 2, 3, 4, 5, 6, 7, 8}); },
                          "applyMask", "indexes.size() <= res.slotCount()");
  CTile empty(*he);
  qvtest::expectAssertion([&] { permutator.applyMask(empty, {0}); }, "applyMask",
                          "!res.isEmpty()");
}

TEST_F(TTPermutatorTest, SourcesAtTheBootstrappingIndexAreBootstrappedOnceWhenMasked)
{
  // Sources sit at the lowest chain index that still allows bootstrapping, so a mask product needs
  // a bootstrap first.
  auto bs = qvtest::createMockup(qvtest::bootstrappable(8, 12, BootstrapConfig(), true));
  const int minIndex = bs->getMinChainIndexForBootstrapping();
  const auto src = sources(*bs, 2, minIndex);
  Mapping identity;
  for (int i = 0; i < 8; ++i)
    identity[{i}] = {0, i};
  Mapping reverse;
  for (int i = 0; i < 8; ++i)
    reverse[{i}] = {1, 7 - i};
  const TTShape shape = shapeOf({TTDim(8, 8)});

  qvtest::startCounting(*bs);
  CTileTensor copy(*bs);
  // The identity mapping needs no rotation or mask, so nothing is bootstrapped.
  TTPermutator(src, identity, shape, 1.0).getPermutation(copy);
  EXPECT_EQ(qvtest::countOf(*bs, RunStats::BOOTSTRAP), 0);

  qvtest::startCounting(*bs);
  CTileTensor reversed(*bs);
  TTPermutator(src, reverse, shape, 1.0).getPermutation(reversed);
  // Four offsets mean four masks, but the count is 2, equal to the number of source tiles.
  EXPECT_EQ(qvtest::countOf(*bs, RunStats::BOOTSTRAP), 2) << "each source once, not each mask";
  // Destination slot i reads tile 1 slot 7 - i, giving 100 + 7 - i.
  EXPECT_EQ(qvtest::decrypted(reversed.getTile(0)),
            std::vector<double>({107, 106, 105, 104, 103, 102, 101, 100}));
  EXPECT_EQ(src[1]->getChainIndex(), minIndex) << "the caller's tiles stay";
  // A bootstrapped copy gives the reference index. The result sits one below it, the level taken
  // by the mask product.
  CTile bootstrapped(*src[1]);
  bootstrapped.bootstrap();
  EXPECT_EQ(reversed.getTile(0).getChainIndex(), bootstrapped.getChainIndex() - 1);
}
