/*
 * Tests TTEncoder, which packs a dense tensor into the tiles of a tile tensor shape, encrypts and
 * decrypts it, and compares decrypted values against expected ones. Most tests use a mockup
 * context whose tiles hold 16 slots. The path each test drives is the same: TTEncoder::encode
 * completes the shape from the values and fills the tiles, encrypt turns the plaintext tiles into
 * ciphertext tiles, and the decode or assertEquals methods read the values back. Encoding errors,
 * lazy encoding with sleep and wakeup, chain indexes and NaN or infinite values in assertEquals
 * are each tested on their own.
 */
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/Encoder.h"
#include "hebase/mockup/EmptyContext.h"
#include "math/TTEncoder.h"

using namespace quorvane;
using qvtest::encoded;
using qvtest::encrypted;
using qvtest::interleavedDim;
using qvtest::randomTensor;
using qvtest::shapeOf;

namespace {

// One round-trip case: a tile tensor shape, the sizes of the random tensor to pack into it, and a
// name that is printed in the trace when the case fails.
struct PackingCase
{
  std::string name;
  TTShape shape;
  // These sizes give the shape its original sizes. They may exceed one tile: 37 values over tiles
  // of 16 need 3 tiles, since 37 / 16 rounds up to 3.
  std::vector<int> dims;
};

// Every packing kind, tensor orders 1 to 4, on 16 slots.
std::vector<PackingCase> packingCases()
{
  TTShape diag = shapeOf({TTDim(8, 4), TTDim(8, 4)}, true);
  // The padded diagonal uses original sizes 6 and 7. 6 fills tiles of 2 exactly, while 7 leaves
  // one unused slot in its tile of 8.
  TTShape diagPadded = shapeOf({TTDim(6, 2), TTDim(7, 8)}, true);
  return {
      {"order 1", TTShape({16}), {10}},
      {"order 1 over tiles", TTShape({16}), {37}},
      {"order 2", TTShape({4, 4}), {3, 5}},
      {"order 3", TTShape({2, 2, 4}), {3, 2, 5}},
      {"order 4", TTShape({2, 2, 2, 2}), {3, 1, 2, 3}},
      {"interleaved", shapeOf({interleavedDim(5, 4), TTDim(3, 4)}), {5, 3}},
      {"interleaved raised", shapeOf({interleavedDim(3, 2, 4), TTDim(8, 8)}), {3, 8}},
      {"duplicated", shapeOf({TTDim(1, 4, 4), TTDim(5, 4)}), {1, 5}},
      {"partly duplicated", shapeOf({TTDim(1, 4, 2), TTDim(3, 4)}), {1, 3}},
      {"complex", shapeOf({TTDim(2, 2), TTDim(12, 8, 1, false, false, true)}), {2, 12}},
      {"complex duplicated", shapeOf({TTDim(1, 2, 4, false, false, true), TTDim(5, 8)}), {1, 5}},
      {"diagonal", diag, {8, 8}},
      {"diagonal padded", diagPadded, {6, 7}},
  };
}

// A tensor of two values: an element that agrees, then the case under test.
DoubleTensor twoValues(double first, double second)
{
  // Slot 0 always agrees, so any failure report in the assertEquals tests names slot 1.
  DoubleTensor res({2});
  res.at(0) = first;
  res.at(1) = second;
  return res;
}

} // namespace

class TTEncoderTest : public ::testing::Test
{
protected:
  // Error messages below show that this context expects 16 slots per tile. Its top chain index is
  // what encryption uses by default.
  std::shared_ptr<HeContext> he = qvtest::createMockup(16, 5);
};

TEST_F(TTEncoderTest, EveryPackingRoundTrips)
{
  for (const PackingCase& c : packingCases()) {
    SCOPED_TRACE(c.name + " " + c.shape.toString());
    // The fixed seed makes every run pack the same values.
    const DoubleTensor values = randomTensor(c.dims, 7);
    const TTEncoder encoder(*he);
    PTileTensor plain(*he);
    // Encoding completes the shape from the values, so it is no longer incomplete afterwards.
    encoder.encode(plain, c.shape, values);
    EXPECT_TRUE(plain.isPacked());
    EXPECT_FALSE(plain.getShape().isIncomplete());
    // The tensor holds exactly as many tiles as its shape computes.
    EXPECT_EQ(plain.getNumUsedTiles(), plain.getShape().getNumUsedTiles());
    // Every slot holds its element, unused slots 0.
    EXPECT_LT(plain.assertIntegrity(1e-9), 1e-9);
    // The mockup context encodes exactly, so the decoded values must match with a difference of 0,
    // not merely within a tolerance.
    EXPECT_EQ(qvtest::maxDiff(encoder.decodeDouble(plain), values), 0);

    CTileTensor cipher(*he);
    // Encryption keeps the plaintext's shape, which the next line checks.
    encoder.encrypt(cipher, plain);
    EXPECT_EQ(cipher.getShape(), plain.getShape());
    EXPECT_LT(cipher.assertIntegrity(1e-9), 1e-9);
    EXPECT_EQ(qvtest::maxDiff(encoder.decryptDecodeDouble(cipher), values), 0);
    // assertEquals returns the largest difference it found, which is 0 for an exact round trip.
    EXPECT_EQ(encoder.assertEquals(cipher, "round trip", values), 0);
  }
}

TEST_F(TTEncoderTest, SlotsOfATile)
{
  // [3/4, 5/4]: tile (0, 1) holds columns 4 to 7 of rows 0 to 2; element (i, j) = 10 i + j.
  DoubleTensor values({3, 5});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      values.at(i, j) = 10 * i + j;
  const PTileTensor plain = encoded(*he, TTShape({4, 4}), values);
  EXPECT_EQ(plain.getShape().toString(), "[3/4, 5/4]");
  // External sizes count the tiles along each dimension: 3 rows over a tile of 4 round up to 1,
  // and 5 columns over a tile of 4 round up to 2.
  EXPECT_EQ(plain.getShape().getExternalSizes(), std::vector<int>({1, 2}));
  const std::vector<double> slots = Encoder(*he).decodeDouble(plain.getTile(1));
  // Slots follow the tile row by row, slot 4 r + c. Tile 1 starts at column 4, the last original
  // column, so 4, 14 and 24 land in slots 0, 4 and 8. Columns 5 to 7 and row 3 lie outside the
  // tensor and stay 0.
  EXPECT_EQ(slots, std::vector<double>({4, 0, 0, 0, 14, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0}));

  // A fully duplicated dimension repeats its single value over the tile.
  DoubleTensor row({1, 2});
  row.at(0) = 1.5;
  row.at(1) = -2;
  const PTileTensor dup = encoded(*he, shapeOf({TTDim(1, 4, 4), TTDim(2, 4)}), row);
  // Each of the 4 rows of the tile repeats the pair (1.5, -2). Columns 2 and 3 lie past the
  // original size 2, so they are 0.
  EXPECT_EQ(Encoder(*he).decodeDouble(dup.getTile(0)),
            std::vector<double>({1.5, -2, 0, 0, 1.5, -2, 0, 0, 1.5, -2, 0, 0, 1.5, -2, 0, 0}));

  // Complex packing: slot j holds values 2j and 2j + 1.
  auto he4 = qvtest::createMockup(4, 2);
  DoubleTensor eight({8});
  for (int i = 0; i < 8; ++i)
    eight.at(i) = i + 1;
  const PTileTensor packed = encoded(*he4, shapeOf({TTDim(8, 4, 1, false, false, true)}), eight);
  EXPECT_EQ(Encoder(*he4).decodeComplex(packed.getTile(0)),
            (std::vector<std::complex<double>>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
}

TEST_F(TTEncoderTest, EncodingErrors)
{
  const TTEncoder encoder(*he);
  // Two complex-packed dimensions in one shape; encoding accepts at most one.
  TTShape twoComplex = shapeOf({TTDim(2, 4, 1, false, false, true), TTDim(2, 4, 1, false, false, true)});
  struct Case
  {
    TTShape shape;
    std::vector<int> dims;
    std::string message;
  };
  // Each refused shape and value size is paired with the exact invalid_argument message it must
  // raise.
  const std::vector<Case> cases = {
      {TTShape(), {3}, "Tile Tensor shape must be populated with at least one dimension"},
      {TTShape({4, 8}), {3, 5},
       "Tile Tensor shape defines tiles with incompatible number of slots (32 slots, while 16 "
       "were expected)"},
      {shapeOf({TTDim(3, 4, 1, true), TTDim(4, 4)}), {3, 4},
       "Tile Tensor shape defines unknown unused slots"},
      {TTShape({4, 4}), {15},
       "Values are of mismatched shape: received 1 dimensions, expecting 2 dimensions"},
      {shapeOf({TTDim(4, 4), TTDim(5, 4)}), {3, 5},
       "Values are of mismatched shape: dimension 0 has size 3, mismatching tile tensor shape "
       "dimension"},
      {twoComplex, {2, 2}, "Cannot encode with more than one complex packed dim"},
      {shapeOf({TTDim(1, 4, 4), TTDim(5, 4)}), {2, 5},
       "Values are of mismatched shape: dimension 0 has size 2, mismatching tile tensor shape "
       "dimension"},
  };
  for (const Case& c : cases) {
    PTileTensor res(*he);
    // res first holds a valid encoding, so each refused call can be checked to leave its shape as
    // it was.
    const PTileTensor before = encoded(*he, TTShape({16}), randomTensor({4}, 1));
    res = before;
    // quietMessageOf runs the call and returns the message of the invalid_argument it throws.
    EXPECT_EQ(qvtest::quietMessageOf<std::invalid_argument>(
                  [&] { encoder.encode(res, c.shape, randomTensor(c.dims, 2)); }),
              c.message);
    EXPECT_EQ(res.getShape(), before.getShape()) << "a refused encoding changes nothing";
  }
  // An incomplete complex-packed dimension refuses an odd number of values.
  EXPECT_EQ(qvtest::quietMessageOf<std::invalid_argument>([&] {
              // The original size -1 leaves the complex-packed dimension incomplete. The 7 values
              // supplied form an odd count, which complex packing refuses.
              PTileTensor res(*he);
              encoder.encode(res, shapeOf({TTDim(-1, 16, 1, false, false, true)}),
                             randomTensor({7}, 1));
            }),
            "complex-packing currently supports only even number of values");
  // A context without complex numbers refuses complex packing.
  class RealOnly : public MockupContext
  {
  public:
    // Complex support is switched off in the constructor, before init is called below.
    RealOnly() { traits.setSupportsComplexNumbers(false); }
  };
  RealOnly real;
  real.init(HeConfigRequirement::insecure(16, 2));
  EXPECT_EQ(qvtest::quietMessageOf<std::invalid_argument>([&] {
              PTileTensor res(real);
              TTEncoder(real).encode(res, shapeOf({TTDim(8, 16, 1, false, false, true)}),
                                     randomTensor({8}, 1));
            }),
            "Cannot perform complex packing: complex numbers not supported by HE context");
  // Refused chain index.
  EXPECT_THROW(
      {
        PTileTensor res(*he);
        encoder.encode(res, TTShape({16}), randomTensor({3}, 1), 9);
      },
      std::invalid_argument);
}

// Each interleaved dimension is within 4 tiles per value; together they
// would make 96 tiles for 6 values.
TEST_F(TTEncoderTest, ShapesSpreadOverTooManyTilesAreRefusedBeforeAnyTile)
{
  // Each interleaved dimension alone stays within 4 tiles per value. Together, external sizes 12
  // and 8 make 96 tiles for 3 × 2 = 6 values, which is 16 tiles per value.
  TTShape spread = shapeOf({interleavedDim(3, 2, 12), interleavedDim(2, 8, 8)});
  const TTEncoder encoder(*he);
  PTileTensor res = encoded(*he, TTShape({16}), randomTensor({4}, 1));
  // All three ways of building a tensor of this shape must raise the same message, so the check
  // runs before any tile is made.
  const std::vector<std::pair<std::string, std::function<void()>>> makers = {
      {"encode", [&] { encoder.encode(res, spread, randomTensor({3, 2}, 2)); }},
      {"a CTileTensor of the shape", [&] { CTileTensor made(*he, spread); }},
      {"a PTileTensor of the shape", [&] { PTileTensor made(*he, spread); }},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.first);
    EXPECT_EQ(qvtest::quietMessageOf<std::invalid_argument>(m.second),
              "Dimension 1 brings the interleaved dimensions to 96 tiles for 6 values, more "
              "than 4 tiles per value");
  }
  // res still holds its earlier 4-value encoding after the refused encode.
  EXPECT_EQ(res.getShape().toString(), "[4/16]") << "a refused encoding changes nothing";
  // Within 4 tiles per value together, the shape encodes.
  spread.getDim(1).setInterleavedExternalSize(2);
  encoder.encode(res, spread, randomTensor({3, 2}, 2));
  EXPECT_EQ(res.getNumUsedTiles(), 24);
}

TEST_F(TTEncoderTest, ChainIndexes)
{
  const DoubleTensor values = randomTensor({3, 5}, 3);
  // Without an explicit chain index, encryption uses the context's top index.
  EXPECT_EQ(encrypted(*he, TTShape({4, 4}), values).getChainIndex(), he->getTopChainIndex());
  const CTileTensor low = encrypted(*he, TTShape({4, 4}), values, 2);
  EXPECT_EQ(low.getChainIndex(), 2);
  // The requested index reaches every tile, not just the tensor's own record of it.
  EXPECT_EQ(low.getTile(1).getChainIndex(), 2);
  EXPECT_EQ(encoded(*he, TTShape({4, 4}), values, 3).getChainIndex(), 3);
}

TEST_F(TTEncoderTest, DecodingAnUnencodedTensorIsRefused)
{
  // A freshly constructed tensor has no shape and no tiles, so decoding, encrypting and decrypting
  // it are each refused.
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { TTEncoder(*he).decodeDouble(PTileTensor(*he)); }, "Tile Tensor has not been encoded yet");
  CTileTensor res(*he);
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { TTEncoder(*he).encrypt(res, PTileTensor(*he)); },
      "This tile tensor has not been packed");
  PTileTensor plain(*he);
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { TTEncoder(*he).decrypt(plain, CTileTensor(*he)); },
      "This tile tensor has not been packed");
}

TEST_F(TTEncoderTest, OtherContextsAreRefused)
{
  // This context is built with the same parameters but has a different context id, and the id is
  // what the check compares.
  auto other = qvtest::createMockup(16, 5);
  const CTileTensor c = encrypted(*other, TTShape({16}), randomTensor({4}, 1));
  PTileTensor res(*he);
  // The message names both ids, taken from the contexts at run time.
  const std::string message = "The tile tensor belongs to another context (context id " +
                              std::to_string(other->getContextId()) + ", expected " +
                              std::to_string(he->getContextId()) + ")";
  qvtest::expectThrowWithMessage<std::invalid_argument>(
      [&] { TTEncoder(*he).decrypt(res, c); }, message);
}

TEST_F(TTEncoderTest, LazyEncoding)
{
  const DoubleTensor values = randomTensor({3, 5}, 4);
  // A lazy encoder records the shape, values and chain index but packs no tiles.
  const TTEncoder lazy(*he, LAZY_ENCODING);
  PTileTensor plain(*he);
  lazy.encode(plain, TTShape({4, 4}), values, 2);
  EXPECT_EQ(plain.getLazyMode(), LAZY_ENCODING);
  EXPECT_FALSE(plain.isPacked());
  EXPECT_EQ(plain.getChainIndex(), 2);
  // The used tile count comes from the shape, 1 × 2 here, even though no tile has been packed yet.
  EXPECT_EQ(plain.getNumUsedTiles(), 2);
  // Decoding a sleeping tensor reads the kept values directly, without packing.
  EXPECT_EQ(qvtest::maxDiff(lazy.decodeDouble(plain), values), 0);

  // Changing the chain index while the tensor sleeps only changes the index that a later wakeup
  // will use.
  plain.setChainIndex(1);
  EXPECT_EQ(plain.getChainIndex(), 1);
  EXPECT_FALSE(plain.isPacked());
  // Waking up packs the tiles at the index set last (1), not the index given to encode (2).
  plain.wakeup();
  EXPECT_TRUE(plain.isPacked());
  EXPECT_EQ(plain.getLazyMode(), LAZY_ENCODING);
  EXPECT_EQ(plain.getTile(1).getChainIndex(), 1);
  EXPECT_LT(plain.assertIntegrity(1e-9), 1e-9);
  // Sleeping drops the packed tiles but keeps the lazy mode and the values.
  plain.sleep();
  EXPECT_FALSE(plain.isPacked());
  // A non-lazy encoder can still decode the sleeping tensor.
  EXPECT_EQ(qvtest::maxDiff(TTEncoder(*he).decodeDouble(plain), values), 0);

  const std::string message = "Error - Chain index out of range. newChainIndex=6, should be 0..." +
                              std::to_string(he->getTopChainIndex());
  // 6 exceeds the top index, so the call is refused, and the stored index stays at 1.
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { plain.setLazyChainIndex(6); }, message);
  EXPECT_EQ(plain.getChainIndex(), 1);
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { plain.setChainIndex(-1); },
                                                     "Error - Chain index out of range. "
                                                     "newChainIndex=-1, should be 0..." +
                                                         std::to_string(he->getTopChainIndex()));
  // Without explicit chain indexes any value is stored.
  qvtest::NoChainIndexMockupContext plainContext;
  // This context has no explicit chain indexes, so any lazy index is stored unchecked, -1
  // included.
  plainContext.init(HeConfigRequirement::insecure(16, 2));
  PTileTensor free(plainContext);
  free.setLazyChainIndex(-1);
  EXPECT_EQ(free.getLazyChainIndex(), -1);
}

// A lazily encoded tensor holds no tiles until it is woken up: encryption
// refuses it unpacked (the ciphertext tensor keeps what it held) and encrypts
// it once woken.
TEST_F(TTEncoderTest, EncryptionNeedsALazyTensorWokenUp)
{
  const DoubleTensor values = randomTensor({4, 6}, 6);
  // 4 rows over tiles of 2 need 2 tiles, and 6 columns fit in one tile of 8, so the tensor uses 2
  // tiles.
  const TTShape shape({2, 8});
  PTileTensor lazy(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(lazy, shape, values);
  ASSERT_FALSE(lazy.isPacked());
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { lazy.validatePacked(); },
                                                     "This tile tensor has not been packed");
  const TTEncoder encoder(*he);
  CTileTensor target = qvtest::encrypted(*he, TTShape({16}), randomTensor({16}, 7));
  // The serialized form of target is kept so the refused encryption can be shown to leave its
  // contents unchanged.
  const std::string before = qvtest::saved(target);
  qvtest::expectThrowWithMessage<std::runtime_error>([&] { encoder.encrypt(target, lazy); },
                                                     "This tile tensor has not been packed");
  EXPECT_EQ(qvtest::saved(target), before);

  lazy.wakeup();
  lazy.validatePacked();
  encoder.encrypt(target, lazy);
  // After a successful encryption, target holds the 2 tiles of the new shape in place of its
  // earlier single tile.
  EXPECT_EQ(target.getNumUsedTiles(), 2);
  EXPECT_EQ(target.getShape(), lazy.getShape());
  EXPECT_LT(qvtest::maxDiff(encoder.decryptDecodeDouble(target), values), 1e-9);
  // Encrypted tiles take the chain index of the woken plaintext.
  EXPECT_EQ(target.getTileAt({1, 0}).getChainIndex(), lazy.getChainIndex());
}

TEST_F(TTEncoderTest, EmptyBackendEncodesNothing)
{
  // This backend stores no slot data, yet encoding still succeeds and builds the shape.
  EmptyContext empty;
  empty.init(HeConfigRequirement::insecure(16, 3));
  const TTEncoder encoder(empty);
  PTileTensor plain(empty);
  encoder.encode(plain, TTShape({4, 4}), randomTensor({3, 5}, 5));
  EXPECT_TRUE(plain.isPacked());
  // The tile count comes from the shape, 1 × 2, even though the tiles hold nothing.
  EXPECT_EQ(plain.getNumUsedTiles(), 2);
  const DoubleTensor decoded = encoder.decodeDouble(plain);
  EXPECT_EQ(decoded.getShape(), std::vector<int>({3, 5}));
  // Decoding keeps the original 3 × 5 sizes and yields only zeros.
  EXPECT_EQ(qvtest::maxDiff(decoded, DoubleTensor({3, 5})), 0);
}

TEST_F(TTEncoderTest, AssertEquals)
{
  DoubleTensor one({1});
  one.at(0) = 1.0;
  DoubleTensor nearOne(one);
  nearOne.at(0) = 1.0000001;
  const CTileTensor c = encrypted(*he, TTShape({16}), nearOne);
  const TTEncoder encoder(*he);
  // The returned difference is |1.0000001 - 1| = 1e-7, which is below the eps of 1e-6, so the call
  // passes.
  EXPECT_NEAR(encoder.assertEquals(c, "near", one, 1e-6), 1e-7, 1e-12);

  DoubleTensor two(one);
  two.at(0) = 2.0;
  DoubleTensor twoPointOne(one);
  twoPointOne.at(0) = 2.1;
  const CTileTensor c2 = encrypted(*he, TTShape({16}), twoPointOne);
  // The failure report goes to standard output; this capture collects it for the checks below.
  qvtest::CoutCapture out;
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { encoder.assertEquals(c2, "far", two, 1e-6); }, "Assert Equals Failed");
  // rfind with position 0 matches only at the start, so this checks the report's prefix.
  EXPECT_EQ(out.str().rfind("Error in checking diff:\nfar, at slot 0, expected value: ", 0), 0u)
      << out.str();
  EXPECT_NE(out.str().find(", relative-diff: "), std::string::npos);

  // Shapes are checked before the values.
  EXPECT_THROW(encoder.assertEquals(encrypted(*he, TTShape({4, 4}), randomTensor({3, 4}, 1)), "shape",
                                    randomTensor({4, 3}, 1)),
               std::invalid_argument);
  // This cipher holds one value, fewer than the 2 expected values passed to assertEquals.
  const CTileTensor c0 = encrypted(*he, TTShape({16}), DoubleTensor({1}));
  qvtest::expectThrowWithMessage<std::runtime_error>(
      [&] { encoder.assertEquals(c0, "size", randomTensor({2}, 1)); },
      "Size of expected values vector is bigger than size of cipher");
}

// With percent the relative diff is the diff over |actual|, or |expected|
// where the decrypted value is 0, as the tile encoder takes it: both give the
// same verdict, result and report.
TEST_F(TTEncoderTest, AssertEqualsByPercentAgreesWithTheTileEncoder)
{
  struct Case
  {
    double actual;
    double expected;
    double eps;
    bool passes;
    std::string report;
  };
  const std::string heading = "Error in checking relative diff:\nrel, at slot 1, expected value: ";
  // Worked numbers. With actual 0, the relative-diff equals the diff: 5 fails eps 2, and 0.5
  // passes eps 0.6 but fails eps 0.4. Actual 2 against expected 3 gives 1 / 2 = 0.5. Actual -4
  // against expected 0 gives 4 / 4 = 1, which passes eps 1.
  const std::vector<Case> cases = {
      {0, 5.0, 2, false,
       heading + "(5,0), actual value: (0,0), diff: (5,0), relative-diff: 5, epsilon: 2\n"},
      {0, 0.5, 0.6, true, ""},
      {0, 0.5, 0.4, false,
       heading + "(0.5,0), actual value: (0,0), diff: (0.5,0), relative-diff: 0.5, "
                  "epsilon: 0.4\n"},
      {0, 0, 1e-6, true, ""},
      {2, 3, 0.6, true, ""},
      {2, 3, 0.4, false, heading + "(3,0), actual value: (2,0), diff: (1,0), relative-diff: 0.5, "
                  "epsilon: 0.4\n"},
      {-4, 0, 1, true, ""},
  };
  const TTEncoder encoder(*he);
  for (const Case& c : cases) {
    SCOPED_TRACE("actual " + std::to_string(c.actual) + ", expected " + std::to_string(c.expected) +
                 ", eps " + std::to_string(c.eps));
    const DoubleTensor expected = twoValues(0.25, c.expected);
    const CTileTensor tensor = encrypted(*he, TTShape({16}), twoValues(0.25, c.actual));
    CTile tile(*he);
    // The same two values are encrypted into a single tile, so the tile encoder's own assertEquals
    // can be compared with the tile-tensor encoder's.
    encoder.getEncoder().encodeEncrypt(tile, std::vector<double>{0.25, c.actual}, -1);
    const std::vector<double> tileExpected{0.25, c.expected};
    // Even in percent mode, a passing call returns this absolute difference, not the relative one.
    const double diff = std::abs(c.actual - c.expected);
    if (c.passes) {
      EXPECT_EQ(encoder.assertEquals(tensor, "rel", expected, c.eps, true), diff);
      EXPECT_EQ(encoder.getEncoder().assertEquals(tile, "rel", tileExpected, c.eps, true), diff);
      continue;
    }
    // Both encoders must throw and print the same report, byte for byte.
    for (const bool tileEncoder : {false, true}) {
      qvtest::CoutCapture out;
      qvtest::expectThrowWithMessage<std::runtime_error>(
          [&] {
            if (tileEncoder)
              encoder.getEncoder().assertEquals(tile, "rel", tileExpected, c.eps, true);
            else
              encoder.assertEquals(tensor, "rel", expected, c.eps, true);
          },
          "Assert Equals Failed");
      EXPECT_EQ(out.str(), c.report) << (tileEncoder ? "tile encoder" : "tile-tensor encoder");
    }
  }
}

// NaN compares above no eps: a slot holding NaN on either side fails, with
// percent or without, in the tile-tensor encoder and in the tile encoder alike,
// and the report prints an unsigned nan (inf - inf makes a NaN with its sign set).
TEST_F(TTEncoderTest, AssertEqualsFailsOnNaNAndInfinitiesInBothEncoders)
{
  // Element 0 agrees; element 1 holds the case.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    std::string name;
    double actual;
    double expected;
    bool percent;
    std::string report; // after "values, at slot 1, expected value: "
  };
  // Any NaN on either side makes both the diff and the relative-diff print as nan.
  const std::string nanDiffs = ", diff: (nan,0), relative-diff: nan, epsilon: 1e-06\n";
  // With infinities, inf - inf is NaN, and a finite diff over |inf| is 0. An infinite decrypted
  // value with percent gives inf / inf, which is nan. An infinite expected value with no percent
  // reports a relative-diff of inf.
  const std::vector<Case> cases = {
      {"NaN decrypted", nan, 1, false, "(1,0), actual value: (nan,0)" + nanDiffs},
      {"NaN expected", 1, nan, false, "(nan,0), actual value: (1,0)" + nanDiffs},
      {"NaN on both sides", nan, nan, false, "(nan,0), actual value: (nan,0)" + nanDiffs},
      {"negative NaN decrypted", -nan, 1, false, "(1,0), actual value: (nan,0)" + nanDiffs},
      {"NaN decrypted, percent", nan, 1, true, "(1,0), actual value: (nan,0)" + nanDiffs},
      {"NaN expected, percent", 1, nan, true, "(nan,0), actual value: (1,0)" + nanDiffs},
      {"NaN decrypted, zero expected", nan, 0, true, "(0,0), actual value: (nan,0)" + nanDiffs},
      {"negative NaN expected, percent", 2, -nan, true, "(nan,0), actual value: (2,0)" + nanDiffs},
      {"infinities", inf, inf, false, "(inf,0), actual value: (inf,0)" + nanDiffs},
      {"infinities, percent", inf, inf, true, "(inf,0), actual value: (inf,0)" + nanDiffs},
      {"infinite decrypted, percent", inf, 1, true,
       "(1,0), actual value: (inf,0), diff: (inf,0), relative-diff: nan, epsilon: 1e-06\n"},
      {"infinite expected", 1, inf, false,
       "(inf,0), actual value: (1,0), diff: (inf,0), relative-diff: inf, epsilon: 1e-06\n"},
      {"infinite expected, zero decrypted, percent", 0, -inf, true,
       "(-inf,0), actual value: (0,0), diff: (inf,0), relative-diff: inf, epsilon: 1e-06\n"},
      {"opposite infinities", -inf, inf, false,
       "(inf,0), actual value: (-inf,0), diff: (inf,0), relative-diff: nan, epsilon: 1e-06\n"},
  };
  const TTEncoder encoder(*he);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CTileTensor tensor = encrypted(*he, TTShape({16}), twoValues(0.5, c.actual));
    CTile tile(*he);
    encoder.getEncoder().encodeEncrypt(tile, std::vector<double>{0.5, c.actual}, -1);
    // The heading names the relative check only when percent is set.
    const std::string heading = c.percent ? "Error in checking relative diff:\n"
                                          : "Error in checking diff:\n";
    for (const bool tileEncoder : {false, true}) {
      qvtest::CoutCapture out;
      qvtest::expectThrowWithMessage<std::runtime_error>(
          [&] {
            if (tileEncoder)
              encoder.getEncoder().assertEquals(tile, "values", std::vector<double>{0.5, c.expected},
                                                1e-6, c.percent);
            else
              encoder.assertEquals(tensor, "values", twoValues(0.5, c.expected), 1e-6, c.percent);
          },
          "Assert Equals Failed");
      EXPECT_EQ(out.str(), heading + "values, at slot 1, expected value: " + c.report)
          << (tileEncoder ? "tile encoder" : "tile-tensor encoder");
    }
  }
  // A NaN eps covers no slot, equal values included: every slot passed.
  for (const double eps : {nan, -nan}) {
    for (const bool percent : {false, true}) {
      // Equal values 0.5 and 2 are used, so only the NaN eps can make the check fail.
      const CTileTensor tensor = encrypted(*he, TTShape({16}), twoValues(0.5, 2));
      CTile tile(*he);
      encoder.getEncoder().encodeEncrypt(tile, std::vector<double>{0.5, 2}, -1);
      for (const bool tileEncoder : {false, true}) {
        qvtest::CoutCapture out;
        qvtest::expectThrowWithMessage<std::runtime_error>(
            [&] {
              if (tileEncoder)
                encoder.getEncoder().assertEquals(tile, "values", std::vector<double>{0.5, 2},
                                                  eps, percent);
              else
                encoder.assertEquals(tensor, "values", twoValues(0.5, 2), eps, percent);
            },
            "Assert Equals Failed");
        // Slot 0 fails first, and only that slot appears in the report, with diff 0 and epsilon
        // printed as nan.
        EXPECT_EQ(out.str(), std::string(percent ? "Error in checking relative diff:\n"
                                                 : "Error in checking diff:\n") +
                                 "values, at slot 0, expected value: (0.5,0), actual value: "
                                 "(0.5,0), diff: (0,0), relative-diff: 0, epsilon: nan\n")
            << (tileEncoder ? "tile encoder" : "tile-tensor encoder") << ", percent " << percent;
      }
    }
  }
  // Zeros on both sides pass by percent although their relative diff is 0 / 0.
  const CTileTensor zeros = encrypted(*he, TTShape({16}), DoubleTensor({2}));
  // Two zero slots pass in percent mode, and the call returns a diff of 0.
  EXPECT_EQ(encoder.assertEquals(zeros, "zeros", DoubleTensor({2}), 1e-6, true), 0);
  CTile zeroTile(*he);
  encoder.getEncoder().encodeEncrypt(zeroTile, std::vector<double>{0, 0}, -1);
  EXPECT_EQ(encoder.getEncoder().assertEquals(zeroTile, "zeros", std::vector<double>{0, 0}, 1e-6,
                                              true),
            0);
}

TEST_F(TTEncoderTest, GenericPacking)
{
  const DoubleTensor values = randomTensor({3, 5}, 6);
  CTileTensor res(*he);
  // The default config chooses 4 × 4 tiles for 3 × 5 values and encrypts at chain index 5.
  TTEncoder(*he).encodeEncryptGenericPacking(res, values, GenericPackingConfig());
  EXPECT_EQ(res.getShape().toString(), "[3/4, 5/4]");
  EXPECT_EQ(res.getChainIndex(), 5);
  EXPECT_EQ(qvtest::maxDiff(qvtest::decrypted(res), values), 0);
  GenericPackingConfig batch;
  batch.option = BATCH_PACKING;
  // Batch packing along dimension 1 gives a 16-slot tile to 5 and leaves 3 untiled.
  batch.batchDim = 1;
  TTEncoder(*he).encodeEncryptGenericPacking(res, values, batch);
  EXPECT_EQ(res.getShape().toString(), "[3, 5/16]");
  // Without batchDim, batch packing is refused with runtime_error, and res keeps the shape from
  // the previous call.
  batch.batchDim.reset();
  EXPECT_THROW(TTEncoder(*he).encodeEncryptGenericPacking(res, values, batch), std::runtime_error);
  EXPECT_EQ(res.getShape().toString(), "[3, 5/16]");
}
