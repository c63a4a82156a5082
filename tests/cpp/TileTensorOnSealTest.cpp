// Tile tensors on the SEAL CKKS context: packings, arithmetic with
// broadcasting, chain indexes, integrity and saved tensors.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/seal/SealCkksContext.h"

using namespace quorvane;
using qvtest::combined;
using qvtest::decrypted;
using qvtest::encoded;
using qvtest::encrypted;
using qvtest::maxDiff;
using qvtest::randomTensor;
using qvtest::shapeOf;

namespace {

// Tolerance on the CKKS approximation error, used for every value comparison and integrity check
// below.
const double EPS = 1e-5;

std::shared_ptr<HeContext> sealContext() { return qvtest::smallSealContext(); }

} // namespace

TEST(TileTensorOnSeal, PackingsRoundTrip)
{
  const HeContext& he = *sealContext();
  struct Case
  {
    TTShape shape;
    std::vector<int> dims;
  };
  // Each case pairs a shape with the tensor's dimensions, which may exceed a tile (1500 over 1024
  // needs two tiles) or fall short of it, so both padding and multiple tiles are exercised.
  const std::vector<Case> cases = {
      {TTShape({1024}), {1500}},
      {TTShape({32, 32}), {40, 20}},
      {shapeOf({qvtest::interleavedDim(50, 32), TTDim(20, 32)}), {50, 20}},
      {shapeOf({TTDim(1, 32, 32), TTDim(20, 32)}), {1, 20}},
      {shapeOf({TTDim(6, 2), TTDim(40, 512, 1, false, false, true)}), {6, 40}},
      {shapeOf({TTDim(64, 32), TTDim(64, 32)}, true), {64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.toString());
    const DoubleTensor values = randomTensor(c.dims, 21);
    const CTileTensor t = encrypted(he, c.shape, values);
    EXPECT_LT(maxDiff(decrypted(t), values), EPS);
    // assertIntegrity returns a measured error, which must also stay under the tolerance.
    EXPECT_LT(t.assertIntegrity(EPS), EPS);
  }
}

TEST(TileTensorOnSeal, ArithmeticAndChainIndexes)
{
  const HeContext& he = *sealContext();
  const int top = he.getTopChainIndex();
  const DoubleTensor m = randomTensor({40, 64}, 22);
  const DoubleTensor column = randomTensor({40, 1}, 23);
  const TTShape full = shapeOf({TTDim(40, 64), TTDim(64, 16)});
  // The second dimension has original size 1, so the 40x1 column is broadcast across all 64
  // columns when multiplied with a tensor of the full shape.
  const TTShape dup = shapeOf({TTDim(40, 64), TTDim(1, 16, 16)});
  DoubleTensor expected(m);
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 64; ++j)
      expected.at(i, j) = m.at(i, j) * column.at(i, 0) + m.at(i, j);

  CTileTensor c = encrypted(he, dup, column);
  const CTileTensor cm = encrypted(he, full, m);
  c.multiply(cm);
  // 40 rows fit in one tile of 64, and 64 columns over tiles of 16 need 4 tiles, giving 4 used
  // tiles.
  EXPECT_EQ(c.getNumUsedTiles(), 4);
  // The ciphertext multiplication consumes one chain level; the addition that follows consumes
  // none.
  EXPECT_EQ(c.getChainIndex(), top - 1);
  c.add(cm);
  EXPECT_EQ(c.getChainIndex(), top - 1);
  EXPECT_LT(maxDiff(decrypted(c), expected), EPS);

  CTileTensor p = encrypted(he, full, m);
  p.multiplyPlain(encoded(he, full, m));
  p.square();
  // multiplyPlain and square each consume a level, so x*x then squared gives x^4 at top - 2.
  EXPECT_EQ(p.getChainIndex(), top - 2);
  EXPECT_LT(maxDiff(decrypted(p), combined(m, m, [](double x, double) { return x * x * x * x; })),
            EPS);
  // Re-encryption brings the tensor back to the top chain index while keeping its values.
  p.reEncrypt();
  EXPECT_EQ(p.getChainIndex(), top);
  EXPECT_LT(maxDiff(decrypted(p), combined(m, m, [](double x, double) { return x * x * x * x; })),
            EPS);
  CTileTensor s = encrypted(he, full, m);
  s.multiplyScalar(-0.5);
  EXPECT_LT(maxDiff(decrypted(s), combined(m, m, [](double x, double) { return -0.5 * x; })), EPS);
}

TEST(TileTensorOnSeal, SavedTensors)
{
  const HeContext& he = *sealContext();
  const DoubleTensor values = randomTensor({40, 20}, 24);
  // The explicit chain index 2 is checked to survive saving and loading.
  const CTileTensor c = encrypted(he, TTShape({32, 32}), values, 2);
  std::istringstream in(qvtest::saved(c));
  CTileTensor loaded(he);
  loaded.load(in);
  EXPECT_EQ(loaded.getShape(), c.getShape());
  EXPECT_EQ(loaded.getChainIndex(), 2);
  EXPECT_LT(maxDiff(decrypted(loaded), values), EPS);

  const PTileTensor p = encoded(he, TTShape({32, 32}), values, 1);
  std::istringstream pin(qvtest::saved(p));
  PTileTensor ploaded(he);
  ploaded.load(pin);
  EXPECT_EQ(ploaded.getChainIndex(), 1);
  // A plaintext tensor is decoded directly, with no decryption step.
  EXPECT_LT(maxDiff(TTEncoder(he).decodeDouble(ploaded), values), EPS);
}

// SEAL estimates its tiles' memory: each of the two polynomials holds
// slots x 2 coefficients of 8 bytes per prime (chain index + 1 primes).
TEST(TileTensorOnSeal, PrintedMemoryEstimate)
{
  const HeContext& he = *sealContext();
  const CTileTensor c = encrypted(he, TTShape({32, 32}), randomTensor({2048, 20}, 25), 2);
  // 2048 rows over tiles of 32 give 64 tiles, and the 20 columns fit in one tile of 32.
  ASSERT_EQ(c.getNumUsedTiles(), 64);
  EXPECT_EQ(c.getEstimatedMemoryUsageBytes(), 64 * 1024 * 3 * 16 * 2);
  const std::string printed = c.toString(VERBOSITY_LOW);
  // 64 x 1024 x 3 x 16 x 2 is 6,291,456 bytes, printed as 0.006 GB.
  const std::string tail = " tiles=64 memory=0.006 GB\n";
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << printed;
}
