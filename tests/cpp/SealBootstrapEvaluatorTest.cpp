// The SEAL bootstrap evaluator. The SEAL context never declares CKKS
// bootstrapping support, so these tests run it on a SEAL context that does
// (BootstrappableSealContext), through the road HeContext::init takes.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BootstrapTestUtils.h"
#include "SealModulusRaise.h"
#include "TestUtils.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/PTile.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/BootstrapCore.h"
#include "math/bootstrap/seal/SealBootstrapEvaluator.h"

using namespace quorvane;
using namespace qvtest;

namespace {

using Complex = std::complex<double>;
const double PI = std::acos(-1.0);

// A bootstrappable context made by init, its evaluator built along (in the
// current working directory's cache).
std::shared_ptr<BootstrappableSealContext>
bootstrappableContext(int slots, int depth, int frac, int integer,
                      std::optional<BootstrapConfig> config = std::nullopt)
{
  auto he = std::make_shared<BootstrappableSealContext>();
  HeConfigRequirement req = HeConfigRequirement::insecure(slots, depth, frac, integer);
  req.bootstrappable = true;
  req.bootstrapConfig = config;
  he->init(req);
  return he;
}

SealBootstrapEvaluator& sealEvaluatorOf(const HeContext& he)
{
  return dynamic_cast<SealBootstrapEvaluator&>(
      he.getBootstrapEvaluator().getAbstractBootstrapEvaluator());
}

} // namespace

TEST(SealBootstrapEvaluator, NeedsBootstrappingSupport)
{
  const SealCkksContext& he = bootstrapSealContext(8, 20);
  expectThrowWithMessage<assert_error>(
      [&] { SealBootstrapEvaluator(he, uncachedConfig()); },
      "math/bootstrap/seal/SealBootstrapEvaluator.cpp:39: SealBootstrapEvaluator: Assertion "
      "failed: getHeContext().getTraits().getSupportsCKKSBootstrapping()");
}

TEST(SealBootstrapEvaluator, CreatedByTheContextThatDeclaresSupport)
{
  TempWorkingDir cwd;
  CoutCapture quiet;
  auto he = bootstrappableContext(8, 20, 40, 10);
  EXPECT_EQ(he->getMinChainIndexForBootstrapping(), 0);
  EXPECT_EQ(he->getChainIndexAfterBootstrapping(), 4);
  SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
  EXPECT_EQ(evaluator.getCore().getTargetChainIndex(), 4);
  EXPECT_EQ(evaluator.getCore().getEncodingChainIndex(), 20);
  EXPECT_EQ(evaluator.getFirstMod(), he->getModulusChain()->at(0));
  EXPECT_EQ(evaluator.getNumSlots(), 8);
  auto direct = he->createAbstractBootstrapEvaluator(uncachedConfig());
  EXPECT_NE(dynamic_cast<SealBootstrapEvaluator*>(direct.get()), nullptr);
}

TEST(SealBootstrapEvaluator, ConfigurationChoices)
{
  BootstrappableSealContext he;
  he.init(HeConfigRequirement::insecure(8, 20, 40, 10));
  BootstrapConfig config = uncachedConfig();
  config.range = static_cast<BootstrapRange>(1);
  expectThrowWithMessage<std::invalid_argument>([&] { SealBootstrapEvaluator(he, config); },
                                                "Seal supports only default BootstrapRange");
  struct Case
  {
    bool complexData;
    int target;
    bool c2sFft;
    int expectedTarget;
  };
  // -1 becomes the top minus the cost; complex data takes both transforms
  // by matrix, so its cost is 14.
  for (Case c : {Case{false, -1, true, 4}, Case{true, -1, false, 6}, Case{false, 2, true, 2}}) {
    BootstrapConfig choice = uncachedConfig();
    choice.supportComplexData = c.complexData;
    choice.targetChainIndex = c.target;
    SealBootstrapEvaluator evaluator(he, choice);
    EXPECT_EQ(evaluator.getBootstrapConfig().coef2slotViaFFT, c.c2sFft);
    EXPECT_TRUE(evaluator.getBootstrapConfig().slot2coefViaFFT);
    EXPECT_EQ(evaluator.getBootstrapConfig().targetChainIndex, c.expectedTarget);
    EXPECT_EQ(evaluator.getCore().getTargetChainIndex(), c.expectedTarget);
  }
}

TEST(SealBootstrapEvaluator, MockupBootstrapAtFiveHundredTwelveSlots)
{
  TempWorkingDir cwd;
  CoutCapture quiet;
  auto he = bootstrappableContext(512, 17, 50, 10);
  SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
  const BootstrapCore& core = evaluator.getCore();
  EXPECT_EQ(core.getTargetChainIndex(), 1);
  auto values = randomReal(29, 512, -1, 1);
  // Encrypted at the encoding chain index, and encrypted at chain index 0
  // then raised there (its coefficients carrying multiples of q0).
  for (bool raised : {false, true}) {
    CTile c = raised ? raiseModulus(encryptAt(*he, values, 0), core.getEncodingChainIndex())
                     : encryptAt(*he, values, core.getEncodingChainIndex(), core.getBaseScale());
    evaluator.bootstrapMockup(c);
    EXPECT_EQ(c.getChainIndex(), 1);
    auto got = decryptOf(c);
    EXPECT_LT(maxError(got, values), 0.05) << raised;
    EXPECT_LT(meanError(got, values), 0.01) << raised;
  }
}

TEST(SealBootstrapEvaluator, MockupBootstrapOfComplexData)
{
  TempWorkingDir cwd;
  BootstrapConfig config;
  config.supportComplexData = true;
  CoutCapture quiet;
  auto he = bootstrappableContext(64, 17, 50, 10, config);
  SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
  auto values = randomComplex(31, 64);
  CTile c = encryptAt(*he, values, evaluator.getCore().getEncodingChainIndex(),
                      evaluator.getCore().getBaseScale());
  evaluator.bootstrapMockup(c);
  EXPECT_LT(maxError(decryptOf(c), values), 1e-3);
  // Complex data never uses the cache.
  EXPECT_FALSE(std::filesystem::exists("output"));
}

TEST(SealBootstrapEvaluator, BootstrapNeedsARemodThatSealDoesNotDo)
{
  TempWorkingDir cwd;
  CoutCapture capture;
  auto he = bootstrappableContext(8, 20, 40, 10);
  EXPECT_EQ(sealEvaluatorOf(*he).getCore().getEncodingChainIndex(), 20);
  CTile c = encryptAt(*he, randomReal(33, 8, -1, 1), 9);
  const std::string bytes = saved(c);
  std::string before = capture.str();
  expectThrowWithMessage<std::runtime_error>([&] { he->getBootstrapEvaluator().bootstrap(c); },
                                             "Unexpected chain-index");
  EXPECT_EQ(capture.str().substr(before.size()),
            "Expecting chain-index = 20 and got 0.\nMay need to fix default "
            "enc/decodingChainIndex indices in setEncodingMatrices().\n");
  // The refused bootstrap worked on a copy: the tile keeps its chain index and bytes.
  EXPECT_EQ(c.getChainIndex(), 9);
  EXPECT_TRUE(saved(c) == bytes);
}

TEST(SealBootstrapEvaluator, DuplicateRealInputIsLeftUnchanged)
{
  TempWorkingDir cwd;
  BootstrapConfig config;
  config.duplicateRealInput = true;
  CoutCapture quiet;
  auto he = bootstrappableContext(8, 20, 40, 10, config);
  auto values = randomReal(35, 8, -1, 1);
  CTile a = encryptAt(*he, values, 7);
  CTile b = encryptAt(*he, values, 3);
  he->getBootstrapEvaluator().bootstrap(a, b);
  EXPECT_EQ(a.getChainIndex(), 7);
  EXPECT_EQ(b.getChainIndex(), 3);
  EXPECT_LT(maxError(decryptOf(a), values), 1e-6);
}

TEST(SealBootstrapEvaluator, DecryptingMockReductions)
{
  TempWorkingDir cwd;
  struct Case
  {
    bool sine;
    bool reduction;
  };
  std::vector<Complex> values = {0.3 / 72, -0.6 / 72, 0.25, 1.0 / 144, 0, 0.01, -0.2, 0.49};
  for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    BootstrapConfig config = uncachedConfig();
    config.clearSineMod = c.sine;
    config.clearExactMod = c.reduction;
    CoutCapture quiet;
    auto he = bootstrappableContext(8, 20, 40, 10, config);
    SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
    CTile x = encryptAt(*he, values, 12);
    evaluator.modStep(x);
    EXPECT_EQ(x.getChainIndex(), evaluator.getCore().getDecodingChainIndex());
    auto got = decryptOf(x);
    for (int i = 0; i < 8; ++i) {
      double v = values[i].real();
      double expected;
      if (c.sine) {
        expected = 2 * std::sin(72 * PI * v);
      } else {
        double y = MathUtils::mod(72 * v, 2.0);
        expected = (y > 1 ? y - 2 : y) * 2 * PI;
      }
      EXPECT_NEAR(got[i].real(), expected, 1e-6) << c.sine << c.reduction << ":" << i;
    }
  }
}

TEST(SealBootstrapEvaluator, VerboseSteps)
{
  TempWorkingDir cwd;
  PrintOptionsGuard options;
  BootstrapConfig config;
  config.verbose = VERBOSITY_LOW;
  CoutCapture capture;
  auto he = bootstrappableContext(8, 20, 40, 10, config);
  SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
  EXPECT_NE(capture.str().find("BS config: \nR=72\nnT=14\n"), std::string::npos);
  const std::string separator(53, '=');
  CTile c = encryptAt(*he, randomReal(37, 8, -1, 1), 20, evaluator.getCore().getBaseScale());
  evaluator.bootstrapMockup(c);
  std::string printed = capture.str();
  for (const std::string& line :
       {separator + "\n", std::string("3. Coef2Slot\n"), std::string("coef2slotFFT\n"),
        "4. Mod firstMod=" + std::to_string(evaluator.getFirstMod()) + " = ",
        std::string("Mod 1st part\n"), std::string("5. Slot2Coef\n"),
        std::string("slot2coefFFT\n")})
    EXPECT_NE(printed.find(line), std::string::npos) << line;
  CTile d = encryptAt(*he, randomReal(39, 8, -1, 1), 9);
  EXPECT_THROW(evaluator.bootstrap(d), std::runtime_error);
  printed = capture.str();
  for (const std::string& line :
       {std::string("1. Input\n"), std::string("2. Remod\n"),
        std::string("raising chain-index from 0 to 20\n")})
    EXPECT_NE(printed.find(line), std::string::npos) << line;
}

TEST(SealBootstrapEvaluator, RingsOfOneAndTwoSlotsTakeTheMatrices)
{
  // The FFT of 1 or 2 slots has a single stage, which the layers cannot be
  // joined from: the default configuration takes both transforms by matrix
  // there (cost 14), and the context reports that cost.
  TempWorkingDir cwd;
  for (int slots : {1, 2}) {
    CoutCapture quiet;
    auto he = bootstrappableContext(slots, 17, 50, 10);
    SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
    const BootstrapCore& core = evaluator.getCore();
    EXPECT_FALSE(core.getConfig().coef2slotViaFFT) << slots;
    EXPECT_FALSE(core.getConfig().slot2coefViaFFT) << slots;
    EXPECT_EQ(core.getFftUtils(), nullptr) << slots;
    EXPECT_EQ(core.getCost(), 14) << slots;
    EXPECT_EQ(he->getChainIndexAfterBootstrapping(), 3) << slots;
    EXPECT_EQ(core.getTargetChainIndex(), 3) << slots;
    auto values = randomReal(43, slots, -1, 1);
    CTile c = raiseModulus(encryptAt(*he, values, 0), core.getEncodingChainIndex());
    evaluator.bootstrapMockup(c);
    EXPECT_EQ(c.getChainIndex(), 3) << slots;
    EXPECT_LT(maxError(decryptOf(c), values), 1e-4) << slots;
  }
}

TEST(SealBootstrapEvaluator, ResultsLandWhereTheContextSays)
{
  // For each data kind and SlotToCoeff choice, the chain index the context
  // reports after bootstrapping is the core's target and where a bootstrap
  // leaves the ciphertext; so is an explicit target, as saved contexts hold
  // one. (Complex data landed one or two chain indexes above the report.)
  struct Case
  {
    bool complexData;
    bool c2sFft;
    bool s2cFft;
    int target;
    int expected;
  };
  for (Case c : {Case{false, true, true, -1, 1}, Case{false, true, false, -1, 2},
                 Case{false, false, false, -1, 3}, Case{true, true, true, -1, 3},
                 Case{true, true, false, -1, 3}, Case{true, true, true, 2, 2},
                 Case{false, true, true, 0, 0}}) {
    BootstrapConfig config = uncachedConfig();
    config.supportComplexData = c.complexData;
    config.coef2slotViaFFT = c.c2sFft;
    config.slot2coefViaFFT = c.s2cFft;
    config.targetChainIndex = c.target;
    CoutCapture quiet;
    auto he = bootstrappableContext(8, 17, 50, 10, config);
    SealBootstrapEvaluator& evaluator = sealEvaluatorOf(*he);
    const std::string name = std::string(c.complexData ? "complex" : "real") +
                             (c.s2cFft ? ", slot2coef layers" : ", slot2coef matrix") +
                             ", target " + std::to_string(c.target);
    EXPECT_EQ(he->getChainIndexAfterBootstrapping(), c.expected) << name;
    EXPECT_EQ(he->getHeConfigRequirement().bootstrapConfig->targetChainIndex, c.expected)
        << name;
    EXPECT_EQ(evaluator.getCore().getTargetChainIndex(), c.expected) << name;
    auto values = c.complexData ? randomComplex(45, 8) : randomReal(45, 8, -1, 1);
    CTile x = encryptAt(*he, values, evaluator.getCore().getEncodingChainIndex(),
                        evaluator.getCore().getBaseScale());
    evaluator.bootstrapMockup(x);
    EXPECT_EQ(x.getChainIndex(), c.expected) << name;
    EXPECT_LT(maxError(decryptOf(x), values), 1e-3) << name;
  }
}

// ---- The steps at the sizes of a bootstrap ----

namespace {

enum class DataKind
{
  Complex,
  RealByLayers,
  RealByMatrices
};

struct StepsCase
{
  int slots;
  int depth;
  DataKind kind;
};

std::string nameOf(const StepsCase& c)
{
  const char* kind = c.kind == DataKind::Complex        ? "Complex"
                     : c.kind == DataKind::RealByLayers ? "RealByLayers"
                                                        : "RealByMatrices";
  return std::string(kind) + "_" + std::to_string(c.slots) + "Slots_Depth" +
         std::to_string(c.depth);
}

std::string stepsCaseName(const testing::TestParamInfo<StepsCase>& info)
{
  return nameOf(info.param);
}

// Failure reports name the case instead of printing its bytes.
void PrintTo(const StepsCase& c, std::ostream* out) { *out << nameOf(c); }

BootstrapConfig stepsConfig(DataKind kind)
{
  BootstrapConfig config = uncachedConfig();
  config.supportComplexData = kind == DataKind::Complex;
  if (kind == DataKind::RealByMatrices) {
    config.coef2slotViaFFT = false;
    config.slot2coefViaFFT = false;
  }
  return config;
}

// The largest multiple of q0 that the reduction removes (R = 72).
constexpr int64_t REACH = 35;

// c, at chain index 0, raised to the chain index, with every multiple of q0
// beyond the reduction's reach brought back to +-REACH: the multiples grow
// with the ring and pass the reach from 1024 slots on, depending on the key.
CTile raiseWithinReach(const CTile& c, int chainIndex)
{
  CTile raised = raiseModulus(c, chainIndex);
  std::vector<double> t = coefficientsOverFirstPrime(raised);
  std::vector<int64_t> back(t.size(), 0);
  for (size_t i = 0; i < t.size(); ++i) {
    int64_t k = std::llround(t[i]);
    if (k > REACH)
      back[i] = REACH - k;
    else if (k < -REACH)
      back[i] = -REACH - k;
  }
  return addMultiplesOfFirstPrime(raised, back);
}

class SealBootstrapSteps : public testing::TestWithParam<StepsCase>
{
};

} // namespace

// A ciphertext encrypted at chain index 0 and raised to the encoding chain
// index comes back from bootstrapMockup at the target chain index with its
// values, within the accuracy of q0 = 2^10 times the scale. At 1024 slots
// and depths 20 and 21 (and most depths at 32 slots) the CoeffToSlot by
// matrix left its result a unit in the last place off the accurate scale; the
// first square of the Chebyshev evaluation then left the accurate scaling and
// a later difference failed with SEAL's "scale mismatch". Depth = cost rows
// bootstrap down to chain index 0.
TEST_P(SealBootstrapSteps, BootstrapsARaisedCiphertext)
{
  const StepsCase& c = GetParam();
  BootstrappableSealContext he;
  he.init(HeConfigRequirement::insecure(c.slots, c.depth, 40, 10));
  CoutCapture quiet;
  SealBootstrapEvaluator evaluator(he, stepsConfig(c.kind));
  const BootstrapCore& core = evaluator.getCore();
  ASSERT_EQ(core.getTargetChainIndex(), c.depth - core.getCost());
  auto values = c.kind == DataKind::Complex ? randomComplex(51, c.slots)
                                            : randomReal(51, c.slots, -1, 1);
  CTile x = raiseWithinReach(encryptAt(he, values, 0), core.getEncodingChainIndex());
  evaluator.bootstrapMockup(x);
  EXPECT_EQ(x.getChainIndex(), core.getTargetChainIndex());
  auto got = decryptOf(x);
  EXPECT_LT(meanError(got, values), 1.0 / 64);
  EXPECT_LT(maxError(got, values), 0.1);
}

// Complex data at 2048 slots and depth 20 passes too, but takes 70 s (3 x 2048
// rotations at 21 primes): that size is left to real data, the fault to the
// rows at 1024 slots and the small rings.
INSTANTIATE_TEST_SUITE_P(Sizes, SealBootstrapSteps,
                         testing::Values(
                             // Failed with "scale mismatch" at depths 20 and 21.
                             StepsCase{1024, 20, DataKind::Complex},
                             StepsCase{1024, 21, DataKind::Complex},
                             StepsCase{1024, 22, DataKind::Complex},
                             StepsCase{512, 20, DataKind::Complex},
                             StepsCase{1024, 20, DataKind::RealByMatrices},
                             StepsCase{1024, 20, DataKind::RealByLayers},
                             StepsCase{1024, 21, DataKind::RealByLayers},
                             StepsCase{1024, 22, DataKind::RealByLayers},
                             StepsCase{512, 20, DataKind::RealByLayers},
                             StepsCase{2048, 20, DataKind::RealByLayers},
                             // Small rings that met the same fault.
                             StepsCase{32, 17, DataKind::Complex},
                             StepsCase{32, 17, DataKind::RealByMatrices},
                             StepsCase{64, 20, DataKind::Complex},
                             // Depth = cost: down to chain index 0.
                             StepsCase{8, 14, DataKind::Complex},
                             StepsCase{8, 14, DataKind::RealByMatrices},
                             StepsCase{16, 16, DataKind::RealByLayers}),
                         stepsCaseName);

TEST(SealBootstrapEvaluator, MatrixCoeffToSlotLandsOnTheAccurateScale)
{
  // Both halves of complex data and the real slots: exactly the accurate
  // scale of their chain index, which the next operations keep to.
  for (StepsCase c : {StepsCase{32, 17, DataKind::Complex}, StepsCase{64, 20, DataKind::Complex},
                      StepsCase{32, 17, DataKind::RealByMatrices},
                      StepsCase{128, 18, DataKind::RealByMatrices}}) {
    const std::string name = nameOf(c);
    BootstrappableSealContext he;
    he.init(HeConfigRequirement::insecure(c.slots, c.depth, 40, 10));
    CoutCapture quiet;
    SealBootstrapEvaluator evaluator(he, stepsConfig(c.kind));
    const BootstrapCore& core = evaluator.getCore();
    CTile x = encryptAt(he, randomComplex(53, c.slots), core.getEncodingChainIndex(),
                        core.getBaseScale());
    auto [r, s] = core.coef2slot(x);
    const int chainIndex = core.getEncodingChainIndex() - 2;
    EXPECT_EQ(r.getChainIndex(), chainIndex) << name;
    EXPECT_EQ(r.getScale(), he.getAccurateScale(chainIndex)) << name;
    EXPECT_EQ(s.isEmpty(), c.kind != DataKind::Complex) << name;
    if (!s.isEmpty()) {
      EXPECT_EQ(s.getScale(), he.getAccurateScale(chainIndex)) << name;
    }
    CTile square(r);
    square.multiply(r);
    EXPECT_EQ(square.getScale(), he.getAccurateScale(chainIndex - 1)) << name;
  }
}

// Every CoeffToSlot path (layers, matrix for real data, matrix for complex
// data) refuses an input at the encoding chain index's own scale, and leaves
// it unchanged.
TEST(SealBootstrapEvaluator, CoeffToSlotRefusesAnInputOffTheBaseScaleOnEveryPath)
{
  BootstrappableSealContext he;
  he.init(HeConfigRequirement::insecure(64, 20, 40, 10));
  for (DataKind kind : {DataKind::RealByLayers, DataKind::RealByMatrices, DataKind::Complex}) {
    SCOPED_TRACE(static_cast<int>(kind));
    CoutCapture quiet;
    SealBootstrapEvaluator evaluator(he, stepsConfig(kind));
    const int e = evaluator.getCore().getEncodingChainIndex();
    auto values = randomComplex(56, 64);
    if (kind != DataKind::Complex)
      for (auto& v : values)
        v = v.real();
    CTile x = encryptAt(he, values, e);
    try {
      evaluator.bootstrapMockup(x);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& err) {
      EXPECT_EQ(std::string(err.what()).rfind("ERROR: coef2slot out, wrong scale: actual=", 0),
                0u)
          << err.what();
    }
    EXPECT_EQ(x.getChainIndex(), e);
    EXPECT_LT(maxError(decryptOf(x), values), 1e-6);
  }
}

TEST(SealBootstrapEvaluator, MatrixCoeffToSlotRefusesAnInputOffTheBaseScale)
{
  // At the encoding chain index's own scale instead of the base scale, the
  // product misses the accurate scale by far more than rounding, as the
  // CoeffToSlot layers report; the ciphertext is left unchanged.
  BootstrappableSealContext he;
  he.init(HeConfigRequirement::insecure(64, 20, 40, 10));
  CoutCapture quiet;
  SealBootstrapEvaluator evaluator(he, stepsConfig(DataKind::Complex));
  const BootstrapCore& core = evaluator.getCore();
  const int e = core.getEncodingChainIndex();
  auto values = randomComplex(55, 64);
  CTile x = encryptAt(he, values, e);
  ASSERT_NE(x.getScale(), core.getBaseScale());
  auto q = he.getModulusChain();
  const double actual = x.getScale() * core.getEncodingDiagonals()->at(0).getScale() /
                        static_cast<double>(q->at(e)) / static_cast<double>(q->at(e - 1));
  const double expected = he.getAccurateScale(e - 2);
  auto fixed = [](double v) {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", v);
    return std::string(text);
  };
  expectThrowWithMessage<std::runtime_error>(
      [&] { evaluator.bootstrapMockup(x); },
      "ERROR: coef2slot out, wrong scale: actual=" + fixed(actual) + " expected=" +
          fixed(expected) + " diff=" + fixed(std::abs(actual - expected)) +
          " epsilon=0.000000");
  EXPECT_EQ(x.getChainIndex(), e);
  EXPECT_LT(maxError(decryptOf(x), values), 1e-6);
}
