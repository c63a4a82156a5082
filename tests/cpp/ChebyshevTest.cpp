// Chebyshev coefficient tables and their evaluation on ciphertexts.

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BootstrapTestUtils.h"
#include "TestUtils.h"
#include "math/bootstrap/seal/BootstrapCore.h"
#include "math/bootstrap/seal/Chebyshev.h"
#include "math/bootstrap/seal/ChebyshevEvaluator.h"

using namespace quorvane;
using namespace qvtest;

namespace {

using Poly = ChebyshevEvaluator::Polynomial;
// Eight slots and a chain of DEPTH = 20 levels: the tests encrypt at DEPTH (or lower) and check
// each result's chain index as the start minus the levels the evaluation spends, e.g. 20 − 4 = 16
// for 14 coefficients.
constexpr int SLOTS = 8;
constexpr int DEPTH = 20;
const double PI = std::acos(-1.0);

// Both helpers take the same SLOTS and DEPTH, so the context the evaluator uses and the core whose
// coefficient rows it evaluates agree with the ciphertexts encrypted here.
const HeContext& sealContext() { return bootstrapSealContext(SLOTS, DEPTH); }

const BootstrapCore& sealCore() { return bootstrapSealCore(SLOTS, DEPTH); }

// The Chebyshev series at x, by the three-term recurrence.
double chebyshevSum(const std::vector<double>& c, double x)
{
  // t0 and t1 hold T_{j-1}(x) and T_j(x); each pass adds c[j]·T_j(x), then steps to T_{j+1} =
  // 2x·T_j − T_{j-1}. For c = {0, 0, 1} at x = 0.5: j = 1 adds 0 and makes T_2 = 2·0.5·0.5 − 1 =
  // −0.5, then j = 2 adds −0.5, which is T_2(0.5). c must hold at least one coefficient, since
  // c[0] is read without a check.
  double t0 = 1, t1 = x, sum = c[0];
  for (size_t j = 1; j < c.size(); ++j) {
    sum += c[j] * t1;
    double t2 = 2 * x * t1 - t0;
    t0 = t1;
    t1 = t2;
  }
  return sum;
}

} // namespace

// Compares row 14 of tables built for rows 13 to 50 with fixed values to within 4e-15. Row i holds
// i coefficients, and the cosine row has zeros at odd indexes while the sine row has them at even
// ones.
TEST(ChebyshevTables, RowFourteenMatchesItsPublishedValues)
{
  const std::vector<double> cos14 = {-0.3042421776440939,    0.0, -0.9708678652630183,    0.0,
                                     0.3028491552626994,     0.0, -0.02909193396500501,   0.0,
                                     0.0013922439902467022,  0.0, -4.018983099983715e-05, 0.0,
                                     7.674501708396723e-07,  0.0};
  const std::vector<double> sin14 = {0.0, 0.5692306863595055,     0.0, -0.6669166724059791,
                                     0.0, 0.10428236873423741,    0.0, -0.0068406335370689315,
                                     0.0, 0.00025000689552465887, 0.0, -5.851393947080853e-06,
                                     0.0, 9.534772750299402e-08};
  Chebyshev tables(13, 50);
  std::vector<double> cosRow = tables.getCosCoefficients(14);
  std::vector<double> sinRow = tables.getSinCoefficients(14);
  ASSERT_EQ(cosRow.size(), 14u);
  ASSERT_EQ(sinRow.size(), 14u);
  for (int j = 0; j < 14; ++j) {
    EXPECT_NEAR(cosRow[j], cos14[j], 4e-15) << j;
    EXPECT_NEAR(sinRow[j], sin14[j], 4e-15) << j;
  }

  // Row 13 is a fit of its own, not row 14 cut short: its index-12 cosine and index-11 sine values
  // differ from row 14's, and its last sine coefficient, at the even index 12, is exactly 0.
  std::vector<double> cos13 = tables.getCosCoefficients(13);
  ASSERT_EQ(cos13.size(), 13u);
  EXPECT_NEAR(cos13[0], -0.30424217764409384, 4e-15);
  EXPECT_NEAR(cos13[2], -0.9708678652630183, 4e-15);
  EXPECT_NEAR(cos13[4], 0.30284915526270556, 4e-15);
  EXPECT_NEAR(cos13[12], 7.782767011815306e-07, 4e-15);
  std::vector<double> sin13 = tables.getSinCoefficients(13);
  EXPECT_NEAR(sin13[11], -5.75490058113615e-06, 4e-15);
  EXPECT_EQ(sin13[12], 0.0);
}

// For every row from 13 to 50, the object returns the global chebyshevCosTable and
// chebyshevSinTable rows unchanged. The cosine row is exactly 0 at odd indexes and the sine row at
// even ones, because cos(πx) is even and sin(πx) is odd. Each series also meets cos(πx) and
// sin(πx) to within 1e-14 at the row's i Lobatto points.
TEST(ChebyshevTables, EveryRowInterpolatesAtTheLobattoPointsWithExactZeros)
{
  Chebyshev tables(13, 50);
  for (int i = 13; i <= 50; ++i) {
    std::vector<double> c = tables.getCosCoefficients(i);
    std::vector<double> s = tables.getSinCoefficients(i);
    ASSERT_EQ(static_cast<int>(c.size()), i);
    ASSERT_EQ(static_cast<int>(s.size()), i);
    EXPECT_EQ(c, chebyshevCosTable[i]);
    EXPECT_EQ(s, chebyshevSinTable[i]);
    for (int j = 0; j < i; ++j) {
      if (j % 2 == 1)
        EXPECT_EQ(c[j], 0.0) << i << ":" << j;
      else
        EXPECT_EQ(s[j], 0.0) << i << ":" << j;
    }
    for (int k = 0; k < i; ++k) {
      // The k-th of i Chebyshev–Lobatto points runs from x = 1 at k = 0 down to x = −1 at k = i −
      // 1. For i = 13, k = 6 gives cos(π/2), about 0, where the cosine series must give about 1
      // and the sine series about 0.
      double x = std::cos(PI * k / (i - 1));
      EXPECT_NEAR(chebyshevSum(c, x), std::cos(PI * x), 1e-14) << i << ":" << k;
      EXPECT_NEAR(chebyshevSum(s, x), std::sin(PI * x), 1e-14) << i << ":" << k;
    }
  }
}

TEST(ChebyshevTables, RefusesRowsOutsideTheRange)
{
  // Tables built for rows 13 to 50 throw runtime_error for row 12 and for row 51, from the cosine
  // getter and the sine getter alike.
  Chebyshev tables(13, 50);
  expectThrowWithMessage<std::runtime_error>([&] { tables.getCosCoefficients(12); },
                                             "i too small");
  expectThrowWithMessage<std::runtime_error>([&] { tables.getSinCoefficients(12); },
                                             "i too small");
  expectThrowWithMessage<std::runtime_error>([&] { tables.getCosCoefficients(51); },
                                             "i too big");
  expectThrowWithMessage<std::runtime_error>([&] { tables.getSinCoefficients(51); },
                                             "i too big");
}

TEST(ChebyshevPolynomials, DivisionInTheChebyshevBasis)
{
  // 2 T_3 T_2 = T_5 + T_1.
  auto [q, r] = ChebyshevEvaluator::chebyshevDivide({0, 0, 0, 0, 0, 1}, {0, 0, 1});
  // Rearranged, T_5 = (2 T_3)·T_2 − T_1. Dividing T_5 by T_2 therefore gives the quotient 2 T_3
  // and the remainder −T_1, both as coefficient vectors in the Chebyshev basis.
  EXPECT_EQ(q, (Poly{0, 0, 0, 2}));
  EXPECT_EQ(r, (Poly{0, -1}));

  // Quotient times divisor plus remainder gives back the dividend, as functions.
  Poly dividend = {0.3, -1.2, 0.5, 2.0, -0.7, 0.25, 1.5};
  Poly divisor = {1.0, 0.5, -2.0};
  auto [q2, r2] = ChebyshevEvaluator::chebyshevDivide(dividend, divisor);
  // A dividend of 7 coefficients (degree 6) over a divisor of degree 2 leaves a quotient of degree
  // 4, so 5 coefficients, and a remainder of degree below 2, so 2 coefficients.
  EXPECT_EQ(q2.size(), 5u);
  EXPECT_EQ(r2.size(), 2u);
  // The identity is checked by value at five points of [−1, 1] through chebyshevSum, to within
  // 1e-12, not coefficient by coefficient.
  for (double x : {-1.0, -0.4, 0.0, 0.3, 0.9})
    EXPECT_NEAR(chebyshevSum(q2, x) * chebyshevSum(divisor, x) + chebyshevSum(r2, x),
                chebyshevSum(dividend, x), 1e-12)
        << x;

  // addToCoefficient returns the polynomial with the value added at an index, padding with zeros
  // when the index lies past the end. Adding −1 at index 4 of {1, 2} gives the five entries {1, 2,
  // 0, 0, −1}; index 2 is just one past the end and adds one entry.
  EXPECT_EQ(ChebyshevEvaluator::addToCoefficient({1, 2}, 1, 0.5), (Poly{1, 2.5}));
  EXPECT_EQ(ChebyshevEvaluator::addToCoefficient({1, 2}, 4, -1), (Poly{1, 2, 0, 0, -1}));
  EXPECT_EQ(ChebyshevEvaluator::addToCoefficient({1, 2}, 2, 3), (Poly{1, 2, 3}));
}

TEST(ChebyshevEvaluator, StepSizesByCoefficientCount)
{
  // count is the number of coefficients given to precompute, k the expected baby step, m the giant
  // levels precompute returns, and levels what getNumLevels counts for a polynomial of that
  // length.
  struct Case
  {
    int count;
    int k;
    int m;
    int levels;
  };
  const HeContext& he = sealContext();
  CTile x = encryptAt(he, randomReal(1, SLOTS, -1, 1), DEPTH);
  // 14 coefficients need k = 2, m = 3 and 4 levels, and 13 coefficients need the same. 15
  // coefficients already need k = 3 and 5 levels. At the small end, 2 coefficients take one level
  // and 3 take two.
  for (Case c : {Case{14, 2, 3, 4}, Case{13, 2, 3, 4}, Case{15, 3, 3, 5}, Case{50, 5, 4, 7},
                 Case{2, 1, 1, 1}, Case{3, 1, 2, 2}}) {
    ChebyshevEvaluator ev(he, sealCore());
    EXPECT_EQ(ev.precompute(c.count, x), c.m) << c.count;
    EXPECT_EQ(ev.getBabyStep(), c.k) << c.count;
    EXPECT_EQ(ev.getGiantLevels(), c.m) << c.count;
    // There are k + 1 baby steps and m + 1 giant and odd steps in each case.
    EXPECT_EQ(static_cast<int>(ev.getBabySteps().size()), c.k + 1);
    EXPECT_EQ(static_cast<int>(ev.getGiantSteps().size()), c.m + 1);
    EXPECT_EQ(static_cast<int>(ev.getOddSteps().size()), c.m + 1);
    EXPECT_EQ(ChebyshevEvaluator::getNumLevels(Poly(c.count, 0.5)), c.levels) << c.count;
  }
}

TEST(ChebyshevEvaluator, StepsHoldTheirChebyshevPolynomials)
{
  const HeContext& he = sealContext();
  auto values = randomReal(2, SLOTS, -1, 1);
  CTile x = encryptAt(he, values, DEPTH);
  ChebyshevEvaluator ev(he, sealCore());
  ev.precompute(14, x); // k = 2, m = 3
  // check compares each slot of a decrypted step with T_degree(v) = cos(degree·acos v), the
  // Chebyshev polynomial's value for v in [−1, 1], to within 1e-7.
  auto check = [&](const CTile& c, int degree, const std::string& what) {
    auto got = decryptOf(c);
    for (int i = 0; i < SLOTS; ++i)
      EXPECT_NEAR(got[i].real(), std::cos(degree * std::acos(values[i].real())), 1e-7)
          << what << " slot " << i;
  };
  // With k = 2 the giant steps double from T_2: T_2, T_4, T_8, T_16. Each odd step's degree is the
  // sum of the giant degrees before it: 0, 2, 2 + 4 = 6 and 2 + 4 + 8 = 14.
  std::vector<int> giant = {2, 4, 8, 16};
  std::vector<int> odd = {0, 2, 6, 14};
  for (int j = 0; j <= 2; ++j)
    check(ev.getBabySteps()[j], j, "baby " + std::to_string(j));
  for (int i = 0; i < 4; ++i) {
    check(ev.getGiantSteps()[i], giant[i], "giant " + std::to_string(i));
    check(ev.getOddSteps()[i], odd[i], "odd " + std::to_string(i));
  }
  // T_16 and T_14 both sit 4 chain indexes below DEPTH, the 4 levels that 14 coefficients take.
  EXPECT_EQ(ev.getGiantSteps()[3].getChainIndex(), DEPTH - 4);
  EXPECT_EQ(ev.getOddSteps()[3].getChainIndex(), DEPTH - 4);
}

TEST(ChebyshevEvaluator, CosAndSinOfPiXWithinTheirLevels)
{
  const HeContext& he = sealContext();
  // Slots 0 to 2 are set to 1, −1 and 0, the ends and the middle of [−1, 1]. The run is made once
  // from the top of the chain and once from index 9, and each result must land 4 indexes lower.
  auto values = randomReal(3, SLOTS, -1, 1);
  values[0] = 1.0;
  values[1] = -1.0;
  values[2] = 0.0;
  for (int start : {DEPTH, 9}) {
    CTile x = encryptAt(he, values, start);
    ChebyshevEvaluator ev(he, sealCore());
    ev.precompute(14, x);
    CTile c = ev.evaluate(sealCore().getCosCoefficients());
    CTile s = ev.evaluate(sealCore().getSinCoefficients());
    EXPECT_EQ(c.getChainIndex(), start - 4);
    EXPECT_EQ(s.getChainIndex(), start - 4);
    auto cv = decryptOf(c);
    auto sv = decryptOf(s);
    for (int i = 0; i < SLOTS; ++i) {
      EXPECT_NEAR(cv[i].real(), std::cos(PI * values[i].real()), 1e-5) << i;
      EXPECT_NEAR(sv[i].real(), std::sin(PI * values[i].real()), 1e-5) << i;
    }
  }
}

TEST(ChebyshevEvaluator, GeneralPolynomialsUseTheLevelsCounted)
{
  const HeContext& he = sealContext();
  auto values = randomReal(4, SLOTS, -1, 1);
  CTile x = encryptAt(he, values, DEPTH);
  // Seeded, so every run draws the same coefficients. Each is divided by count, so |p(x)| ≤ count
  // · (1/count) = 1 on [−1, 1], where every |T_j| ≤ 1.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> dist(-1, 1);
  for (int count : {2, 3, 5, 9, 14, 15, 21, 30, 50}) {
    Poly p(count);
    for (double& v : p)
      v = dist(gen) / count;
    ChebyshevEvaluator ev(he, sealCore());
    ev.precompute(count, x);
    CTile res = ev.evaluate(p);
    // The result's chain index must fall by exactly getNumLevels(p), for every length from 2 to
    // 50.
    EXPECT_EQ(res.getChainIndex(), DEPTH - ChebyshevEvaluator::getNumLevels(p)) << count;
    auto got = decryptOf(res);
    for (int i = 0; i < SLOTS; ++i)
      EXPECT_NEAR(got[i].real(), chebyshevSum(p, values[i].real()), 1e-6) << count << ":" << i;
  }
}

TEST(ChebyshevEvaluator, TableRowsUseTheLevelsCounted)
{
  // Rows 13 and 14 fit the four levels that bootstrapping budgets; longer
  // rows need more.
  const HeContext& he = sealContext();
  Chebyshev tables(13, 50);
  CTile x = encryptAt(he, randomReal(8, SLOTS, -1, 1), DEPTH);
  for (int row = 13; row <= 50; ++row) {
    for (const Poly& p : {tables.getCosCoefficients(row), tables.getSinCoefficients(row)}) {
      int levels = ChebyshevEvaluator::getNumLevels(p);
      if (row <= 14)
        EXPECT_EQ(levels, 4) << row;
      else
        EXPECT_GE(levels, 5) << row;
      EXPECT_LE(levels, 7) << row;
      // Levels are counted for every row, but above row 20 only rows 30, 40 and 50 are also
      // evaluated, which keeps the encrypted runs few.
      if (row > 20 && row % 10 != 0)
        continue;
      ChebyshevEvaluator ev(he, sealCore());
      ev.precompute(row, x);
      EXPECT_EQ(ev.evaluate(p).getChainIndex(), DEPTH - levels) << row;
    }
  }
}

TEST(ChebyshevEvaluator, ConstantLowDegreeParts)
{
  const HeContext& he = sealContext();
  auto values = randomReal(6, SLOTS, -1, 1);
  CTile x = encryptAt(he, values, DEPTH);
  ChebyshevEvaluator ev(he, sealCore());
  ev.precompute(14, x);

  // A low-degree part with only a constant leaves the accumulator empty and
  // the constant pending; with nothing above 1e-15 nothing is pending.
  CTile acc(he);
  PTile constant(he);
  bool pending = false;
  ev.evaluateLowDegree({0.75, 1e-16}, 2, acc, constant, pending);
  EXPECT_TRUE(acc.isEmpty());
  EXPECT_TRUE(pending);
  EXPECT_EQ(constant.getChainIndex(), ev.getGiantSteps()[1].getChainIndex());
  // pending is cleared before the second call, so a true afterwards could only come from that
  // call.
  pending = false;
  ev.evaluateLowDegree({1e-15, -1e-16}, 2, acc, constant, pending);
  EXPECT_TRUE(acc.isEmpty());
  EXPECT_FALSE(pending);

  // Even polynomials over k = 2 have constant low-degree parts all the way:
  // T_8 + 0.5 and T_4 alone.
  for (Poly p : {Poly{0.5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                 Poly{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    // Both are run through evaluate and checked by value against chebyshevSum to within 1e-6.
    CTile res = ev.evaluate(p);
    auto got = decryptOf(res);
    for (int i = 0; i < SLOTS; ++i)
      EXPECT_NEAR(got[i].real(), chebyshevSum(p, values[i].real()), 1e-6) << i;
  }
}

TEST(ChebyshevEvaluator, Refusals)
{
  const HeContext& he = sealContext();
  CTile x = encryptAt(he, randomReal(7, SLOTS, -1, 1), DEPTH);
  ChebyshevEvaluator ev(he, sealCore());
  ev.precompute(14, x);
  // ev was prepared for 14 coefficients, so 13 are refused even though 13 take the same k and m.
  expectThrowWithMessage<std::runtime_error>(
      [&] { ev.evaluate(Poly(13, 0.1)); },
      "number of coefficients is different from the value declared in precompute method.");
  expectThrowWithMessage<std::runtime_error>(
      [&] { ev.sp1({0.5}, 2); },
      "unexpected call to sp1 with a constant polynomial. Need to call sp1_deg0 instead in this "
      "case.");
  expectThrowWithMessage<std::runtime_error>(
      [&] { ev.sp1_deg0({0.5, 1, 2}, DEPTH, 1.0); },
      "sp1_deg0 can only be called with a polynomial of degree 0, and got degree = 2");
  // A constant goes to sp1_deg0, which returns a plaintext at the chain index and scale it is
  // given, 7 and 4096 here.
  PTile p = ev.sp1_deg0({0.5}, 7, 4096.0);
  EXPECT_EQ(p.getChainIndex(), 7);
  EXPECT_EQ(p.getScale(), 4096.0);

  // One coefficient: zero giant levels, and evaluate reaches sp1 with a constant.
  ChebyshevEvaluator one(he, sealCore());
  EXPECT_EQ(one.precompute(1, x), 0);
  expectThrowWithMessage<std::runtime_error>(
      [&] { one.evaluate({0.5}); },
      "unexpected call to sp1 with a constant polynomial. Need to call sp1_deg0 instead in this "
      "case.");

  // No coefficients, and levels that precompute did not make, are refused.
  ChebyshevEvaluator fresh(he, sealCore());
  expectThrowWithMessage<std::invalid_argument>(
      [&] { fresh.evaluate({}); },
      "sp1 needs a level count from 1 to 0 (the levels of precompute), got 0");
  expectThrowWithMessage<std::invalid_argument>(
      [&] { fresh.precompute(0, x); }, "precompute needs at least one coefficient, got 0");
  // ev has m = 3 giant levels, so a level count of 4 lies past its range.
  expectThrowWithMessage<std::invalid_argument>(
      [&] { ev.sp1({0.5, 1}, 4); },
      "sp1 needs a level count from 1 to 3 (the levels of precompute), got 4");
}

TEST(ChebyshevPolynomials, ArgumentsOutsideTheirDomainsAreRefused)
{
  // Each in a child process: an empty divisor was read past its end, and a
  // negative index written before the polynomial's buffer.
  struct Case
  {
    std::function<void()> call;
    std::string message;
  };
  // The reversed range 20 to 14 is refused just like the ranges that go past 13 or 50.
  for (const Case& c :
       {Case{[] { ChebyshevEvaluator::chebyshevDivide({1, 2, 3}, {}); },
             "chebyshevDivide needs a non-empty divisor"},
        Case{[] { ChebyshevEvaluator::chebyshevDivide({1, 2, 3}, {1, 0}); },
             "chebyshevDivide needs a divisor whose last coefficient is not 0"},
        Case{[] { ChebyshevEvaluator::addToCoefficient({1, 2}, -1, 1.0); },
             "addToCoefficient needs a non-negative index, got -1"},
        Case{[] { Chebyshev(0, 50); },
             "Chebyshev tables hold the rows 13 to 50, got the range 0 to 50"},
        Case{[] { Chebyshev(13, 51); },
             "Chebyshev tables hold the rows 13 to 50, got the range 13 to 51"},
        Case{[] { Chebyshev(20, 14); },
             "Chebyshev tables hold the rows 13 to 50, got the range 20 to 14"}})
    expectRefusedInChild<std::invalid_argument>(c.call, c.message);
}

TEST(ChebyshevEvaluator, PolynomialsWhoseTopCoefficientIsMinusOne)
{
  // p + T_top would lose its top coefficient; such polynomials are
  // evaluated through p - T_top.
  const HeContext& he = sealContext();
  auto values = randomReal(8, SLOTS, -1, 1);
  CTile x = encryptAt(he, values, DEPTH);
  struct Case
  {
    int count;
    Poly p;
  };
  // The top index is 1 for two coefficients (k = 1, m = 1) and 3 for four
  // (k = 1, m = 2); coefficients below -1 there take the same road.
  for (const Case& c : {Case{2, {0.5, -1}}, Case{4, {0.25, 0.5, -0.75, -1}},
                        Case{4, {0.1, -1, 0.3, -1.5}}, Case{2, {-0.3, -2}}}) {
    ChebyshevEvaluator ev(he, sealCore());
    ev.precompute(c.count, x);
    // Two coefficients take one level and four take two; the result is then checked by value to
    // within 1e-6.
    EXPECT_EQ(ChebyshevEvaluator::getNumLevels(c.p), c.count == 2 ? 1 : 2);
    auto got = decryptOf(ev.evaluate(c.p));
    for (int i = 0; i < SLOTS; ++i)
      EXPECT_NEAR(got[i].real(), chebyshevSum(c.p, values[i].real()), 1e-6) << c.count << ":" << i;
  }
}

TEST(ChebyshevEvaluator, LevelsAndLengthsOutsideThePrecomputeAreRefused)
{
  // Each in a child process: before precompute, and with level 0, the giant
  // steps were read before their first entry.
  const HeContext& he = sealContext();
  CTile x = encryptAt(he, randomReal(9, SLOTS, -1, 1), DEPTH);
  // Builds a call for expectRefusedInChild. he and x, which live for the whole test, are captured
  // by reference; the flag, the coefficients and the level count are captured by value. The
  // evaluator is built inside the call and is precomputed for 14 coefficients only when asked.
  auto lowDegree = [&](bool precomputed, const Poly& c, int levels) {
    return [&he, &x, precomputed, c, levels] {
      ChebyshevEvaluator ev(he, sealCore());
      if (precomputed)
        ev.precompute(14, x);
      CTile acc(he);
      PTile constant(he);
      bool pending = false;
      ev.evaluateLowDegree(c, levels, acc, constant, pending);
    };
  };
  // Without precompute the allowed level range is 1 to 0, which is empty, so even 1 is refused.
  // After precompute for 14 coefficients the range is 1 to 3, so 0 is refused.
  expectRefusedInChild<std::invalid_argument>(
      lowDegree(false, {0.5, 1}, 1),
      "evaluateLowDegree needs a level count from 1 to 0 (the levels of precompute), got 1");
  expectRefusedInChild<std::invalid_argument>(
      lowDegree(true, {0.5, 1}, 0),
      "evaluateLowDegree needs a level count from 1 to 3 (the levels of precompute), got 0");

  // More terms than the baby steps, refused before the accumulator changes
  // (T_1 and T_2 were added to it before T_3 was found missing).
  ChebyshevEvaluator ev(he, sealCore());
  ev.precompute(14, x);
  CTile acc(he);
  PTile constant(he);
  bool pending = false;
  // With k = 2 there are three baby steps, T_0 to T_2, so four coefficients are one too many. The
  // checks after the call show acc still empty and pending still false.
  expectThrowWithMessage<std::invalid_argument>(
      [&] { ev.evaluateLowDegree({0.5, 0.25, 0.5, 0.75}, 1, acc, constant, pending); },
      "evaluateLowDegree needs at most 3 coefficients (the baby steps), got 4");
  EXPECT_TRUE(acc.isEmpty());
  EXPECT_FALSE(pending);
  // With k = 2, one level takes at most 3 coefficients and three levels at most 15; one
  // coefficient more is refused.
  expectThrowWithMessage<std::invalid_argument>(
      [&] { ev.sp1(Poly(5, 0.5), 1); }, "sp1 over 1 levels needs at most 3 coefficients, got 5");
  expectThrowWithMessage<std::invalid_argument>(
      [&] { ev.sp1(Poly(16, 0.5), 3); },
      "sp1 over 3 levels needs at most 15 coefficients, got 16");
}

TEST(ChebyshevEvaluator, AFailedPrecomputeKeepsTheEarlierSteps)
{
  // Fifty coefficients need seven chain indexes; from chain index 2 the
  // steps fail part way. The evaluator then still evaluates with the steps
  // of its earlier precompute (it read steps that were cleared, in a child
  // process here).
  const HeContext& he = sealContext();
  auto values = randomReal(10, SLOTS, -1, 1);
  CTile x = encryptAt(he, values, DEPTH);
  CTile low = encryptAt(he, values, 2);
  // Row 14 of the sine table, 14 coefficients, fits the steps of the first precompute.
  Poly p = Chebyshev(13, 50).getSinCoefficients(14);
  // The child returns true only if the second precompute throws and the evaluator still holds k =
  // 2, m = 3, three baby steps at DEPTH and four giant steps. It must also still evaluate the row
  // to sin(πx) within 1e-4.
  expectTrueInChild([&] {
    ChebyshevEvaluator ev(he, sealCore());
    ev.precompute(14, x);
    try {
      ev.precompute(50, low);
      std::cerr << "the second precompute succeeded";
      return false;
    } catch (const std::exception&) {
    }
    bool kept = ev.getBabyStep() == 2 && ev.getGiantLevels() == 3 &&
                ev.getBabySteps().size() == 3 && ev.getGiantSteps().size() == 4 &&
                ev.getBabySteps()[1].getChainIndex() == DEPTH;
    auto got = decryptOf(ev.evaluate(p));
    for (int i = 0; i < SLOTS; ++i)
      kept = kept && std::abs(got[i].real() - std::sin(PI * values[i].real())) < 1e-4;
    return kept;
  });
}
