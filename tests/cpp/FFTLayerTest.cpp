// FFT layers of the bootstrapping transforms: their stages, joining, products,
// application to ciphertexts, persistence, and the rotation dependency tree.

#include <complex>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BootstrapTestUtils.h"
#include "TestUtils.h"
#include "hebase/PTile.h"
#include "math/bootstrap/seal/BootstrapCore.h"
#include "math/bootstrap/seal/FFTLayer.h"
#include "math/bootstrap/seal/FFTUtils.h"

using namespace quorvane;
using namespace qvtest;

namespace {

using Complex = std::complex<double>;
using Matrix = std::vector<std::vector<Complex>>;

// Lists the rotation amounts of the layer's clear diagonals in the order getDiagonals iterates
// them, for comparison with the expected key vectors.
std::vector<int> keysOf(const FFTLayer& layer)
{
  std::vector<int> keys;
  for (const auto& entry : layer.getDiagonals())
    keys.push_back(entry.first);
  return keys;
}

// The layer as an n x n matrix: row k holds d_r[k] in column k + r.
Matrix matrixOf(const FFTLayer& layer, int n)
{
  // Starts from zeros, so a diagonal that lands on an already filled cell adds to it rather than
  // replacing it.
  Matrix m(n, std::vector<Complex>(n));
  // Columns wrap modulo n. For n = 8 and r = 7, row 3 gets d_7[3] in column (3 + 7) % 8 = 2.
  for (const auto& [r, d] : layer.getDiagonals())
    for (int k = 0; k < n; ++k)
      m[k][(k + r) % n] += d[k];
  return m;
}

// Plain triple-loop product c = a b of square matrices sized by a. Applied to a vector, b acts
// first and a second.
Matrix multiply(const Matrix& a, const Matrix& b)
{
  const size_t n = a.size();
  Matrix c(n, std::vector<Complex>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k)
      for (size_t j = 0; j < n; ++j)
        c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The stages applied in order, as one matrix.
Matrix matrixOf(const FFTUtils::Layers& layers, int n)
{
  // Each later stage multiplies on the left, so layers[0] acts first on a vector. For three stages
  // the result is L2 L1 L0.
  Matrix m = matrixOf(layers[0], n);
  for (size_t t = 1; t < layers.size(); ++t)
    m = multiply(matrixOf(layers[t], n), m);
  return m;
}

double distanceToIdentity(const Matrix& m, Complex factor)
{
  // Largest entrywise distance from factor times the identity. The tests compare it with a
  // tolerance because the layers hold floating-point roots.
  double worst = 0;
  for (size_t i = 0; i < m.size(); ++i)
    for (size_t j = 0; j < m.size(); ++j)
      worst = std::max(worst, std::abs(m[i][j] - (i == j ? factor : Complex(0))));
  return worst;
}

// A layer of the core whose encoded diagonals have the given rotations.
FFTLayer layerWithKeys(const BootstrapCore& core, const std::vector<int>& keys)
{
  // Each key gets the same plaintext, so layers built here differ only in their set of rotation
  // amounts. Their clear diagonals are never set.
  FFTLayer layer(core);
  for (int r : keys) {
    PTile p(core.getHeContext());
    Encoder(core.getHeContext()).encode(p, 1.0, 3);
    layer.getEncodedDiagonals().emplace(r, std::move(p));
  }
  return layer;
}

} // namespace

TEST(FFTLayers, StagesForEightSlots)
{
  const BootstrapCore& core = mockupCore(8);
  FFTUtils utils(core);
  FFTUtils::Layers layers;
  // With 8 slots the encoding takes 3 stages with keys {0, 4}, {0, 2, 6} and {0, 1, 7}, where 6
  // and 7 stand for the rotations -2 and -1 modulo 8.
  utils.computeEncodingLayers(layers, 1.0);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(keysOf(layers[0]), (std::vector<int>{0, 4}));
  EXPECT_EQ(keysOf(layers[1]), (std::vector<int>{0, 2, 6}));
  EXPECT_EQ(keysOf(layers[2]), (std::vector<int>{0, 1, 7}));
  // Decoding has the same stages in reverse order.
  utils.computeDecodingLayers(layers, 1.0);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(keysOf(layers[0]), (std::vector<int>{0, 1, 7}));
  EXPECT_EQ(keysOf(layers[1]), (std::vector<int>{0, 2, 6}));
  EXPECT_EQ(keysOf(layers[2]), (std::vector<int>{0, 4}));
  // The mirror variant has 5 stages. The first holds only diagonal 0, with entry 0 and then -i.
  // The last holds diagonal 0 equal to getRoot(k, 1) times the factor, as the run with 2.0 shows.
  utils.computeDecodingMirrorLayers(layers, 1.0);
  ASSERT_EQ(layers.size(), 5u);
  EXPECT_EQ(keysOf(layers[0]), (std::vector<int>{0}));
  EXPECT_EQ(layers[0].getDiagonals().at(0),
            (std::vector<Complex>{0, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1},
                                  {0, -1}}));
  EXPECT_EQ(keysOf(layers[4]), (std::vector<int>{0}));
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(layers[4].getDiagonals().at(0)[k], core.getRoot(k, 1)) << k;
  utils.computeDecodingMirrorLayers(layers, 2.0);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(layers[4].getDiagonals().at(0)[k], 2.0 * core.getRoot(k, 1)) << k;
}

TEST(FFTLayers, TwiddleFactorsFromTheRootTable)
{
  const BootstrapCore& core = mockupCore(8);
  FFTUtils utils(core);
  // zeta_(4L)^(5^j mod 4L) is entry (5^j mod 4L) * n / L of the table of 4n roots.
  EXPECT_EQ(utils.getTwiddle(8, 0), core.getRoots()[1]);
  // Worked from the rule above with n = 8: L = 8 gives 4L = 32 and n / L = 1, so j = 0, 1, 2 give
  // entries 1, 5 and 25. L = 4, j = 1 gives 5 mod 16 = 5 times 2 = 10. L = 2, j = 1 gives 5 mod 8
  // = 5 times 4 = 20.
  EXPECT_EQ(utils.getTwiddle(8, 1), core.getRoots()[5]);
  EXPECT_EQ(utils.getTwiddle(8, 2), core.getRoots()[25]);
  EXPECT_EQ(utils.getTwiddle(4, 1), core.getRoots()[10]);
  EXPECT_EQ(utils.getTwiddle(2, 1), core.getRoots()[20]);
}

TEST(FFTLayers, DecodingTimesEncodingIsTheIdentityBeforeAndAfterJoining)
{
  for (int n : {8, 32}) {
    const BootstrapCore& core = mockupCore(n);
    FFTUtils utils(core);
    struct Case
    {
      double encFactor;
      double decFactor;
    };
    for (Case c : {Case{2.0, 1.0}, Case{0.75, 3.0}}) {
      FFTUtils::Layers enc;
      FFTUtils::Layers dec;
      utils.computeEncodingLayers(enc, c.encFactor);
      utils.computeDecodingLayers(dec, c.decFactor);
      // Decoding after encoding, and encoding after decoding, give the identity scaled by
      // encFactor * decFactor / 2: 2.0 * 1.0 / 2 = 1 for the first case and 0.75 * 3.0 / 2 = 1.125
      // for the second.
      Complex expected = c.encFactor * c.decFactor / 2;
      Matrix e = matrixOf(enc, n);
      Matrix d = matrixOf(dec, n);
      EXPECT_LT(distanceToIdentity(multiply(d, e), expected), 1e-12) << n;
      EXPECT_LT(distanceToIdentity(multiply(e, d), expected), 1e-12) << n;
      // Joining reduces each chain to two layers, for 8 and for 32 slots alike, and the products
      // must stay the same scaled identity.
      utils.joinLayers(enc);
      utils.joinLayers(dec);
      ASSERT_EQ(enc.size(), 2u);
      ASSERT_EQ(dec.size(), 2u);
      EXPECT_LT(distanceToIdentity(multiply(matrixOf(dec, n), matrixOf(enc, n)), expected), 1e-12);
      EXPECT_LT(distanceToIdentity(multiply(matrixOf(enc, n), matrixOf(dec, n)), expected), 1e-12);
    }
  }
}

TEST(FFTLayers, JoiningMergesTheTwoHalves)
{
  const BootstrapCore& verboseCore = mockupCore(8, VERBOSITY_LOW);
  FFTUtils utils(verboseCore);
  FFTUtils::Layers stages;
  utils.computeEncodingLayers(stages, 1.0);
  // A copy, so the unjoined stages remain to be compared with the joined result.
  FFTUtils::Layers joined = stages;
  {
    CoutCapture capture;
    utils.joinLayers(joined);
    // VERBOSITY_LOW makes joinLayers print the stage ranges it merges: stage 0 alone, then stages
    // 1 to 2.
    EXPECT_EQ(capture.str(), "Merging [0,0], [1,2]\n");
  }
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].getDiagonals(), stages[0].getDiagonals());
  FFTLayer second(verboseCore);
  // The second joined layer must equal stage 1 composed with stage 2, since composeInto applies
  // the calling layer first.
  stages[1].composeInto(stages[2], second);
  EXPECT_EQ(joined[1].getDiagonals(), second.getDiagonals());
  // Keys of stage 2 after stage 1: sums of {0, 2, 6} and {0, 1, 7}.
  EXPECT_EQ(keysOf(joined[1]), (std::vector<int>{0, 1, 2, 3, 5, 6, 7}));

  FFTUtils::Layers mirror;
  utils.computeDecodingMirrorLayers(mirror, 1.0);
  CoutCapture capture;
  utils.joinLayers(mirror);
  // The five mirror stages are merged as stages 0 to 1 and 2 to 4.
  EXPECT_EQ(capture.str(), "Merging [0,1], [2,4]\n");
  FFTUtils::Layers single(1, FFTLayer(verboseCore));
  // Joining needs at least two layers; a single one fails the assertion that mentions count >= 2.
  expectAssertion([&] { utils.joinLayers(single); }, "count >= 2");
}

TEST(FFTLayers, ComposingAppliesThisLayerFirst)
{
  const BootstrapCore& core = mockupCore(8);
  FFTLayer a(core);
  FFTLayer b(core);
  for (int k = 0; k < 8; ++k) {
    // a holds diagonals 0 and 1, and b holds only -2. Composition gives the offsets 0 - 2 = -2 and
    // 1 - 2 = -1, which appear as keys 6 and 7 modulo 8.
    a.getDiagonal(1)[k] = Complex(k, 1);
    a.getDiagonal(0)[k] = 2;
    b.getDiagonal(-2)[k] = Complex(0.5, -k);
  }
  FFTLayer out(core);
  a.composeInto(b, out);
  EXPECT_EQ(keysOf(out), (std::vector<int>{6, 7}));
  // Because composeInto applies a first, the composed matrix must equal B times A.
  Matrix expected = multiply(matrixOf(b, 8), matrixOf(a, 8));
  Matrix got = matrixOf(out, 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      EXPECT_LT(std::abs(got[i][j] - expected[i][j]), 1e-14);
}

TEST(FFTLayers, ProcessingACiphertextAppliesTheLayers)
{
  // On the exact mockup context and on SEAL: the joined encoding layers, then
  // the decoding ones, act on the slots as their matrices do.
  const int n = 8;
  const BootstrapCore& mockCore = mockupCore(n);
  const BootstrapCore& sealCore = bootstrapSealCore(n, 20);
  for (const BootstrapCore* core : {&mockCore, &sealCore}) {
    const HeContext& he = core->getHeContext();
    FFTUtils utils(*core);
    FFTUtils::Layers layers;
    utils.computeDecodingLayers(layers, 1.0);
    utils.joinLayers(layers);
    utils.encodeLayers(layers, core->getDecodingChainIndex(), false);
    // The dependency trees are built before processing, which RotationsAlongTheTree shows is
    // required.
    utils.createRotationDependencyMaps(layers);
    auto values = randomComplex(9, n);
    CTile x = encryptAt(he, values, core->getDecodingChainIndex());
    utils.processCiphertextByLayers(layers, x);
    // Processing leaves the ciphertext at the decoding chain index. It is rescaled twice by hand
    // before its slots are read.
    EXPECT_EQ(x.getChainIndex(), core->getDecodingChainIndex());
    x.rescaleRaw();
    x.rescaleRaw();
    Matrix m = matrixOf(layers, n);
    auto got = decryptOf(x);
    for (int k = 0; k < n; ++k) {
      Complex expected = 0;
      // Slot k must equal row k of the joined matrix times the input, within 1e-6 to allow for
      // SEAL's noise.
      for (int j = 0; j < n; ++j)
        expected += m[k][j] * values[j];
      EXPECT_LT(std::abs(got[k] - expected), 1e-6) << k;
    }
  }
}

TEST(FFTLayers, EmptyLayersAreRefused)
{
  const BootstrapCore& core = mockupCore(8);
  FFTLayer empty(core);
  // Building the tree of an empty layer does not throw; only applying the layer is refused.
  empty.createRotationDependencyMap();
  CTile x = encryptAt(core.getHeContext(), randomComplex(1, 8), 3);
  expectThrowWithMessage<std::runtime_error>([&] { empty.processCiphertextByLayer(x); },
                                             "empty layer");
  // A saved layer whose count is 0 loads as an empty layer.
  std::istringstream in(le32(0));
  // The layer starts with keys 0 and 1, so the empty result shows that load replaces the diagonals
  // rather than adding to them.
  FFTLayer loaded = layerWithKeys(core, {0, 1});
  loaded.load(in);
  EXPECT_TRUE(loaded.getEncodedDiagonals().empty());
  expectThrowWithMessage<std::runtime_error>([&] { loaded.processCiphertextByLayer(x); },
                                             "empty layer");
}

TEST(FFTLayers, SaveAndLoad)
{
  const BootstrapCore& core = bootstrapSealCore(8, 20);
  FFTUtils utils(core);
  FFTUtils::Layers layers;
  utils.computeEncodingLayers(layers, 1.0);
  utils.joinLayers(layers);
  utils.encodeLayers(layers, core.getEncodingChainIndex(), true);
  std::ostringstream out;
  layers[1].save(out);
  const std::string bytes = out.str();
  // Count, then (rotation, saved plaintext) in ascending rotation.
  EXPECT_EQ(bytes.substr(0, 4), le32(7));
  // The first entry is rotation 0, followed by a PTile header whose last 4 bytes are left out of
  // the comparison.
  EXPECT_EQ(bytes.substr(4, 4), le32(0));
  EXPECT_EQ(bytes.substr(8, headerBytes("PTile", 0).size() - 4),
            headerBytes("PTile", 0).substr(0, headerBytes("PTile", 0).size() - 4));

  FFTLayer loaded(core);
  std::istringstream in(bytes);
  loaded.load(in);
  // load consumes exactly the saved bytes, and saving again reproduces them byte for byte.
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  ASSERT_EQ(loaded.getEncodedDiagonals().size(), 7u);
  std::ostringstream again;
  loaded.save(again);
  EXPECT_EQ(again.str(), bytes);

  // More diagonals than slots, and a truncated layer, are refused without change.
  std::istringstream tooMany(le32(9) + bytes.substr(4));
  // With 8 slots a count of 9 is refused with its message. The halved stream, set to throw on
  // failure, throws as well.
  expectThrowWithMessage<std::runtime_error>([&] { loaded.load(tooMany); },
                                             "FFT layer with 9 diagonals, more than the 8 slots");
  std::istringstream truncated(bytes.substr(0, bytes.size() / 2));
  truncated.exceptions(std::ios::failbit | std::ios::badbit);
  EXPECT_ANY_THROW(loaded.load(truncated));
  // Neither failed load changed the 7 diagonals loaded before.
  EXPECT_EQ(loaded.getEncodedDiagonals().size(), 7u);
}

TEST(FFTLayers, CacheFilesLoadWhateverTheirRotations)
{
  // The loader reads two layers as they are; the trees and the products
  // refuse what they cannot use.
  TempDir dir;
  const BootstrapCore& core = bootstrapSealCore(8, 20);
  FFTUtils utils(core);
  FFTUtils::Layers layers;
  const std::string missing = dir.file("missing.bin");
  {
    CoutCapture capture;
    // A missing file returns false and prints nothing.
    EXPECT_FALSE(utils.loadEncodedLayersFromFile(layers, missing));
    EXPECT_EQ(capture.str(), "");
  }
  // Writes one layerWithKeys layer per key list to the same truncated file and returns its path,
  // so each load below sees only the latest layers.
  auto save = [&](const std::vector<std::vector<int>>& keys) {
    std::ostringstream out;
    for (const auto& layerKeys : keys)
      layerWithKeys(core, layerKeys).save(out);
    const std::string path = dir.file("layers.bin");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out.str();
    return path;
  };
  CTile x = encryptAt(core.getHeContext(), randomComplex(1, 8), 3);
  // An empty first layer loads and builds its tree; it is refused only when applied.
  ASSERT_TRUE(utils.loadEncodedLayersFromFile(layers, save({{}, {0}})));
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_TRUE(layers[0].getEncodedDiagonals().empty());
  utils.createRotationDependencyMaps(layers);
  expectThrowWithMessage<std::runtime_error>([&] { utils.processCiphertextByLayers(layers, x); },
                                             "empty layer");
  // A negative key loads, and is refused when the trees are built.
  ASSERT_TRUE(utils.loadEncodedLayersFromFile(layers, save({{0, -3}, {0}})));
  expectThrowWithMessage<std::runtime_error>([&] { utils.createRotationDependencyMaps(layers); },
                                             "expecting positive rotations and got -3");
  // With 8 slots key 8 loads but is reported unreachable, one of the layer's 2 keys, and the build
  // throws.
  ASSERT_TRUE(utils.loadEncodedLayersFromFile(layers, save({{0}, {0, 8}})));
  CoutCapture capture;
  expectThrowWithMessage<std::runtime_error>([&] { utils.createRotationDependencyMaps(layers); },
                                             "unreachable rotations");
  EXPECT_EQ(capture.str(), "1 unreachable rotations in layer out of 2\n");
}

TEST(FFTLayerRotations, DependencyTrees)
{
  const BootstrapCore& core = mockupCore(8);
  struct Case
  {
    std::vector<int> keys;
    std::vector<TreeNode> nodes;
  };
  // For keys {0, 1, 3, 7}: 1 is reached from 0 by step 1, 3 from 1 by step 2 at level 2, and 7
  // from 0 by step -1, a rotation the other way. Root 0 is its own parent at level 0 and appears
  // even when it is not a key, as the case {1, 2} shows.
  for (const Case& c :
       {Case{{0}, {{0, 0, 0, 0}}},
        Case{{0, 1, 3, 7}, {{0, 0, 0, 0}, {1, 0, 1, 1}, {3, 1, 2, 2}, {7, 0, -1, 1}}},
        Case{{0, 2, 4, 6}, {{0, 0, 0, 0}, {2, 0, 2, 1}, {4, 0, 4, 1}, {6, 0, -2, 1}}},
        Case{{0, 4}, {{0, 0, 0, 0}, {4, 0, 4, 1}}},
        Case{{1, 2}, {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 2, 1}}}}) {
    FFTLayer layer = layerWithKeys(core, c.keys);
    layer.createRotationDependencyMap();
    ASSERT_EQ(layer.getParent().size(), c.nodes.size());
    for (const TreeNode& node : c.nodes) {
      EXPECT_EQ(layer.getParent().at(node.amount), node.parent) << node.amount;
      EXPECT_EQ(layer.getStep().at(node.amount), node.step) << node.amount;
      EXPECT_EQ(layer.getLevel().at(node.amount), node.level) << node.amount;
    }
  }
}

TEST(FFTLayerRotations, UnreachableAndNegativeRotations)
{
  const BootstrapCore& core = mockupCore(8);
  // 3 cannot be reached in {0, 3} and 8 cannot be reached in {0, 8}. Each build prints its count
  // and leaves the parent map empty.
  for (const std::vector<int>& keys : {std::vector<int>{0, 3}, std::vector<int>{0, 8}}) {
    FFTLayer layer = layerWithKeys(core, keys);
    CoutCapture capture;
    expectThrowWithMessage<std::runtime_error>([&] { layer.createRotationDependencyMap(); },
                                               "unreachable rotations");
    EXPECT_EQ(capture.str(), "1 unreachable rotations in layer out of 2\n");
    EXPECT_TRUE(layer.getParent().empty());
  }
  FFTLayer negative = layerWithKeys(core, {0, -3});
  expectThrowWithMessage<std::runtime_error>([&] { negative.createRotationDependencyMap(); },
                                             "expecting positive rotations and got -3");
}

TEST(FFTLayerRotations, RotationsAlongTheTree)
{
  for (const BootstrapCore* core : {&mockupCore(8), &bootstrapSealCore(8, 20)}) {
    const HeContext& he = core->getHeContext();
    FFTLayer layer = layerWithKeys(*core, {0, 1, 2, 3, 5, 6, 7});
    layer.createRotationDependencyMap();
    auto values = randomComplex(4, 8);
    CTile x = encryptAt(he, values, 3);
    std::vector<std::shared_ptr<CTile>> rotations(8);
    // Fills rotations[r] for each key r by walking the tree and leaves the other entries null,
    // such as entry 4, which is not a key.
    layer.getAllRotationsOf(x, rotations);
    EXPECT_EQ(rotations[4], nullptr);
    for (int r : {0, 1, 2, 3, 5, 6, 7}) {
      // Each filled entry must decrypt to the input rotated by r, within 1e-7 on both the mockup
      // and SEAL.
      ASSERT_NE(rotations[r], nullptr) << r;
      auto got = decryptOf(*rotations[r]);
      auto expected = rotated(values, r);
      for (int k = 0; k < 8; ++k)
        EXPECT_LT(std::abs(got[k] - expected[k]), 1e-7) << r << ":" << k;
    }
  }
  // The rotations vector holds one entry per slot.
  {
    const BootstrapCore& core = mockupCore(8);
    FFTLayer layer = layerWithKeys(core, {0, 1});
    layer.createRotationDependencyMap();
    CTile x = encryptAt(core.getHeContext(), randomComplex(1, 8), 3);
    std::vector<std::shared_ptr<CTile>> tooFew(1);
    expectThrowWithMessage<std::invalid_argument>([&] { layer.getAllRotationsOf(x, tooFew); },
                                                  "getAllRotationsOf needs 8 ciphertexts to "
                                                  "fill, got 1");
  }
  // Without its tree a layer is not applied.
  const BootstrapCore& core = mockupCore(8);
  FFTLayer noTree = layerWithKeys(core, {0, 1});
  CTile x = encryptAt(core.getHeContext(), randomComplex(1, 8), 3);
  expectThrowWithMessage<std::runtime_error>(
      [&] { noTree.processCiphertextByLayer(x); },
      "The rotation dependency map of the FFT layer has not been created");
}

TEST(FFTLayerRotations, VerboseProgressAndSecondBuild)
{
  const BootstrapCore& core = mockupCore(512, VERBOSITY_LOW);
  std::vector<int> keys;
  for (int r = 0; r < 300; ++r)
    keys.push_back(r);
  FFTLayer layer = layerWithKeys(core, keys);
  {
    CoutCapture capture;
    layer.createRotationDependencyMap();
    EXPECT_EQ(capture.str(), "creating dependency DAG\ndone creating dependency DAG\n");
  }
  {
    CoutCapture capture;
    layer.createRotationDependencyMap();
    // A second build on the same layer prints only the start line, without the done line.
    EXPECT_EQ(capture.str(), "creating dependency DAG\n");
  }
  CTile x = encryptAt(core.getHeContext(), randomComplex(2, 512), 3);
  std::vector<std::shared_ptr<CTile>> rotations(512);
  CoutCapture capture;
  layer.getAllRotationsOf(x, rotations);
  // The verbose rotation pass reports its thread count and progress, pinned here line for line.
  EXPECT_EQ(capture.str(), "getAllRotationsOf:\nmax number of threads = 1\n256 0 done creating "
                           "rotations\n");
}

namespace {

// A layer of the diagonals (clear vectors under their rotations), encoded at
// chain index 3 and the default scale.
FFTLayer layerOf(const BootstrapCore& core, const std::map<int, std::vector<Complex>>& diagonals)
{
  FFTLayer layer(core);
  // The clear diagonals are set before encoding, so the layer holds both the clear and the encoded
  // forms.
  for (const auto& [r, d] : diagonals)
    layer.getDiagonal(r) = d;
  layer.encode(3, core.getHeContext().getDefaultScale());
  return layer;
}

// sum over r of d_r[k] x[k + r].
std::vector<Complex> productInClear(const std::map<int, std::vector<Complex>>& diagonals,
                                    const std::vector<Complex>& x)
{
  const int n = static_cast<int>(x.size());
  std::vector<Complex> y(n);
  for (const auto& [r, d] : diagonals)
    for (int k = 0; k < n; ++k)
      y[k] += d[k] * x[(k + r) % n];
  return y;
}

// Whether the layer (of mockupCore(8)) applied to an encryption of x gives
// the product by the diagonals; prints what differs to standard error.
bool appliesAs(const FFTLayer& layer, const std::map<int, std::vector<Complex>>& diagonals,
               const std::vector<Complex>& x)
{
  // Encrypts at chain index 3, the index layerOf encodes at, on the same 8-slot mockup core.
  CTile c = encryptAt(mockupCore(8).getHeContext(), x, 3);
  layer.processCiphertextByLayer(c);
  double error = maxError(decryptOf(c), productInClear(diagonals, x));
  // 1e-9 suits the exact mockup context. The error is printed so that a failing child process
  // shows why it failed.
  if (error > 1e-9)
    std::cerr << "error " << error << " ";
  return error <= 1e-9;
}

} // namespace

TEST(FFTLayers, LoadingReplacesTheRotationTree)
{
  // A layer whose tree was built for the rotations {0, 1} loads a layer of
  // {0, 2}: it is applied with the tree of {0, 2} (it multiplied by a
  // rotation never made). A load whose rotations make no tree, and a
  // truncated one, leave the layer as it was. In child processes.
  const BootstrapCore& core = mockupCore(8);
  const std::map<int, std::vector<Complex>> before = {{0, randomComplex(1, 8)},
                                                      {1, randomComplex(2, 8)}};
  const std::map<int, std::vector<Complex>> after = {{0, randomComplex(3, 8)},
                                                     {2, randomComplex(4, 8)}};
  const std::vector<Complex> x = randomComplex(5, 8);
  auto bytesOf = [&](const std::map<int, std::vector<Complex>>& diagonals) {
    std::ostringstream out;
    layerOf(core, diagonals).save(out);
    return out.str();
  };
  const std::string saved = bytesOf(after);
  // Each child starts from a fresh layer of before with its tree built.
  auto withTree = [&] {
    FFTLayer layer = layerOf(core, before);
    layer.createRotationDependencyMap();
    return layer;
  };
  expectTrueInChild([&] {
    FFTLayer layer = withTree();
    std::istringstream in(saved);
    layer.load(in);
    // After the load the tree covers 0 and 2, with 2 reached from 0 in one step of 2, and the
    // clear diagonals are gone.
    return layer.getParent().size() == 2 && layer.getParent().at(2) == 0 &&
           layer.getStep().at(2) == 2 && layer.getDiagonals().empty() &&
           appliesAs(layer, after, x);
  });
  // 3 is not reached from 0 through rotations of {0, 3}.
  const std::string unreachable =
      bytesOf({{0, randomComplex(6, 8)}, {3, randomComplex(7, 8)}});
  // The bytes of {0, 3}, and saved cut short by its last 9 bytes, must both throw. The layer must
  // keep the tree of {0, 1}, its two clear diagonals and its product by before.
  for (const std::string& bytes : {unreachable, saved.substr(0, saved.size() - 9)})
    expectTrueInChild([&] {
      FFTLayer layer = withTree();
      std::istringstream in(bytes);
      in.exceptions(std::ios::failbit | std::ios::badbit);
      try {
        // Captures whatever load prints to cout while it fails.
        CoutCapture quiet;
        layer.load(in);
        std::cerr << "loaded";
        return false;
      } catch (const std::exception&) {
      }
      return layer.getParent().size() == 2 && layer.getParent().count(1) == 1 &&
             layer.getDiagonals().size() == 2 && appliesAs(layer, before, x);
    });
  // A layer without a tree loads without one, as the cache loader does.
  FFTLayer noTree = layerOf(core, before);
  std::istringstream in(saved);
  noTree.load(in);
  // The layer had no tree before the load and has none after it; a build is still needed before it
  // can be applied.
  EXPECT_TRUE(noTree.getParent().empty());
  noTree.createRotationDependencyMap();
  EXPECT_TRUE(appliesAs(noTree, after, x));
}

TEST(FFTLayers, DiagonalsChangedAfterTheTreeAreRefused)
{
  // The diagonals reached through getEncodedDiagonals after the tree was
  // built: a rotation the tree lacks was read as a null ciphertext (in a
  // child process).
  const BootstrapCore& core = mockupCore(8);
  const std::string message =
      "The rotation dependency map of the FFT layer does not match its diagonals";
  const std::vector<Complex> x = randomComplex(8, 8);
  for (bool added : {true, false})
    expectRefusedInChild<std::runtime_error>(
        [&] {
          FFTLayer layer = layerOf(core, {{0, randomComplex(9, 8)}, {1, randomComplex(10, 8)}});
          layer.createRotationDependencyMap();
          // Adding key 2, or erasing key 1, after the tree was built leaves tree and diagonals out
          // of step, which processing refuses with the message above.
          if (added)
            layer.getEncodedDiagonals().emplace(2, layer.getEncodedDiagonals().at(0));
          else
            layer.getEncodedDiagonals().erase(1);
          CTile c = encryptAt(core.getHeContext(), x, 3);
          layer.processCiphertextByLayer(c);
        },
        message);
}

TEST(FFTLayers, ArgumentsOutsideTheLayerAreRefused)
{
  // Each in a child process: layers of another slot count and diagonals
  // resized through getDiagonal were read past their ends, block length 0
  // divided by zero, and the rotation loop wrote past the rotations given or
  // waited forever for unreachable work.
  const BootstrapCore& small = mockupCore(8);
  const BootstrapCore& large = mockupCore(16);
  FFTLayer a = layerOf(small, {{0, randomComplex(11, 8)}, {1, randomComplex(12, 8)}});
  FFTLayer b = layerOf(small, {{0, randomComplex(13, 8)}, {2, randomComplex(14, 8)}});
  FFTLayer wide(large);
  wide.getDiagonal(3) = randomComplex(15, 16);
  // The numbers that follow are the slot counts of the second input and of the output: 16 and 8 in
  // the first case, 8 and 16 in the second.
  const std::string sizes = "composeInto needs layers of 8 slots, got ";
  const std::string apart = "composeInto needs an output layer apart from its inputs";
  struct Case
  {
    std::function<void()> call;
    std::string message;
  };
  FFTUtils utils(small);
  for (const Case& c :
       {Case{[&] {
               FFTLayer out(small);
               a.composeInto(wide, out);
             },
             sizes + "16 and 8"},
        Case{[&] {
               FFTLayer out(large);
               a.composeInto(b, out);
             },
             sizes + "8 and 16"},
        Case{[&] { a.composeInto(b, a); }, apart}, Case{[&] { a.composeInto(b, b); }, apart},
        Case{[&] {
               FFTLayer emptied = b;
               // An emptied or shortened diagonal is refused with its key and its actual size, 0
               // or 5.
               emptied.getDiagonal(2) = {};
               FFTLayer out(small);
               a.composeInto(emptied, out);
             },
             "composeInto needs diagonals of 8 values, but diagonal 2 holds 0"},
        Case{[&] {
               FFTLayer shortened = a;
               shortened.getDiagonal(1).resize(5);
               FFTLayer out(small);
               shortened.composeInto(b, out);
             },
             "composeInto needs diagonals of 8 values, but diagonal 1 holds 5"},
        Case{[&] { utils.getTwiddle(0, 1); },
             "getTwiddle needs a block length that is a power of two from 2 to 8, got 0"},
        Case{[&] { utils.getTwiddle(16, 1); },
             "getTwiddle needs a block length that is a power of two from 2 to 8, got 16"},
        Case{[&] { utils.getTwiddle(6, 1); },
             "getTwiddle needs a block length that is a power of two from 2 to 8, got 6"},
        Case{[&] { utils.hasOppositePairs(0); },
             "hasOppositePairs needs a block length that is a power of two from 2 to 8, got 0"}})
    expectRefusedInChild<std::invalid_argument>(c.call, c.message);

  FFTLayer layer = layerWithKeys(small, {0, 1, 3, 7});
  layer.createRotationDependencyMap();
  CTile x = encryptAt(small.getHeContext(), randomComplex(16, 8), 3);
  struct RotationCase
  {
    int rotationCount;
    std::deque<int> queue;
    int remaining;
    std::string message;
  };
  // The tree: 1 and 7 from 0, 3 from 1.
  for (const RotationCase& c :
       {RotationCase{2, {0}, 4, "computeRotations needs 8 ciphertexts to fill, got 2"},
        RotationCase{8, {2}, 1, "computeRotations: rotation amount 2 is not in the rotation tree"},
        RotationCase{8, {3}, 1, "computeRotations: rotation amount 3 queued before its parent 1"},
        RotationCase{8, {0}, 5,
                     "computeRotations: 5 rotations to compute, but the queued amounts lead to 4"},
        RotationCase{8, {1, 7}, 4,
                     "computeRotations: 4 rotations to compute, but the queued amounts lead to 3"}})
    expectRefusedInChild<std::invalid_argument>(
        [&] {
          // Each case feeds computeRotations a vector size, a starting queue and a remaining count
          // for the tree 0 to 1 to 3 and 0 to 7. Queue {0} leads to 4 amounts, so 5 remaining is
          // refused. Queue {1, 7} leads to 3, so 4 is refused. 3 before its parent 1, and 2
          // outside the tree, are refused as well.
          std::vector<std::shared_ptr<CTile>> rotations(c.rotationCount);
          std::deque<int> queue = c.queue;
          int remaining = c.remaining;
          layer.computeRotations(x, rotations, queue, remaining);
        },
        c.message);
}
