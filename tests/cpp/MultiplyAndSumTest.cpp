// Products summed over a dimension (multiplyAndSum, multiplyPlainAndSum,
// multiplyAndSumTo, their get forms and getMatrixMultiplication) against the
// same steps called one after the other: multiplyRaw (multiplyPlainRaw for an
// encoded operand), sumTilesOverDim, relinearize (ciphertext operands only),
// rescale and sumInTilesOverDim. The call must leave exactly what the steps
// leave: the tiles bit for bit, the shape, chain indexes and scales, the
// operation counts and the timer sections, and the same refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "CpuClockHook.h"
#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/TrackingContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/SectionTimer.h"

using namespace quorvane;
using qvtest::encoded;
using qvtest::encrypted;
using qvtest::interleavedDim;
using qvtest::randomTensor;
using qvtest::shapeOf;

namespace {

// ---- Shapes ----

/// "*/t": a dimension of one value duplicated over its tile.
TTDim spread(int tileSize)
{
  return TTDim(1, tileSize, tileSize);
}

/// "n(c)/t": a complex-packed dimension.
TTDim complexDim(int originalSize, int tileSize)
{
  return TTDim(originalSize, tileSize, 1, false, false, true);
}

/// t with the unused slots of every dimension that has some declared unknown
/// (adding 0 changes no value).
CTileTensor withUnknowns(CTileTensor t)
{
  t.addScalar(0.0);
  return t;
}

// ---- What a caller sees ----

/// A tensor as its caller sees it: its shape and, per tile, the saved tile
/// (its exact values), chain index and scale.
struct Seen
{
  std::string shape;
  std::vector<std::string> tiles;
  std::vector<int> chainIndexes;
  std::vector<double> scales;
};

Seen seen(const CTileTensor& t)
{
  Seen res;
  res.shape = t.getShape().toString();
  if (!t.isPacked())
    return res;
  for (int i = 0; i < t.getShape().getNumUsedTiles(); ++i) {
    const CTile& tile = t.getTile(i);
    res.tiles.push_back(qvtest::saved(tile));
    res.chainIndexes.push_back(tile.getChainIndex());
    res.scales.push_back(tile.getScale());
  }
  return res;
}

void expectSameSeen(const Seen& actual, const Seen& expected, const std::string& label)
{
  EXPECT_EQ(actual.shape, expected.shape) << label;
  EXPECT_EQ(actual.chainIndexes, expected.chainIndexes) << label;
  EXPECT_EQ(actual.scales, expected.scales) << label;
  ASSERT_EQ(actual.tiles.size(), expected.tiles.size()) << label;
  for (size_t i = 0; i < actual.tiles.size(); ++i)
    EXPECT_TRUE(actual.tiles[i] == expected.tiles[i]) << label << ": tile " << i << " differs";
}

/// The operation counts of a tracking context, per operation and chain index.
/// Copies are left out: the steps called one by one copy the tensor at each
/// step, the fused call need not.
std::map<std::pair<int, int>, int> countsOf(const HeContext& he)
{
  std::map<std::pair<int, int>, int> res;
  const auto* tracking = dynamic_cast<const TrackingContext*>(&he);
  if (tracking == nullptr || !tracking->getRunStats())
    return res;
  const RunStats& stats = *tracking->getRunStats();
  for (int code = 0; code < RunStats::NUM_OPERATIONS; ++code) {
    if (code == RunStats::C_COPY)
      continue;
    for (int ci = 0; ci <= RunStats::MAX_CHAIN_INDEX; ++ci)
      if (stats.getCount(code, ci) != 0)
        res[{code, ci}] = stats.getCount(code, ci);
  }
  return res;
}

bool isCopySection(const std::string& name)
{
  const std::string tail = "::doClone";
  return name.size() >= tail.size() &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

/// The timer sections below a node, "name*count{children}" in name order,
/// copies left out (see countsOf). With depth 1 only the first level.
std::string sectionsOf(const SectionTimer::Node& node, int depth = -1)
{
  std::string text;
  for (const auto& child : node.children) {
    if (isCopySection(child.first))
      continue;
    if (!text.empty())
      text += ",";
    text += child.first + "*" + std::to_string(child.second.count);
    const std::string inner = depth == 1 ? "" : sectionsOf(child.second, depth - 1);
    if (!inner.empty())
      text += "{" + inner + "}";
  }
  return text;
}

/// A refusal as its caller sees it: the exception's type and message, and
/// what was reported on standard error.
struct Failure
{
  std::string type;
  std::string message;
  std::string report;
};

/// What running f leaves: its result or its refusal, its operation counts (on
/// a tracking context) and its timer sections (below a fresh section).
struct Outcome
{
  Seen result;
  Failure failure;
  std::map<std::pair<int, int>, int> counts;
  std::string sections;
  std::string topSections;
};

Outcome run(const HeContext& he, const std::function<CTileTensor()>& f)
{
  static int probe = 0;
  const std::string name = "MultiplyAndSumProbe" + std::to_string(++probe);
  Outcome res;
  if (auto* tracking = dynamic_cast<TrackingContext*>(const_cast<HeContext*>(&he)))
    tracking->startOperationCountTrack();
  std::unique_ptr<CTileTensor> result;
  testing::internal::CaptureStderr();
  {
    SectionTimer section(name);
    try {
      result = std::make_unique<CTileTensor>(f());
    } catch (const std::exception& e) {
      res.failure = {typeid(e).name(), e.what(), ""};
    }
  }
  res.failure.report = testing::internal::GetCapturedStderr();
  if (result)
    res.result = seen(*result);
  res.counts = countsOf(he);
  const SectionTimer::Node& node = SectionTimer::getRoot().getChild(name);
  res.sections = sectionsOf(node);
  res.topSections = sectionsOf(node, 1);
  return res;
}

/// With sameWork the operation counts and timer sections are compared too.
void expectSameOutcome(const Outcome& actual, const Outcome& expected, const std::string& label,
                       bool sameWork = true)
{
  expectSameSeen(actual.result, expected.result, label);
  EXPECT_EQ(actual.failure.type, expected.failure.type) << label;
  EXPECT_EQ(actual.failure.message, expected.failure.message) << label;
  EXPECT_EQ(actual.failure.report, expected.failure.report) << label;
  if (!sameWork)
    return;
  EXPECT_EQ(actual.counts, expected.counts) << label;
  EXPECT_EQ(actual.sections, expected.sections) << label;
}

/// The steps one after the other on a copy of x, with y as the operand.
CTileTensor stepByStep(const CTileTensor& x, const TileTensor& y, int sumDim)
{
  CTileTensor res(x);
  const auto* plain = dynamic_cast<const PTileTensor*>(&y);
  if (plain != nullptr)
    res.multiplyPlainRaw(*plain);
  else
    res.multiplyRaw(dynamic_cast<const CTileTensor&>(y));
  res.sumTilesOverDim(sumDim);
  if (plain == nullptr)
    res.relinearize();
  res.rescale();
  res.sumInTilesOverDim(sumDim);
  return res;
}

// ---- The calls ----

/// One way of calling the product: it multiplies x (or the operand, when
/// swapped) by cy or py and sums over d.
struct Call
{
  std::string name;
  /// The operand is py, else cy.
  bool plain;
  /// The product is cy times x (cy is the tensor the tiles are multiplied into).
  bool swapped;
  /// The caller is the operand (double dispatch): the refusals name the tensors the other way.
  bool callerIsOperand;
  /// target is a copy of x for the calls that work in place (they return
  /// it); the others leave it.
  std::function<CTileTensor(CTileTensor& target, const CTileTensor& x, const CTileTensor& cy,
                            const PTileTensor& py, int d)>
      f;
};

const std::vector<Call>& calls()
{
  static const std::vector<Call> res = {
      {"multiplyAndSum", false, false, false,
       [](auto& target, auto&, auto& cy, auto&, int d) {
         target.multiplyAndSum(cy, d);
         return target;
       }},
      {"getMultiplyAndSum", false, false, false,
       [](auto&, auto& x, auto& cy, auto&, int d) {
         return x.getMultiplyAndSum(cy, d);
       }},
      {"multiplyPlainAndSum", true, false, false,
       [](auto& target, auto&, auto&, auto& py, int d) {
         target.multiplyPlainAndSum(py, d);
         return target;
       }},
      {"getMultiplyPlainAndSum", true, false, false,
       [](auto&, auto& x, auto&, auto& py, int d) {
         return x.getMultiplyPlainAndSum(py, d);
       }},
      {"getMatrixMultiplication", false, false, false,
       [](auto&, auto& x, auto& cy, auto&, int d) {
         return x.getMatrixMultiplication(cy, d);
       }},
      {"getMatrixMultiplication of an encoded matrix", true, false, false,
       [](auto&, auto& x, auto&, auto& py, int d) {
         return x.getMatrixMultiplication(py, d);
       }},
      {"getMatrixMultiplication of the operand", false, true, false,
       [](auto&, auto& x, auto& cy, auto&, int d) {
         return cy.getMatrixMultiplication(x, d);
       }},
      {"multiplyAndSumTo", false, false, true,
       [](auto& target, auto&, auto& cy, auto&, int d) {
         cy.multiplyAndSumTo(target, d);
         return target;
       }},
      {"encoded multiplyAndSumTo", true, false, true,
       [](auto& target, auto&, auto&, auto& py, int d) {
         py.multiplyAndSumTo(target, d);
         return target;
       }},
      {"encoded getMultiplyAndSum", true, false, true,
       [](auto&, auto& x, auto&, auto& py, int d) {
         return py.getMultiplyAndSum(x, d);
       }},
  };
  return res;
}

struct Product
{
  std::string name;
  TTShape x;
  TTShape y;
  int sumDim;
  /// The unused slots of x (of the encrypted y) are declared unknown.
  bool unknownX = false;
  bool unknownY = false;
};

// Mockup contexts of 16 slots.
const std::vector<Product>& mockupProducts()
{
  static const std::vector<Product> res = {
      {"inner product in one tile", shapeOf({TTDim(10, 16), TTDim(1, 1)}),
       shapeOf({TTDim(10, 16), TTDim(1, 1)}), 0},
      {"matrix by column vector", shapeOf({TTDim(5, 4), TTDim(3, 4)}),
       shapeOf({TTDim(5, 4), spread(4)}), 0},
      {"matrix by row vector", shapeOf({TTDim(5, 4), TTDim(3, 4)}),
       shapeOf({spread(4), TTDim(3, 4)}), 1},
      {"row sums over two tiles", shapeOf({TTDim(3, 2), TTDim(10, 8)}),
       shapeOf({spread(2), TTDim(10, 8)}), 1},
      {"matrix by matrix over several tiles", shapeOf({TTDim(6, 2), TTDim(3, 2), spread(4)}),
       shapeOf({TTDim(6, 2), spread(2), TTDim(3, 4)}), 0},
      {"matrix by matrix summed over dimension 1", shapeOf({TTDim(3, 2), TTDim(6, 2), spread(4)}),
       shapeOf({spread(2), TTDim(6, 2), TTDim(3, 4)}), 1},
      {"sum over dimension 2", shapeOf({TTDim(2, 2), TTDim(3, 2), TTDim(10, 4)}),
       shapeOf({TTDim(2, 2), TTDim(3, 2), TTDim(10, 4)}), 2},
      {"this tensor broadcast over the operand's tiles",
       shapeOf({TTDim(7, 16), TTDim(6, 1), spread(1)}),
       shapeOf({spread(16), TTDim(6, 1), TTDim(4, 1)}), 1},
      {"operand broadcast over this tensor's tiles",
       shapeOf({spread(16), TTDim(6, 1), TTDim(4, 1)}),
       shapeOf({TTDim(7, 16), TTDim(6, 1), spread(1)}), 1},
      {"summed dimension of tile size 1", shapeOf({TTDim(3, 16), TTDim(5, 1)}),
       shapeOf({TTDim(3, 16), TTDim(5, 1)}), 1},
      {"interleaved summed dimension", shapeOf({interleavedDim(12, 4), TTDim(2, 4)}),
       shapeOf({interleavedDim(12, 4), spread(4)}), 0},
      {"interleaved other dimension", shapeOf({TTDim(3, 4), interleavedDim(10, 4)}),
       shapeOf({TTDim(3, 4), interleavedDim(10, 4)}), 0},
      {"complex-packed other dimension", shapeOf({TTDim(3, 2), complexDim(12, 8)}),
       shapeOf({TTDim(3, 2), spread(8)}), 0},
      {"unknown unused slots in the other dimension", shapeOf({TTDim(4, 2), TTDim(5, 8)}),
       shapeOf({TTDim(4, 2), TTDim(5, 8)}), 0, true, true},
      {"unknown unused slots of this tensor in the summed dimension",
       shapeOf({TTDim(5, 8), TTDim(2, 2)}), shapeOf({TTDim(5, 8), TTDim(2, 2)}), 0, true},
  };
  return res;
}

std::shared_ptr<HeContext> sealContext() { return qvtest::smallSealContext(); }

// The SEAL context of 1024 slots.
const std::vector<Product>& sealProducts()
{
  static const std::vector<Product> res = {
      {"inner product in one tile", shapeOf({TTDim(700, 1024), TTDim(1, 1)}),
       shapeOf({TTDim(700, 1024), TTDim(1, 1)}), 0},
      {"matrix by column vector", shapeOf({TTDim(5, 4), TTDim(300, 256)}),
       shapeOf({TTDim(5, 4), spread(256)}), 0},
      {"row sums over two tiles", shapeOf({TTDim(3, 2), TTDim(600, 512)}),
       shapeOf({spread(2), TTDim(600, 512)}), 1},
      {"this tensor broadcast over the operand's tiles",
       shapeOf({TTDim(700, 1024), TTDim(6, 1), spread(1)}),
       shapeOf({spread(1024), TTDim(6, 1), TTDim(4, 1)}), 1},
      {"interleaved summed dimension", shapeOf({interleavedDim(12, 4), TTDim(200, 256)}),
       shapeOf({interleavedDim(12, 4), spread(256)}), 0},
      {"complex-packed other dimension", shapeOf({TTDim(3, 2), complexDim(600, 512)}),
       shapeOf({TTDim(3, 2), spread(512)}), 0},
  };
  return res;
}

struct Operands
{
  CTileTensor x;
  CTileTensor cy;
  PTileTensor py;
};

Operands operandsOf(const HeContext& he, const Product& p, unsigned seed)
{
  const DoubleTensor a = randomTensor(p.x.getOriginalSizes(), seed);
  const DoubleTensor b = randomTensor(p.y.getOriginalSizes(), seed + 1);
  CTileTensor x = encrypted(he, p.x, a);
  CTileTensor y = encrypted(he, p.y, b);
  return {p.unknownX ? withUnknowns(x) : x, p.unknownY ? withUnknowns(y) : y,
          encoded(he, p.y, b)};
}

/// Every call of every product against the steps one by one.
void expectEveryCallAsTheSteps(const HeContext& he, const std::vector<Product>& products)
{
  unsigned seed = 40;
  for (const Product& p : products) {
    const Operands o = operandsOf(he, p, seed += 2);
    for (const Call& c : calls()) {
      const std::string label = p.name + ", " + c.name;
      const CTileTensor& x = c.swapped ? o.cy : o.x;
      const TileTensor& y = c.swapped ? static_cast<const TileTensor&>(o.x)
                                      : c.plain ? static_cast<const TileTensor&>(o.py)
                                                : static_cast<const TileTensor&>(o.cy);
      const Seen before = seen(o.x);
      CTileTensor target(o.x);
      const Outcome actual = run(he, [&] { return c.f(target, o.x, o.cy, o.py, p.sumDim); });
      const Outcome expected = run(he, [&] { return stepByStep(x, y, p.sumDim); });
      ASSERT_EQ(actual.failure.message, "") << label;
      ASSERT_EQ(expected.failure.message, "") << label;
      expectSameOutcome(actual, expected, label);
      expectSameSeen(seen(o.x), before, label + ": the operand stays");
      const std::string mult = c.plain ? "CTileTensor::multiplyPlainRaw*1,"
                                       : "CTileTensor::multiplyRaw*1,CTileTensor::relinearize*1,";
      EXPECT_EQ(actual.topSections, mult +
                                        "CTileTensor::rescale*1,CTileTensor::sumInTilesOverDim*1,"
                                        "CTileTensor::sumTilesOverDim*1")
          << label;
    }
  }
}

} // namespace

TEST(MultiplyAndSum, EveryCallLeavesWhatTheStepsLeaveOnTheMockup)
{
  expectEveryCallAsTheSteps(*qvtest::createMockup(16, 8), mockupProducts());
}

TEST(MultiplyAndSum, EveryCallLeavesWhatTheStepsLeaveOnSeal)
{
  expectEveryCallAsTheSteps(*sealContext(), sealProducts());
}

// A product small enough to follow by hand: rows 1..4 of two columns times
// the column (1, 2, 3, 4), summed over the rows.
TEST(MultiplyAndSum, LiteralProductCountsAndSections)
{
  auto he = qvtest::createMockup(16, 8);
  const CTileTensor x = encrypted(*he, shapeOf({TTDim(4, 2), TTDim(2, 8)}),
                                  qvtest::tensorOf({4, 2}, [](const std::vector<int>& i) {
                                    return (i[0] + 1) + 10.0 * i[1];
                                  }));
  const CTileTensor y = encrypted(*he, shapeOf({TTDim(4, 2), spread(8)}),
                                  qvtest::tensorOf({4, 1}, [](const std::vector<int>& i) {
                                    return i[0] + 1.0;
                                  }));
  const Outcome r = run(*he, [&] { return x.getMultiplyAndSum(y, 0); });
  EXPECT_EQ(r.result.shape, "[*/2, 2/8]");
  EXPECT_EQ(r.result.chainIndexes, std::vector<int>{7});
  const CTileTensor res = x.getMultiplyAndSum(y, 0);
  // Column j: sum over i of (i + 1 + 10 j)(i + 1) = 30 + 100 j.
  const std::vector<double> column = qvtest::decrypted(res.getTile(0));
  for (int slot = 0; slot < 16; ++slot)
    EXPECT_EQ(column[slot], slot % 8 < 2 ? 30 + 100.0 * (slot % 8) : 0) << slot;
  // Two raw products, one sum of tiles, one relinearization and rescale, then
  // one rotation and addition inside the tile.
  const std::map<std::pair<int, int>, int> counts = {
      {{RunStats::MULTIPLY_RAW, 8}, 2}, {{RunStats::ADD_RAW, 8}, 1},
      {{RunStats::RELINEARIZE, 8}, 1},  {{RunStats::RESCALE_RAW, 8}, 1},
      {{RunStats::ROTATE, 7}, 1},       {{RunStats::ADD_RAW, 7}, 1}};
  EXPECT_EQ(r.counts, counts);
  EXPECT_EQ(r.sections,
            "CTileTensor::multiplyRaw*1{MockupCiphertext::multiplyRaw*2},"
            "CTileTensor::relinearize*1,CTileTensor::rescale*1,"
            "CTileTensor::sumInTilesOverDim*1{MockupCiphertext::add*1{MockupCiphertext::addRaw*1},"
            "MockupCiphertext::innerSum*1,MockupCiphertext::rotate*1},"
            "CTileTensor::sumTilesOverDim*1{MockupCiphertext::add*1{MockupCiphertext::addRaw*1}}");
}

namespace {

struct Refusal
{
  std::string name;
  std::function<Operands(const HeContext&)> operands;
  int sumDim;
  std::string type;
  std::string message;
  /// Only with the encrypted operand (the encoded one cannot be made so).
  bool encryptedOnly = false;
  /// The message when the caller is the operand, if another.
  std::string operandMessage = "";
};

Operands shaped(const HeContext& he, const TTShape& xs, const TTShape& ys, int chainIndex = -1)
{
  const DoubleTensor a = randomTensor(xs.getOriginalSizes(), 71);
  const DoubleTensor b = randomTensor(ys.getOriginalSizes(), 72);
  return {encrypted(he, xs, a, chainIndex), encrypted(he, ys, b, chainIndex),
          encoded(he, ys, b, chainIndex)};
}

const std::string INVALID = typeid(std::invalid_argument).name();
const std::string RUNTIME = typeid(std::runtime_error).name();

} // namespace

// Each refusal, through every call, is the one the steps make, in the same
// precedence (a tile operation that fails comes before a refusal of a later
// step), and the tensor the call works on stays as it was.
TEST(MultiplyAndSum, RefusalsAreThoseOfTheSteps)
{
  auto he = qvtest::createMockup(16, 8);
  const TTShape matrix = shapeOf({TTDim(5, 4), TTDim(3, 4)});
  const TTShape column = shapeOf({TTDim(5, 4), spread(4)});
  const std::vector<Refusal> refusals = {
      {"incompatible shapes", [&](const HeContext& h) {
         return shaped(h, matrix, shapeOf({TTDim(3, 4), TTDim(5, 4)}));
       },
       0, INVALID, "Attempting action with an incompatible shape: [3/4, 5/4]", false,
       "Attempting action with an incompatible shape: [5/4, 3/4]"},
      {"summed dimension missing", [&](const HeContext& h) { return shaped(h, matrix, column); }, 2,
       INVALID, "Dimension 2 does not exist in this tile tensor"},
      {"negative summed dimension", [&](const HeContext& h) { return shaped(h, matrix, column); },
       -1, INVALID, "Dimension -1 does not exist for this shape"},
      {"unknown unused slots in the summed dimension",
       [&](const HeContext& h) {
         const TTShape shape = shapeOf({TTDim(5, 8), TTDim(2, 2)});
         Operands o = shaped(h, shape, shape);
         return Operands{withUnknowns(o.x), withUnknowns(o.cy), o.py};
       },
       0, INVALID, "Sum operator not allowed with unknown values", true},
      {"complex-packed summed dimension over tiles",
       [&](const HeContext& h) {
         return shaped(h, shapeOf({complexDim(12, 4), TTDim(3, 4)}),
                       shapeOf({spread(4), TTDim(3, 4)}));
       },
       0, INVALID, "Summing over complex packed dimensions currently not supported."},
      {"complex-packed summed dimension in one tile",
       [&](const HeContext& h) {
         return shaped(h, shapeOf({complexDim(6, 8), TTDim(2, 2)}),
                       shapeOf({spread(8), TTDim(2, 2)}));
       },
       0, INVALID, "Summing over complex packed dimensions currently not supported."},
      {"duplicated summed dimension",
       [&](const HeContext& h) {
         return shaped(h, shapeOf({spread(4), TTDim(3, 4)}), shapeOf({spread(4), TTDim(3, 4)}));
       },
       0, INVALID, "Sum operator not allowed on a duplicated dimension"},
      {"rescale at chain index 0 before the refusal of a duplicated dimension",
       [&](const HeContext& h) {
         return shaped(h, shapeOf({spread(4), TTDim(3, 4)}), shapeOf({spread(4), TTDim(3, 4)}), 0);
       },
       0, INVALID,
       "Given chain index is out of range or higher than current. Given CI= -1 current CI= 0"},
  };
  for (const Refusal& r : refusals) {
    const Operands o = r.operands(*he);
    for (const Call& c : calls()) {
      if (c.swapped || (c.plain && r.encryptedOnly))
        continue;
      const std::string label = r.name + ", " + c.name;
      const Seen before = seen(o.x);
      CTileTensor target(o.x);
      const Outcome actual = run(*he, [&] { return c.f(target, o.x, o.cy, o.py, r.sumDim); });
      EXPECT_EQ(actual.failure.type, r.type) << label;
      EXPECT_EQ(actual.failure.message, c.callerIsOperand && !r.operandMessage.empty()
                                            ? r.operandMessage
                                            : r.message)
          << label;
      expectSameSeen(seen(o.x), before, label + ": x stays");
      expectSameSeen(seen(target), before, label + ": the tensor worked on stays");
      if (c.callerIsOperand)
        continue;
      const Outcome expected = run(*he, [&] {
        return stepByStep(o.x, c.plain ? static_cast<const TileTensor&>(o.py) : o.cy, r.sumDim);
      });
      expectSameOutcome(actual, expected, label);
    }
  }
}

// A product that fails is reported before an addition of products that fails
// and before the refusal of a later step, whatever order the tiles are worked
// in: products 0 and 2 are summed, product 1 is summed with product 3. When a
// product fails after sums were started, the work done before the failure is
// not that of the steps (their operation counts and timer sections differ).
TEST(MultiplyAndSum, FailingProductComesBeforeLaterFailures)
{
  const HeContext& he = *sealContext();
  struct Case
  {
    std::string name;
    std::map<int, double> scales;
    int sumDim;
    std::string message;
    bool sameWork;
  };
  const std::vector<Case> cases = {
      {"product out of bounds, addition of mismatched scales",
       {{1, std::pow(2.0, 150)}, {2, std::pow(2.0, 41)}},
       1,
       "scale out of bounds",
       false},
      {"product out of bounds, missing dimension", {{1, std::pow(2.0, 150)}}, 5,
       "scale out of bounds", true},
      {"addition of mismatched scales", {{2, std::pow(2.0, 41)}}, 1, "scale mismatch", true},
  };
  for (const Case& k : cases) {
    Operands o = shaped(he, shapeOf({TTDim(3, 2), TTDim(600, 512)}),
                        shapeOf({spread(2), TTDim(600, 512)}));
    for (const auto& scale : k.scales)
      o.x.getMutableTile(scale.first).setScale(scale.second);
    for (const Call& c : calls()) {
      if (c.swapped)
        continue;
      const std::string label = k.name + ", " + c.name;
      const Seen before = seen(o.x);
      CTileTensor target(o.x);
      const Outcome actual = run(he, [&] { return c.f(target, o.x, o.cy, o.py, k.sumDim); });
      EXPECT_EQ(actual.failure.message, k.message) << label;
      expectSameSeen(seen(o.x), before, label + ": x stays");
      expectSameSeen(seen(target), before, label + ": the tensor worked on stays");
      if (c.callerIsOperand)
        continue;
      const Outcome expected = run(he, [&] {
        return stepByStep(o.x, c.plain ? static_cast<const TileTensor&>(o.py) : o.cy, k.sumDim);
      });
      expectSameOutcome(actual, expected, label, k.sameWork);
    }
  }
}

// The call copies no tile of this tensor nor of the sums: each product tile is
// a copy of a tile of this tensor multiplied, and becomes or is added into its
// sum. Summing the product of [*/16, 6/1, 4/1] by [7/16, 6/1, */1] over
// dimension 1 makes 24 product tiles into 4.
TEST(MultiplyAndSum, CopiesOnlyTheTilesItMultiplies)
{
  auto he = qvtest::createMockup(16, 8);
  auto& tracking = dynamic_cast<TrackingContext&>(*he);
  const Product p = {"", shapeOf({TTDim(7, 16), TTDim(6, 1), spread(1)}),
                     shapeOf({spread(16), TTDim(6, 1), TTDim(4, 1)}), 1};
  const Operands o = operandsOf(*he, p, 3);
  auto copies = [&](const std::function<void()>& f) {
    tracking.startOperationCountTrack();
    f();
    return tracking.getRunStats()->getTotalCount(RunStats::C_COPY);
  };
  CTileTensor target(o.x);
  EXPECT_EQ(copies([&] { target.multiplyAndSum(o.cy, 1); }), 24);
  target = o.x;
  EXPECT_EQ(copies([&] { target.multiplyPlainAndSum(o.py, 1); }), 24);
  target = o.x;
  EXPECT_EQ(copies([&] { o.py.multiplyAndSumTo(target, 1); }), 24);
  EXPECT_EQ(copies([&] { o.x.getMultiplyAndSum(o.cy, 1); }), 24);
  EXPECT_EQ(copies([&] { o.x.getMultiplyPlainAndSum(o.py, 1); }), 24);
  EXPECT_EQ(copies([&] { o.py.getMultiplyAndSum(o.x, 1); }), 24);
  EXPECT_EQ(copies([&] { o.x.getMatrixMultiplication(o.cy, 1); }), 24);
  // The other way round this tensor has every product tile's place.
  EXPECT_EQ(copies([&] { o.cy.getMatrixMultiplication(o.x, 1); }), 24);
}

namespace {

/// The timings closed in a section and every section below it.
int64_t entriesIn(const SectionTimer::Node& node)
{
  int64_t res = node.count;
  for (const auto& child : node.children)
    res += entriesIn(child.second);
  return res;
}

/// The first section of that name below a node, depth-first; null when there is none.
const SectionTimer::Node* findSection(const SectionTimer::Node& node, const std::string& name)
{
  for (const auto& child : node.children) {
    if (child.first == name)
      return &child.second;
    if (const SectionTimer::Node* found = findSection(child.second, name))
      return found;
  }
  return nullptr;
}

int64_t childrenMicros(const SectionTimer::Node& node)
{
  int64_t res = 0;
  for (const auto& child : node.children)
    res += child.second.totalMicros;
  return res;
}

} // namespace

// Summing [40/4, 40/4] times [40/4, */4] over dimension 0 makes 100 product
// tiles into 10. The product and the sum keep one entry each, with the
// backend's timings of their tiles below them, and the timers read the CPU
// clock twice per entry, as any timing does: not for each product tile.
TEST(MultiplyAndSum, ProductAndSumAreTimedOnceWhateverTheirTiles)
{
  auto he = qvtest::createMockup(16, 8);
  const Product p = {"", shapeOf({TTDim(40, 4), TTDim(40, 4)}),
                     shapeOf({TTDim(40, 4), spread(4)}), 0};
  const Operands o = operandsOf(*he, p, 5);
  int probe = 0;
  for (const Call& c : calls()) {
    const std::string name = "MultiplyAndSumClockProbe" + std::to_string(++probe);
    CTileTensor target(o.x);
    const int64_t before = qvtest::cpuClockReads();
    {
      SectionTimer section(name);
      c.f(target, o.x, o.cy, o.py, p.sumDim);
    }
    const int64_t reads = qvtest::cpuClockReads() - before;
    const SectionTimer::Node& node = SectionTimer::getRoot().getChild(name);
    EXPECT_EQ(reads, 2 * entriesIn(node)) << c.name;

    const std::string productName =
        c.plain ? "CTileTensor::multiplyPlainRaw" : "CTileTensor::multiplyRaw";
    const std::string leafName =
        c.plain ? "MockupCiphertext::multiplyPlainRaw" : "MockupCiphertext::multiplyRaw";
    const SectionTimer::Node* product = findSection(node, productName);
    const SectionTimer::Node* sum = findSection(node, "CTileTensor::sumTilesOverDim");
    ASSERT_NE(product, nullptr) << c.name;
    ASSERT_NE(sum, nullptr) << c.name;
    EXPECT_EQ(product->count, 1) << c.name;
    EXPECT_EQ(sum->count, 1) << c.name;
    EXPECT_EQ(product->children.at(leafName).count, 100) << c.name;
    EXPECT_EQ(sum->children.at("MockupCiphertext::add").count, 90) << c.name;
    EXPECT_EQ(sum->children.size(), 1u) << c.name;
    for (const SectionTimer::Node* split : {product, sum}) {
      const std::string label = c.name + ", " + split->name;
      // The sections' stretches hold their children's timings and lie in the call.
      EXPECT_GE(split->totalMicros, childrenMicros(*split)) << label;
      EXPECT_LE(split->totalMicros, node.totalMicros) << label;
      EXPECT_GE(split->cpuMicros, 0) << label;
      EXPECT_LE(split->cpuMicros, node.cpuMicros) << label;
    }
  }
}
