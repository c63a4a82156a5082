// A refused operation or init leaves its object as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/AbstractEncoder.h"
#include "hebase/BootstrapConfig.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/FunctionEvaluator.h"
#include "math/PTileTensor.h"

using namespace quorvane;
using namespace qvtest;

namespace {

// Slot count for the SEAL contexts; the tensor shapes below divide it into tiles of 4 × 64.
constexpr int SLOTS = 256;

// Builds and initialises a SEAL CKKS context from an insecure requirement with relinearize
// switched on or off. Without it, multiply and square throw a runtime_error about missing keys.
std::shared_ptr<SealCkksContext> sealContext(bool relinearize)
{
  auto he = std::make_shared<SealCkksContext>();
  HeConfigRequirement req = HeConfigRequirement::insecure(SLOTS, 2, 30, 10);
  req.publicFunctions.relinearize = relinearize;
  he->init(req);
  return he;
}

/// What a ciphertext holds: polynomial count, chain index, scale and first values.
struct State
{
  // The SEAL ciphertext's size: 2 after a relinearised product, as ProductsThatSucceedAreUnchanged
  // expects.
  size_t polynomials;
  int chainIndex;
  double scale;
  std::vector<double> values;
};

State stateOf(const CTile& c)
{
  // Throws std::bad_cast unless the tile is backed by SEAL.
  const auto& seal = dynamic_cast<const SealCkksCiphertext&>(c.getImpl());
  std::vector<double> values = Encoder(c.getHeContext()).decryptDecodeDouble(c);
  // Keeps only the first two decoded values, which are the two encoded ones.
  return {seal.getSealCiphertext().size(), c.getChainIndex(), c.getScale(),
          std::vector<double>(values.begin(), values.begin() + 2)};
}

void expectSameState(const State& actual, const State& expected)
{
  EXPECT_EQ(actual.polynomials, expected.polynomials);
  EXPECT_EQ(actual.chainIndex, expected.chainIndex);
  EXPECT_EQ(actual.scale, expected.scale);
  // Chain index and scale must match exactly, but decrypted values only within 1e-2, since CKKS
  // decoding is approximate.
  for (size_t i = 0; i < expected.values.size(); ++i)
    EXPECT_NEAR(actual.values[i], expected.values[i], 1e-2) << i;
}

} // namespace

TEST(RefusedSealOperations, ProductsRefuseBeforeTheyChangeTheCiphertext)
{
  auto withKeys = sealContext(true);
  auto withoutKeys = sealContext(false);
  struct Case
  {
    const char* name;
    std::shared_ptr<SealCkksContext> he;
    std::function<void(CTile&)> prepare;
    std::function<void(CTile&, const CTile&)> op;
    std::string message;
    // Selects which exception type expectThrowWithMessage waits for, alongside the exact message.
    bool runtimeError = false; // else std::invalid_argument
  };
  auto fresh = [](CTile&) {};
  // Moves x to the end of the chain, so any product there must be refused with chainEnd.
  auto atChainIndexZero = [](CTile& x) {
    x.setChainIndex(0);
    x.setScale(1024.0); // small enough for the raw product to fit
  };
  // Multiplies x by a copy of itself without relinearising. The multiply that follows then needs
  // keys the context lacks, and throws "not enough relinearization keys".
  auto afterRawProduct = [](CTile& x) { x.multiplyRaw(CTile(x)); };
  const std::string noKeys = "This SealCkksContext doesn't have reliniarization keys";
  const std::string chainEnd = "end of modulus switching chain reached";
  std::vector<Case> cases = {
      {"multiply without keys", withoutKeys, fresh,
       [](CTile& x, const CTile& y) { x.multiply(y); }, noKeys, true},
      {"square without keys", withoutKeys, fresh, [](CTile& x, const CTile&) { x.square(); },
       noKeys, true},
      {"multiply at chain index 0", withKeys, atChainIndexZero,
       [](CTile& x, const CTile&) { x.multiply(CTile(x)); }, chainEnd},
      {"square at chain index 0", withKeys, atChainIndexZero,
       [](CTile& x, const CTile&) { x.square(); }, chainEnd},
      {"multiplyPlain at chain index 0", withKeys, atChainIndexZero,
       [](CTile& x, const CTile&) {
         PTile p(x.getHeContext());
         Encoder(x.getHeContext()).encode(p, 2.0, 0);
         x.multiplyPlain(p);
       },
       chainEnd},
      {"multiply of a product not relinearised", withKeys, afterRawProduct,
       [](CTile& x, const CTile& y) { x.multiply(y); }, "not enough relinearization keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder(*c.he);
    CTile x(*c.he), y(*c.he);
    encoder.encodeEncrypt(x, std::vector<double>{1.5, 2.0});
    encoder.encodeEncrypt(y, std::vector<double>{3.0, 4.0});
    c.prepare(x);
    // Captured after prepare, so the comparison judges only the refused operation.
    State before = stateOf(x);
    if (c.runtimeError)
      expectThrowWithMessage<std::runtime_error>([&] { c.op(x, y); }, c.message);
    else
      expectThrowWithMessage<std::invalid_argument>([&] { c.op(x, y); }, c.message);
    expectSameState(stateOf(x), before);
  }
  // The ciphertext stays usable: an addition follows without "scale mismatch".
  Encoder encoder(*withoutKeys);
  CTile x(*withoutKeys), y(*withoutKeys);
  encoder.encodeEncrypt(x, std::vector<double>{1.5, 2.0});
  encoder.encodeEncrypt(y, std::vector<double>{3.0, 4.0});
  // The refused multiply must leave x's scale as it was; otherwise the add of y, which has the
  // same scale, would throw a scale mismatch.
  EXPECT_THROW(x.multiply(y), std::runtime_error);
  x.add(y);
  EXPECT_NEAR(encoder.decryptDecodeDouble(x)[1], 6.0, 1e-3);
}

TEST(RefusedSealOperations, ProductsThatSucceedAreUnchanged)
{
  auto he = sealContext(true);
  Encoder encoder(*he);
  CTile x(*he), y(*he);
  encoder.encodeEncrypt(x, std::vector<double>{1.5, 2.0});
  encoder.encodeEncrypt(y, std::vector<double>{3.0, 4.0});
  // From the top chain index, the product and the square each consume one index, ending at 0. Slot
  // 0 gives 1.5·3 = 4.5, then 4.5² = 20.25; slot 1 gives 2·4 = 8, then 64.
  x.multiply(y);
  x.square();
  State s = stateOf(x);
  EXPECT_EQ(s.polynomials, 2u);
  EXPECT_EQ(s.chainIndex, 0);
  EXPECT_NEAR(s.values[0], 20.25, 1e-2);
  EXPECT_NEAR(s.values[1], 64.0, 1e-2);
}

TEST(RefusedSealOperations, WhatATileCertainlyAcceptsSucceeds)
{
  // Operand scales around the bounds SEAL checks (close scales for the sums,
  // a product scale within the modulus), at every chain index: whatever the
  // tile says it certainly accepts goes through, and fresh operands of one
  // scale are certainly accepted.
  auto he = sealContext(true);
  Encoder encoder(*he);
  using Op = void (CTile::*)(const Tile&);
  const std::vector<std::pair<const char*, Op>> ops = {
      {"add", &CTile::addTile},           {"addRaw", &CTile::addTileRaw},
      {"sub", &CTile::subTile},           {"subRaw", &CTile::subTileRaw},
      {"multiply", &CTile::multiplyTile}, {"multiplyRaw", &CTile::multiplyTileRaw}};
  const double scale = std::ldexp(1.0, 30);
  // Scales from 2^20 to 2^71 around x's 2^30. Near-equal values probe the closeness check for
  // sums, and large values probe whether the product scale fits.
  const std::vector<double> operandScales = {
      scale, scale * (1 + 1e-16), scale * (1 + 1e-9), std::ldexp(1.0, 20), std::ldexp(1.0, 38),
      std::ldexp(1.0, 39),        std::ldexp(1.0, 40),  std::ldexp(1.0, 60), std::ldexp(1.0, 68),
      std::ldexp(1.0, 69),        std::ldexp(1.0, 70),  std::ldexp(1.0, 71)};
  for (const auto& op : ops) {
    for (bool plain : {false, true}) {
      int certain = 0;
      int untold = 0;
      for (int chainIndex = 0; chainIndex <= he->getTopChainIndex(); ++chainIndex) {
        for (double s : operandScales) {
          SCOPED_TRACE(std::string(op.first) + (plain ? " plain" : "") + " at chain index " +
                       std::to_string(chainIndex) + ", operand scale 2^" +
                       std::to_string(std::log2(s)));
          CTile x(*he);
          encoder.encodeEncrypt(x, std::vector<double>{1.5, 2.0}, chainIndex);
          // x is reset to 2^30 at every chain index, so only the operand scale varies within one
          // sweep.
          x.setScale(scale);
          std::unique_ptr<Tile> y;
          if (plain) {
            auto p = std::make_unique<PTile>(*he);
            encoder.encode(*p, std::vector<double>{3.0, 4.0}, chainIndex);
            p->setScale(s);
            y = std::move(p);
          } else {
            auto c = std::make_unique<CTile>(*he);
            encoder.encodeEncrypt(*c, std::vector<double>{3.0, 4.0}, chainIndex);
            c->setScale(s);
            y = std::move(c);
          }
          // Cases the tile can't vouch for are only counted. Everything it does vouch for must
          // then run without throwing.
          if (!x.certainlyAccepts(op.second, *y)) {
            ++untold;
            continue;
          }
          ++certain;
          EXPECT_NO_THROW((x.*op.second)(*y));
        }
      }
      // Both answers occur, so the sweep tests the boundary.
      EXPECT_GT(certain, 0) << op.first << plain;
      EXPECT_GT(untold, 0) << op.first << plain;
    }
  }
  // Fresh operands of one scale above chain index 0, and nothing else.
  CTile x(*he), y(*he);
  encoder.encodeEncrypt(x, std::vector<double>{1.5});
  encoder.encodeEncrypt(y, std::vector<double>{3.0});
  PTile p(*he);
  encoder.encode(p, std::vector<double>{3.0});
  for (const auto& op : ops) {
    EXPECT_TRUE(x.certainlyAccepts(op.second, y)) << op.first;
    EXPECT_TRUE(x.certainlyAccepts(op.second, p)) << op.first;
    // Passing x as its own operand, or an empty tile on either side, must never be vouched for.
    EXPECT_FALSE(x.certainlyAccepts(op.second, x)) << op.first << ": the tile itself";
    EXPECT_FALSE(x.certainlyAccepts(op.second, CTile(*he))) << op.first << ": an empty operand";
    EXPECT_FALSE(CTile(*he).certainlyAccepts(op.second, y)) << op.first << ": an empty tile";
  }
  EXPECT_FALSE(x.certainlyAccepts(&CTile::multiplyTile, CTile(*he)));
  CTile lower(y);
  lower.setChainIndex(1);
  // A copy lowered to chain index 1 no longer matches x, so even an add is not vouched for.
  EXPECT_FALSE(x.certainlyAccepts(&CTile::addTile, lower)) << "another chain index";
  auto other = sealContext(true);
  CTile foreign(*other);
  Encoder(*other).encodeEncrypt(foreign, std::vector<double>{3.0});
  EXPECT_FALSE(x.certainlyAccepts(&CTile::addTile, foreign)) << "another context";
  auto withoutKeys = sealContext(false);
  CTile a(*withoutKeys), b(*withoutKeys);
  Encoder(*withoutKeys).encodeEncrypt(a, std::vector<double>{1.5});
  Encoder(*withoutKeys).encodeEncrypt(b, std::vector<double>{3.0});
  // Without relinearisation keys a relinearising product is not vouched for, but the raw product
  // still is.
  EXPECT_FALSE(a.certainlyAccepts(&CTile::multiplyTile, b)) << "no relinearisation keys";
  EXPECT_TRUE(a.certainlyAccepts(&CTile::multiplyTileRaw, b));
}

TEST(RefusedTileTensorOperations, ElementWiseRefusalsLeaveBothOperandsByteForByte)
{
  // Tensors of three tiles; what refuses concerns the last tile only, so an
  // operation that changed tiles in place before finding out would show.
  auto withKeys = sealContext(true);
  auto withoutKeys = sealContext(false);
  // A mockup context of 256 slots; only its refusal message differs from the SEAL cases.
  auto mockup = createMockup(SLOTS, 2);
  using Change = std::function<void(CTileTensor&, CTileTensor&, PTileTensor&)>;
  using Op = std::function<void(CTileTensor&, const CTileTensor&, const PTileTensor&)>;
  struct Case
  {
    const char* name;
    std::shared_ptr<HeContext> he;
    Change change;
    Op op;
    std::string message;
    bool runtimeError = false; // else std::invalid_argument
  };
  // Index of the third and last tile. Every change below touches only this tile, so a refusal
  // found only at the end would expose in-place work done on tiles 0 and 1.
  const int last = 2;
  // Returns a change that multiplies the scale of the operand's last tile by factor. For example,
  // 2 makes an add refuse with "scale mismatch", and 2^45 makes a raw product's scale too large.
  auto operandScale = [last](double factor) {
    return [last, factor](CTileTensor&, CTileTensor& o, PTileTensor&) {
      o.getMutableTile(last).setScale(o.getTile(last).getScale() * factor);
    };
  };
  auto plainScale = [last](CTileTensor&, CTileTensor&, PTileTensor& p) {
    p.getMutableTile(last).setScale(2 * p.getMutableTile(last).getScale());
  };
  // Sets the last tile of the target and both operands to chain index 0, where a product has no
  // level left to rescale into.
  auto lastAtChainIndexZero = [last](CTileTensor& t, CTileTensor& o, PTileTensor& p) {
    for (Tile* tile : {&t.getMutableTile(last), &o.getMutableTile(last), &p.getMutableTile(last)})
      tile->setChainIndex(0);
  };
  // Leaves the target's last tile as a product that was not relinearised, so the next multiply
  // lacks the keys for it.
  auto lastRawProduct = [last](CTileTensor& t, CTileTensor&, PTileTensor&) {
    CTile& tile = static_cast<CTile&>(t.getMutableTile(last));
    tile.multiplyRaw(CTile(tile));
  };
  auto nothing = [](CTileTensor&, CTileTensor&, PTileTensor&) {};
  const std::string rescaleBelowZero =
      "Given chain index is out of range or higher than current. Given CI= -1 current CI= 0";
  const std::vector<Case> cases = {
      {"add", withKeys, operandScale(2), [](auto& t, auto& o, auto&) { t.add(o); },
       "scale mismatch"},
      {"subRaw", withKeys, operandScale(2), [](auto& t, auto& o, auto&) { t.subRaw(o); },
       "scale mismatch"},
      {"addPlain", withKeys, plainScale, [](auto& t, auto&, auto& p) { t.addPlain(p); },
       "scale mismatch"},
      {"subPlainRaw", withKeys, plainScale, [](auto& t, auto&, auto& p) { t.subPlainRaw(p); },
       "scale mismatch"},
      {"multiplyRaw", withKeys, operandScale(std::ldexp(1.0, 45)),
       [](auto& t, auto& o, auto&) { t.multiplyRaw(o); }, "scale out of bounds"},
      {"multiply", withKeys, lastAtChainIndexZero,
       [](auto& t, auto& o, auto&) { t.multiply(o); },
       "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index 0. Can't multiply "
       "ciphertexts once they reach chain index 0."},
      {"multiplyPlain", withKeys, lastAtChainIndexZero,
       [](auto& t, auto&, auto& p) { t.multiplyPlain(p); }, "scale out of bounds"},
      {"multiply of a product not relinearised", withKeys, lastRawProduct,
       [](auto& t, auto& o, auto&) { t.multiply(o); }, "not enough relinearization keys"},
      {"multiply without keys", withoutKeys, nothing,
       [](auto& t, auto& o, auto&) { t.multiply(o); },
       "This SealCkksContext doesn't have reliniarization keys", true},
      {"mockup multiply", mockup, lastAtChainIndexZero,
       [](auto& t, auto& o, auto&) { t.multiply(o); }, rescaleBelowZero},
      {"mockup multiplyPlain", mockup, lastAtChainIndexZero,
       [](auto& t, auto&, auto& p) { t.multiplyPlain(p); }, rescaleBelowZero},
  };
  // Tiles of 4 × 64. A 12 × 64 tensor therefore fills exactly 3 tiles, which the assertion below
  // checks.
  const TTShape shape({4, SLOTS / 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Different seeds give the target and the operands different random contents.
    CTileTensor target = encrypted(*c.he, shape, randomTensor({12, SLOTS / 4}, 1));
    CTileTensor operand = encrypted(*c.he, shape, randomTensor({12, SLOTS / 4}, 2));
    PTileTensor plain = encoded(*c.he, shape, randomTensor({12, SLOTS / 4}, 3));
    ASSERT_EQ(target.getNumUsedTiles(), last + 1);
    c.change(target, operand, plain);
    // Serialised bytes are taken after the change, so any byte the refused operation writes shows
    // up.
    const std::string before = saved(target);
    const std::string operandBefore = saved(operand);
    const std::string plainBefore = saved(plain);
    if (c.runtimeError)
      expectThrowWithMessage<std::runtime_error>([&] { c.op(target, operand, plain); },
                                                 c.message);
    else
      expectThrowWithMessage<std::invalid_argument>([&] { c.op(target, operand, plain); },
                                                    c.message);
    // EXPECT_TRUE on == reports only the outcome, not the two serialised strings.
    EXPECT_TRUE(saved(target) == before);
    EXPECT_TRUE(saved(operand) == operandBefore);
    EXPECT_TRUE(saved(plain) == plainBefore);
  }
}

namespace {

/// A bootstrappable requirement whose bootstrapping set-up is refused after
/// the base context accepted it.
HeConfigRequirement refusedAtBootstrapSetUp(int slots)
{
  // coef2slot without FFT combined with slot2coef via FFT: the base context accepts the
  // requirement, but the bootstrapping set-up refuses it with the fft message below.
  BootstrapConfig config;
  config.coef2slotViaFFT = false;
  config.slot2coefViaFFT = true;
  return bootstrappable(slots, 5, config);
}

/// A requirement whose public functions are invalid.
HeConfigRequirement invalidPublicFunctions(int slots)
{
  // rotate is NO_ROTATIONS while a rotation step is listed, which the context refuses with the
  // steps message below.
  HeConfigRequirement req = HeConfigRequirement::insecure(slots, 5);
  req.publicFunctions.rotate = NO_ROTATIONS;
  req.publicFunctions.rotationSteps = {1};
  return req;
}

} // namespace

TEST(RefusedInit, LeavesTheContextWithoutTheRequirement)
{
  struct Case
  {
    const char* name;
    std::function<std::shared_ptr<HeContext>()> make;
    HeConfigRequirement refused;
    std::string message;
  };
  auto mockup = [] { return std::shared_ptr<HeContext>(std::make_shared<MockupContext>()); };
  auto empty = [] { return std::shared_ptr<HeContext>(std::make_shared<EmptyContext>()); };
  const std::string fft = "!coef2slotViaFFT & slot2coefViaFFT not supported together";
  const std::string steps = "invalid PublicFunctions: \"rotate\" is set to DEFAULT_ROTATIONS "
                            "but \"rotationStpes\" vector is not empty";
  std::vector<Case> cases = {
      {"mockup, bootstrapping set-up", mockup, refusedAtBootstrapSetUp(16), fft},
      {"mockup, public functions", mockup, invalidPublicFunctions(16), steps},
      {"empty, bootstrapping set-up", empty, refusedAtBootstrapSetUp(16), fft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second untouched context of the same kind gives the values a refused init must leave in
    // place.
    std::shared_ptr<HeContext> fresh = c.make();
    std::shared_ptr<HeContext> he = c.make();
    try {
      he->init(c.refused);
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The refused init must leave the context uninitialised, with the fresh context's id, slot
    // count, bootstrappable flag and rotation steps.
    EXPECT_FALSE(he->isInitialized());
    EXPECT_EQ(he->getContextId(), fresh->getContextId());
    const HeConfigRequirement& req = he->getHeConfigRequirement();
    EXPECT_EQ(req.numSlots, fresh->getHeConfigRequirement().numSlots);
    EXPECT_EQ(req.bootstrappable, fresh->getHeConfigRequirement().bootstrappable);
    EXPECT_EQ(req.publicFunctions.rotationSteps,
              fresh->getHeConfigRequirement().publicFunctions.rotationSteps);
    EXPECT_FALSE(he->getBootstrappable());
    // A later init with a sound requirement succeeds.
    he->init(HeConfigRequirement::insecure(8, 3));
    EXPECT_EQ(he->slotCount(), 8);
    EXPECT_EQ(he->getTopChainIndex(), 3);
  }
}

TEST(RefusedInit, MockupKeepsNoSecretKeyFromARefusedInit)
{
  MockupContext he;
  EXPECT_THROW(he.init(refusedAtBootstrapSetUp(16)), std::runtime_error);
  // The secret key generated before the bootstrapping set-up failed is not kept, and the slot
  // count is that of a default MockupContext.
  EXPECT_FALSE(he.hasSecretKey());
  EXPECT_EQ(he.slotCount(), MockupContext().slotCount());
}

namespace {

/// What a refused tile operation may not change.
struct TileState
{
  int chainIndex;
  double scale;
  std::string bytes;
};

// Bytes come from saved(c), so a refusal that changed any part of the ciphertext shows up even
// when chain index and scale still agree.
TileState tileState(const CTile& c) { return {c.getChainIndex(), c.getScale(), saved(c)}; }

std::shared_ptr<HeContext> refusalSealContext()
{
  // Initialised on first call and shared by every case that uses it; top chain index 3 allows x at
  // 3 and the operand at 1.
  static std::shared_ptr<SealCkksContext> he = [] {
    auto context = std::make_shared<SealCkksContext>();
    context->init(HeConfigRequirement::insecure(SLOTS, 3, 30, 10));
    return context;
  }();
  return he;
}

std::shared_ptr<HeContext> refusalMockupContext()
{
  static std::shared_ptr<HeContext> he = createMockup(16, 3);
  return he;
}

std::shared_ptr<HeContext> refusalDebugContext()
{
  // first and second are static as well, so the contexts handed to the DebugContext last as long
  // as it does.
  static std::shared_ptr<HeContext> first = createMockup(16, 3);
  static std::shared_ptr<HeContext> second = createMockup(16, 3);
  static std::shared_ptr<DebugContext> he =
      std::make_shared<DebugContext>(*first, *second, -1, false);
  return he;
}

} // namespace

TEST(RefusedTileOperations, LeaveTheTileAsItWas)
{
  struct Case
  {
    const char* name;
    std::function<std::shared_ptr<HeContext>()> context;
    int xChainIndex;
    int yChainIndex;
    // Multiplies the operand's scale after encryption. 2 makes the SEAL sums refuse with "scale
    // mismatch"; 1 leaves it alone.
    double yScaleFactor;
    std::function<void(CTile&, const CTile&)> op;
    std::string message;
    bool runtimeError = false; // else std::invalid_argument
  };
  const std::string belowZero =
      "Given chain index is out of range or higher than current. Given CI= -1 current CI= 0";
  const std::string sealAtZero =
      "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index 0. Can't multiply "
      "ciphertexts once they reach chain index 0.";
  auto mockup = refusalMockupContext;
  auto seal = refusalSealContext;
  auto debug = refusalDebugContext;
  auto nullify = [](CTile& x, const CTile&) { x.nullifyImaginaryPart(); };
  auto multiply = [](CTile& x, const CTile& y) { x.multiply(y); };
  auto multiplyRaw = [](CTile& x, const CTile& y) { x.multiplyRaw(y); };
  auto multiplyTile = [](CTile& x, const CTile& y) { x.multiplyTile(y); };
  auto multiplyTileRaw = [](CTile& x, const CTile& y) { x.multiplyTileRaw(y); };
  auto pow4 = [](CTile& x, const CTile&) { FunctionEvaluator(x.getHeContext()).powInPlace(x, 4); };
  auto inverse = [](CTile& x, const CTile&) {
    FunctionEvaluator(x.getHeContext()).inverse(x, 0.5, 1.5, 3);
  };
  auto sign = [](CTile& x, const CTile&) {
    FunctionEvaluator(x.getHeContext()).signInPlace(x, 1, 1, 4.0, false);
  };
  auto compare = [](CTile& x, const CTile& y) {
    FunctionEvaluator(x.getHeContext()).compareInPlace(x, y, 1, 0, 4.0);
  };
  const std::vector<Case> cases = {
      {"mockup nullifyImaginaryPart at chain index 0", mockup, 0, 0, 1, nullify, belowZero},
      {"mockup multiply by an operand at chain index 0", mockup, 2, 0, 1, multiply, belowZero},
      {"mockup multiplyTile by an operand at chain index 0", mockup, 2, 0, 1, multiplyTile,
       belowZero},
      {"mockup powInPlace beyond the chain", mockup, 1, 1, 1, pow4, belowZero},
      {"mockup inverse beyond the chain", mockup, 1, 1, 1, inverse, belowZero},
      {"mockup signInPlace beyond the chain", mockup, 2, 2, 1, sign, belowZero},
      {"mockup compareInPlace beyond the chain", mockup, 2, 2, 1, compare, belowZero},
      {"debug nullifyImaginaryPart at chain index 0", debug, 0, 0, 1, nullify, belowZero},
      {"debug multiply by an operand at chain index 0", debug, 2, 0, 1, multiply, belowZero},
      {"SEAL nullifyImaginaryPart at chain index 0", seal, 0, 0, 1, nullify,
       "scale out of bounds"},
      {"SEAL multiply by an operand at chain index 0", seal, 2, 0, 1, multiply, sealAtZero},
      {"SEAL multiplyRaw by an operand at chain index 0", seal, 2, 0, 1, multiplyRaw, sealAtZero},
      {"SEAL multiplyTile by an operand at chain index 0", seal, 2, 0, 1, multiplyTile,
       sealAtZero},
      {"SEAL multiplyTileRaw by an operand at chain index 0", seal, 2, 0, 1, multiplyTileRaw,
       sealAtZero},
      {"SEAL add of a lower operand of another scale", seal, 3, 1, 2,
       [](CTile& x, const CTile& y) { x.add(y); }, "scale mismatch"},
      {"SEAL addRaw of a lower operand of another scale", seal, 3, 1, 2,
       [](CTile& x, const CTile& y) { x.addRaw(y); }, "scale mismatch"},
      {"SEAL sub of a lower operand of another scale", seal, 3, 1, 2,
       [](CTile& x, const CTile& y) { x.sub(y); }, "scale mismatch"},
      {"SEAL subRaw of a lower operand of another scale", seal, 3, 1, 2,
       [](CTile& x, const CTile& y) { x.subRaw(y); }, "scale mismatch"},
      {"SEAL addTile of a lower operand of another scale", seal, 3, 1, 2,
       [](CTile& x, const CTile& y) { x.addTile(y); }, "scale mismatch"},
      {"SEAL subTileRaw of a lower operand of another scale", seal, 3, 1, 2,
       [](CTile& x, const CTile& y) { x.subTileRaw(y); }, "scale mismatch"},
      {"SEAL powInPlace beyond the chain", seal, 1, 1, 1, pow4, sealAtZero},
      {"SEAL inverse beyond the chain", seal, 1, 1, 1, inverse, "scale out of bounds"},
  };
  const std::vector<std::complex<double>> values = {{1, 2}, {-0.5, 0.25}, {0.75, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<HeContext> he = c.context();
    Encoder encoder(*he);
    CTile x(*he), y(*he);
    encoder.encodeEncrypt(x, values, c.xChainIndex);
    encoder.encodeEncrypt(y, std::vector<double>{0.5, 1.5, -0.25}, c.yChainIndex);
    // Only the operand's scale changes here; x keeps the scale it was encrypted with.
    y.setScale(y.getScale() * c.yScaleFactor);
    // Both x and the operand are recorded, because a refused operation may touch neither: x's
    // chain index, scale and bytes, and the operand's bytes.
    const TileState before = tileState(x);
    const TileState operandBefore = tileState(y);
    if (c.runtimeError)
      expectThrowWithMessage<std::runtime_error>([&] { c.op(x, y); }, c.message);
    else
      expectThrowWithMessage<std::invalid_argument>([&] { c.op(x, y); }, c.message);
    const TileState after = tileState(x);
    EXPECT_EQ(after.chainIndex, before.chainIndex);
    EXPECT_EQ(after.scale, before.scale);
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_TRUE(tileState(y).bytes == operandBefore.bytes);
  }
}

TEST(RefusedTileOperations, CertainOperationsAfterALoweringSucceedInPlace)
{
  // This tile above its operand, scales around the bounds SEAL checks: what
  // the backend says it certainly accepts once lowered goes through, and
  // both answers occur.
  auto he = refusalSealContext();
  Encoder encoder(*he);
  // ops and tileOps are parallel lists: entry k is checked through the backend's certainlyAccepts
  // and then run through the CTile method at the same position.
  const std::vector<std::pair<const char*, AbstractCiphertext::CipherOperation>> ops = {
      {"add", &AbstractCiphertext::add},
      {"subRaw", &AbstractCiphertext::subRaw},
      {"multiply", &AbstractCiphertext::multiply},
      {"multiplyRaw", &AbstractCiphertext::multiplyRaw}};
  const std::vector<void (CTile::*)(const CTile&)> tileOps = {
      &CTile::add, &CTile::subRaw, &CTile::multiply, &CTile::multiplyRaw};
  const std::vector<double> factors = {1, 1 + 1e-16, 2, std::ldexp(1.0, 20), std::ldexp(1.0, 40),
                                       std::ldexp(1.0, 60)};
  for (size_t k = 0; k < ops.size(); ++k) {
    int certain = 0;
    int untold = 0;
    // x sits above the operand (a > b), so the tile operation must first lower x in place to b.
    for (int a = 1; a <= he->getTopChainIndex(); ++a) {
      for (int b = 0; b < a; ++b) {
        for (double thisFactor : {1.0, 4.0}) {
          for (double f : factors) {
            SCOPED_TRACE(std::string(ops[k].first) + " from " + std::to_string(a) + " to " +
                         std::to_string(b) + ", factors " + std::to_string(thisFactor) + ", " +
                         std::to_string(f));
            CTile x(*he), y(*he);
            encoder.encodeEncrypt(x, std::vector<double>{1.5, 2.0}, a);
            encoder.encodeEncrypt(y, std::vector<double>{3.0, 4.0}, b);
            // A factor of 4 on x's scale, combined with the operand factors, moves the pair across
            // both the closeness bound and the product-size bound.
            x.setScale(x.getScale() * thisFactor);
            y.setScale(y.getScale() * f);
            // Asks the backend implementation directly, after the chain indexes have been matched,
            // whether it accepts the operation.
            if (!x.getImpl().certainlyAccepts(ops[k].second, y.getImpl())) {
              ++untold;
              continue;
            }
            ++certain;
            EXPECT_NO_THROW((x.*tileOps[k])(y));
          }
        }
      }
    }
    EXPECT_GT(certain, 0) << ops[k].first;
    EXPECT_GT(untold, 0) << ops[k].first;
  }
}

TEST(RefusedTileOperations, AnEmptyContextCountsNothingForARefusedProduct)
{
  auto he = std::make_shared<EmptyContext>();
  he->init(HeConfigRequirement::insecure(16, 2));
  Encoder encoder(*he);
  CTile x(*he), y(*he);
  // Both tiles start at chain index 0, so every product below has no index left to rescale into.
  encoder.encodeEncrypt(x, std::vector<double>{1.0}, 0);
  encoder.encodeEncrypt(y, std::vector<double>{1.0}, 0);
  PTile p(*he);
  encoder.encode(p, std::vector<double>{1.0}, 0);
  const std::vector<std::function<void()>> ops = {[&] { x.multiply(y); }, [&] { x.square(); },
                                                  [&] { x.multiplyPlain(p); }};
  for (const auto& op : ops) {
    startCounting(*he);
    expectThrowWithMessage<std::invalid_argument>(
        op, "Given chain index is out of range or higher than current");
    // No product, relinearisation or rescale is counted for a refused product, and x stays at
    // chain index 0.
    for (int code : {RunStats::MULTIPLY_RAW, RunStats::SQUARE_RAW, RunStats::MULTIPLY_PLAIN_RAW,
                     RunStats::RELINEARIZE, RunStats::RESCALE_RAW})
      EXPECT_EQ(countOf(*he, code), 0) << code;
    EXPECT_EQ(x.getChainIndex(), 0);
  }
}

TEST(RefusedTileOperations, LowersInPlaceOnlyWhenTheBackendIsCertain)
{
  // x at 3 plus y at 1: x is lowered in place, no ciphertext is copied. A
  // product with an operand at chain index 0 is refused and x keeps its
  // chain index.
  auto mockup = createMockup(16, 3);
  auto empty = std::make_shared<EmptyContext>();
  empty->init(HeConfigRequirement::insecure(16, 3));
  auto first = createMockup(16, 3);
  auto second = createMockup(16, 3);
  DebugContext debug(*first, *second, -1, false);
  // Each pair gives the context the tiles live in and the context whose counts are read. The debug
  // context's work is counted on its first half.
  const std::vector<std::pair<const HeContext*, HeContext*>> contexts = {
      {mockup.get(), mockup.get()}, {empty.get(), empty.get()}, {&debug, first.get()}};
  for (const auto& [he, counting] : contexts) {
    SCOPED_TRACE(he->getLibraryName());
    Encoder encoder(*he);
    CTile x(*he), y(*he), z(*he);
    encoder.encodeEncrypt(x, std::vector<double>{1.0, 2.0}, 3);
    encoder.encodeEncrypt(y, std::vector<double>{0.5, 0.25}, 1);
    encoder.encodeEncrypt(z, std::vector<double>{0.5, 0.25}, 0);
    startCounting(*counting);
    // x at 3 plus y at 1: x drops to 1 and one raw add is counted, with no C_COPY, which shows the
    // lowering happened in place.
    x.add(y);
    EXPECT_EQ(countOf(*counting, RunStats::C_COPY), 0);
    EXPECT_EQ(countOf(*counting, RunStats::ADD_RAW), 1);
    EXPECT_EQ(x.getChainIndex(), 1);
    // Only the empty context's message lacks the "Given CI= -1 current CI= 0" detail.
    expectThrowWithMessage<std::invalid_argument>(
        [&] { x.multiply(z); },
        he == empty.get() ? "Given chain index is out of range or higher than current"
                          : "Given chain index is out of range or higher than current. Given "
                            "CI= -1 current CI= 0");
    EXPECT_EQ(x.getChainIndex(), 1);
  }
}

TEST(RefusedTileOperations, ADebugContextThatVerifiesLowersACopy)
{
  // The halves of x differ: verifying the lowering would refuse it, so x is
  // lowered on a copy and keeps its chain index.
  auto first = createMockup(16, 3);
  auto second = createMockup(16, 3);
  DebugContext debug(*first, *second, 1e-05, false);
  Encoder encoder(debug);
  CTile x(debug), y(debug);
  encoder.encodeEncrypt(x, std::vector<double>{1.0, 2.0}, 3);
  // Re-encrypts x's second half with 5 and 6, so its two halves no longer agree.
  second->getEncoder()->encodeEncrypt(dynamic_cast<DebugCiphertext&>(x.getImpl()).getC2(),
                                      std::vector<double>{5.0, 6.0}, 3);
  encoder.encodeEncrypt(y, std::vector<double>{0.5, 0.25}, 1);
  // Captures what is printed to standard output while the verification fails.
  qvtest::CoutCapture report;
  expectThrowWithMessage<std::runtime_error>([&] { x.add(y); },
                                             "DebugCiphertext verification error");
  // The failed verification leaves x at chain index 3, so the lowering worked on a copy.
  EXPECT_EQ(x.getChainIndex(), 3);
}

namespace {

/// An in-place evaluation on x (y a second tile of the context), the chain
/// indexes it consumes from x's and the ciphertext copies it makes itself.
struct InPlaceEvaluation
{
  const char* name;
  std::function<void(CTile&, const CTile&)> run;
  // How far the evaluation lowers x's chain index.
  int levels;
  // C_COPY count expected when the evaluation runs in place with no bootstrap and no comparison.
  int copies;
};

std::vector<InPlaceEvaluation> inPlaceEvaluations()
{
  auto pow = [](int degree) {
    return [degree](CTile& x, const CTile&) {
      FunctionEvaluator(x.getHeContext()).powInPlace(x, degree);
    };
  };
  auto sign = [](int g, int f, double bound) {
    return [g, f, bound](CTile& x, const CTile&) {
      FunctionEvaluator(x.getHeContext()).signInPlace(x, g, f, bound, false);
    };
  };
  auto inverse = [](int bits) {
    return [bits](CTile& x, const CTile&) {
      FunctionEvaluator(x.getHeContext()).inverse(x, 0.5, 1.5, bits);
    };
  };
  auto compare = [](CTile& x, const CTile& y) {
    FunctionEvaluator(x.getHeContext()).compareInPlace(x, y, 1, 0, 4.0);
  };
  // powers: one level per squaring and one for the odd bits' product, which
  // keeps a copy; sign: a level for the scaling and three for each degree-7
  // polynomial, which keeps three copies; inverse: the scalings and a product
  // per round after the first, a copy per round.
  return {
      {"powInPlace(2)", pow(2), 1, 0},
      {"powInPlace(3)", pow(3), 2, 1},
      {"powInPlace(4)", pow(4), 2, 0},
      {"powInPlace(7)", pow(7), 3, 1},
      {"signInPlace(1, 0, 1)", sign(1, 0, 1.0), 3, 3},
      {"signInPlace(1, 1, 4)", sign(1, 1, 4.0), 7, 6},
      {"compareInPlace(1, 0, 4)", compare, 4, 3},
      {"inverse(1)", inverse(1), 2, 1},
      {"inverse(3)", inverse(3), 5, 3},
  };
}

} // namespace

TEST(FunctionEvaluatorInPlace, CopiesTheTileOnlyWhereAStepCanStillBeRefused)
{
  // Each chain index of the context: with enough left the evaluation works in
  // place, copying no more than its own steps; with fewer it is refused part
  // way and leaves x as it was.
  const int depth = 12;
  auto mockup = createMockup(16, depth);
  auto empty = std::make_shared<EmptyContext>();
  empty->init(HeConfigRequirement::insecure(16, depth));
  auto first = createMockup(16, depth);
  auto second = createMockup(16, depth);
  DebugContext debug(*first, *second, -1, false);
  const std::vector<std::pair<const HeContext*, HeContext*>> contexts = {
      {mockup.get(), mockup.get()}, {empty.get(), empty.get()}, {&debug, first.get()}};
  for (const InPlaceEvaluation& e : inPlaceEvaluations()) {
    for (const auto& [he, counting] : contexts) {
      // Runs from chain index 0 up to the full depth 12, so every evaluation is seen both refused
      // and accepted.
      for (int index = 0; index <= depth; ++index) {
        SCOPED_TRACE(std::string(e.name) + " on " + he->getLibraryName() + " at chain index " +
                     std::to_string(index));
        Encoder encoder(*he);
        CTile x(*he), y(*he);
        encoder.encodeEncrypt(x, std::vector<double>{0.75, -0.5, 1.25}, index);
        encoder.encodeEncrypt(y, std::vector<double>{0.5, 0.25, -1.0}, index);
        // The empty context's tiles are not serialised and compared, so byte checks run only on
        // the other two contexts.
        const bool saves = he != empty.get();
        const std::string bytes = saves ? saved(x) : "";
        startCounting(*counting);
        // With fewer levels than the evaluation needs, it must throw part way and leave x's chain
        // index and bytes untouched.
        if (index < e.levels) {
          EXPECT_THROW(e.run(x, y), std::invalid_argument);
          EXPECT_EQ(x.getChainIndex(), index);
          if (saves)
            EXPECT_TRUE(saved(x) == bytes);
          continue;
        }
        e.run(x, y);
        // Accepted runs lower x by exactly levels and copy only what the evaluation itself needs:
        // no extra copy for the tile.
        EXPECT_EQ(x.getChainIndex(), index - e.levels);
        EXPECT_EQ(countOf(*counting, RunStats::C_COPY), e.copies);
      }
    }
  }
}

TEST(FunctionEvaluatorInPlace, CopiesWhereABootstrapFallsDueOrTheHalvesAreCompared)
{
  // Under automatic bootstrapping an evaluation that reaches the chain index
  // that calls for one, and on a debug context that compares its halves any
  // evaluation, runs on a copy: one more than its own.
  BootstrapConfig config;
  // Bootstrapping falls due below chain index 3 and restores index 10.
  config.minChainIndexForBootstrapping = 3;
  config.targetChainIndex = 10;
  auto automatic = createMockup(bootstrappable(16, 12, config, true));
  auto first = createMockup(16, 12);
  auto second = createMockup(16, 12);
  DebugContext comparing(*first, *second, 1e-6, false);
  auto reference = createMockup(16, 12);
  for (const InPlaceEvaluation& e : inPlaceEvaluations()) {
    for (int index = e.levels; index <= 12; ++index) {
      SCOPED_TRACE(std::string(e.name) + " at chain index " + std::to_string(index));
      for (const auto& [he, counting] :
           std::vector<std::pair<const HeContext*, HeContext*>>{{automatic.get(), automatic.get()},
                                                                {&comparing, first.get()}}) {
        Encoder encoder(*he);
        CTile x(*he), y(*he);
        encoder.encodeEncrypt(x, std::vector<double>{0.75, -0.5, 1.25}, index);
        encoder.encodeEncrypt(y, std::vector<double>{0.5, 0.25, -1.0}, index);
        startCounting(*counting);
        e.run(x, y);
        // An extra copy is required when the halves are compared, or when the result would fall
        // below 3. For example, powInPlace(7) at 5 ends at 2 and gets one; at 6 it ends at 3 and
        // makes exactly its own single copy.
        if (he == &comparing || index - e.levels < config.minChainIndexForBootstrapping)
          EXPECT_GE(countOf(*counting, RunStats::C_COPY), e.copies + 1);
        else
          EXPECT_EQ(countOf(*counting, RunStats::C_COPY), e.copies);
        // Only the comparing context's chain index is checked, since a bootstrap can change the
        // automatic context's index.
        if (he == &comparing)
          EXPECT_EQ(x.getChainIndex(), index - e.levels);
        // The values are those of the evaluation on a context deep enough.
        Encoder referenceEncoder(*reference);
        CTile rx(*reference), ry(*reference);
        // Reference run at chain index 12 on a plain mockup, deep enough that no bootstrap or
        // refusal occurs.
        referenceEncoder.encodeEncrypt(rx, std::vector<double>{0.75, -0.5, 1.25}, 12);
        referenceEncoder.encodeEncrypt(ry, std::vector<double>{0.5, 0.25, -1.0}, 12);
        e.run(rx, ry);
        const std::vector<double> expected = referenceEncoder.decryptDecodeDouble(rx);
        const std::vector<double> actual = encoder.decryptDecodeDouble(x);
        // The results must match the reference within 1e-12 in all three encoded slots.
        for (size_t i = 0; i < 3; ++i)
          EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
      }
    }
  }
}
