/*
 * Evaluates a polynomial given by Chebyshev coefficients on a ciphertext with a recursive
 * baby-step giant-step scheme, and predicts the depth this costs. precompute must run first: from
 * x it derives the baby steps T_0 to T_k, the giant steps T_(2^i k) and the odd steps T_((2^i - 1)
 * k), and records k, the level count and the coefficient count. evaluate hands the coefficients to
 * sp1, which splits them with chebyshevDivide around the top giant step and sums the low-degree
 * part from baby steps. It then recurses on the quotient and remainder one level down until
 * sp1_deg0 encodes constants. getNumLevels replays the same flow on integer depths through
 * DepthModel.
 */
#include "math/bootstrap/seal/ChebyshevEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "math/bootstrap/seal/BootstrapCore.h"

namespace quorvane {

namespace {

// Coefficients of at most this magnitude (and NaN) cost no product.
constexpr double NEGLIGIBLE = 1e-15;

bool isNegligible(double c) { return !(std::abs(c) > NEGLIGIBLE); }

bool isPowerOfTwo(int i) { return i > 0 && (i & (i - 1)) == 0; }

// The baby step k and the giant levels m for a polynomial of degree d.
std::pair<int, int> stepsForDegree(int d)
{
  // k is about sqrt(d / 2) with integer halving, and m is the smallest count with (2^m - 1) k >=
  // d; for d = 12, k = round(sqrt 6) = 2 and m = ceil(log2 7) = 3, covering degree 14.
  int k = d < 2 ? 1 : static_cast<int>(std::lround(std::sqrt(static_cast<double>(d / 2))));
  int m = static_cast<int>(std::ceil(std::log2(static_cast<double>(d) / k + 1)));
  return {k, m};
}

// The parts of p (degree at most (2^levels - 1) k) that sp1 evaluates:
//   p = q (T_(2^(levels-1) k) + c) + s - sign T_((2^levels - 1) k),
// with c of degree below k, and q and s of degree (2^(levels-1) - 1) k.
// sign makes the top coefficient of p + sign T_top at least 1 in magnitude,
// so that q, divided by next, never has a zero top coefficient.
struct Split
{
  ChebyshevEvaluator::Polynomial q;
  ChebyshevEvaluator::Polynomial c;
  ChebyshevEvaluator::Polynomial s;
  double sign;
};

Split splitForLevels(const ChebyshevEvaluator::Polynomial& p, int levels, int k)
{
  using Polynomial = ChebyshevEvaluator::Polynomial;
  // For k = 2 and levels = 2, half = 4 and top = 6: p has at most 7 coefficients, q and s end with
  // 3, and c with 2.
  const int half = (1 << (levels - 1)) * k;
  const int top = ((1 << levels) - 1) * k;
  Split res;
  // When p stops short of top, addToCoefficient pads with zeros and sets coefficient top to
  // exactly 1.
  res.sign = static_cast<int>(p.size()) > top && p[top] < 0 ? -1.0 : 1.0;
  Polynomial shifted = ChebyshevEvaluator::addToCoefficient(p, top, res.sign);
  Polynomial divisor(half + 1, 0.0);
  divisor[half] = 1.0;
  auto [q, r] = ChebyshevEvaluator::chebyshevDivide(shifted, divisor);
  // Subtracting T_(half-k) here and adding it back to s below gives s a top coefficient of exactly
  // 1 at degree half - k, since the remainder of dividing by q stops below that degree; the
  // recursion then never meets a zero top coefficient.
  Polynomial lowered = ChebyshevEvaluator::addToCoefficient(r, half - k, -1.0);
  auto [c, s] = ChebyshevEvaluator::chebyshevDivide(lowered, q);
  res.q = std::move(q);
  res.c = std::move(c);
  res.s = ChebyshevEvaluator::addToCoefficient(s, half - k, 1.0);
  return res;
}

} // namespace

ChebyshevEvaluator::ChebyshevEvaluator(const HeContext& he, const BootstrapCore& core)
    : he(&he), core(&core)
{
}

CTile ChebyshevEvaluator::twiceProduct(const CTile& a, const CTile& b) const
{
  CTile res(a);
  // The 2 is encoded at scale 1.0, so this factor leaves the scale of a as it is; DepthModel
  // counts only the full product with b.
  res.multiplyPlainRaw(core->encodeConstant(2, res.getChainIndex(), 1.0));
  res.multiply(b);
  return res;
}

int ChebyshevEvaluator::precompute(int count, const CTile& x)
{
  if (count < 1)
    throw std::invalid_argument("precompute needs at least one coefficient, got " +
                                std::to_string(count));
  int d = count - 1;
  const int xChainIndex = x.getChainIndex();
  const double xScale = x.getScale();
  auto [k, levels] = stepsForDegree(d);

  CTile t0(*he);
  // T_0 is the constant 1 encrypted at the chain index and scale of x.
  Encoder(*he).encrypt(t0, core->encodeConstant(1, xChainIndex, xScale));

  // Built apart and kept only when every step succeeds.
  std::vector<CTile> baby;
  std::vector<CTile> giant;
  std::vector<CTile> odd;
  baby.push_back(t0);
  baby.push_back(x);
  int b = 1;
  for (int i = 2; i <= k; ++i) {
    // Uses 2 T_b T_(i-b) = T_i + T_(2b-i), with b the largest power of two below i; for i = 3, b =
    // 2 and T_3 = 2 T_2 T_1 - T_1, and when i = 2b the subtracted T_0 is the plaintext 1.
    CTile ti = twiceProduct(baby[b], baby[i - b]);
    if (i == 2 * b)
      ti.subPlain(core->encodeConstant(1, ti.getChainIndex(), ti.getScale()));
    else
      ti.sub(baby[2 * b - i]);
    baby.push_back(std::move(ti));
    if (isPowerOfTwo(i))
      b *= 2;
  }

  CTile c = baby[k];
  giant.push_back(c);
  odd.push_back(baby[0]);
  CTile s = baby[0];
  for (int i = 0; i < levels; ++i) {
    if (i == 0) {
      s = baby[k];
      // The first odd step is T_k itself, set one chain index lower, which DepthModel records as
      // baby[k] + 1.
      s.setChainIndex(s.getChainIndex() - 1);
    } else {
      // 2 T_((2^i - 1) k) T_(2^i k) - T_k = T_((2^(i+1) - 1) k); for example T_3k comes from T_k
      // and T_2k, and each doubling of c below gives 2 T_c^2 - 1 = T_(2c).
      s = twiceProduct(s, c);
      s.sub(giant[0]);
    }
    odd.push_back(s);
    c = twiceProduct(c, c);
    c.subPlainRaw(core->encodeConstant(1, c.getChainIndex(), c.getScale()));
    giant.push_back(c);
  }

  babySteps = std::move(baby);
  giantSteps = std::move(giant);
  oddSteps = std::move(odd);
  chainIndex = xChainIndex;
  scale = xScale;
  babyStep = k;
  giantLevels = levels;
  numCoefficients = count;
  return levels;
}

CTile ChebyshevEvaluator::evaluate(const Polynomial& coeffs) const
{
  if (static_cast<int>(coeffs.size()) != numCoefficients)
    throw std::runtime_error(
        "number of coefficients is different from the value declared in precompute method.");
  return sp1(coeffs, giantLevels);
}

CTile ChebyshevEvaluator::sp1(const Polynomial& p, int levels) const
{
  if (p.size() == 1)
    throw std::runtime_error("unexpected call to sp1 with a constant polynomial. Need to call "
                             "sp1_deg0 instead in this case.");
  // The giant steps of precompute bound the levels.
  if (levels < 1 || levels > giantLevels)
    throw std::invalid_argument("sp1 needs a level count from 1 to " +
                                std::to_string(giantLevels) + " (the levels of precompute), got " +
                                std::to_string(levels));
  const int top = ((1 << levels) - 1) * babyStep;
  if (static_cast<int>(p.size()) > top + 1)
    throw std::invalid_argument("sp1 over " + std::to_string(levels) + " levels needs at most " +
                                std::to_string(top + 1) + " coefficients, got " +
                                std::to_string(p.size()));
  const Split split = splitForLevels(p, levels, babyStep);
  const Polynomial& q = split.q;
  const Polynomial& sPlus = split.s;

  CTile acc(*he);
  PTile constant(*he);
  bool pending = false;
  evaluateLowDegree(split.c, levels, acc, constant, pending);

  // giantSteps[levels - 1] is T_half, so t becomes T_half + c(x), the factor that multiplies q.
  CTile t = giantSteps[levels - 1];
  if (!acc.isEmpty())
    t.add(acc);
  else if (pending)
    t.addPlain(constant);

  // At one level q and s each hold a single coefficient, so they enter as plaintexts instead of by
  // recursion.
  if (levels == 1) {
    t.multiplyPlain(sp1_deg0(q, t.getChainIndex(), t.getScale()));
    t.addPlain(sp1_deg0(sPlus, t.getChainIndex(), t.getScale()));
  } else {
    t.multiply(sp1(q, levels - 1));
    t.add(sp1(sPlus, levels - 1));
  }
  // Removes the sign T_top that splitForLevels added to p.
  if (split.sign > 0)
    t.sub(oddSteps[levels]);
  else
    t.add(oddSteps[levels]);
  return t;
}

PTile ChebyshevEvaluator::sp1_deg0(const Polynomial& p, int chainIndex, double scale) const
{
  if (p.size() != 1)
    throw std::runtime_error(
        "sp1_deg0 can only be called with a polynomial of degree 0, and got degree = " +
        std::to_string(static_cast<int64_t>(p.size()) - 1));
  std::vector<double> values(he->slotCount(), p[0]);
  Encoder encoder(*he);
  encoder.setDefaultScale(scale);
  PTile res(*he);
  encoder.encode(res, values, chainIndex);
  return res;
}

void ChebyshevEvaluator::evaluateLowDegree(const Polynomial& c, int levels, CTile& acc,
                                           PTile& constant, bool& pending) const
{
  if (levels < 1 || levels > giantLevels)
    throw std::invalid_argument("evaluateLowDegree needs a level count from 1 to " +
                                std::to_string(giantLevels) +
                                " (the levels of precompute), got " + std::to_string(levels));
  if (static_cast<int>(c.size()) > babyStep + 1)
    throw std::invalid_argument("evaluateLowDegree needs at most " +
                                std::to_string(babyStep + 1) + " coefficients (the baby steps), "
                                "got " + std::to_string(c.size()));
  for (size_t j = 0; j < c.size(); ++j) {
    if (isNegligible(c[j]))
      continue;
    if (j == 0) {
      if (acc.isEmpty()) {
        const CTile& g = giantSteps[levels - 1];
        // With no ciphertext yet, the constant is encoded at the giant step's chain index and
        // scale, where sp1 adds it to T_half if no baby-step term follows.
        constant = core->encodeConstant(c[0], g.getChainIndex(), g.getScale());
        pending = true;
      } else {
        acc.addPlain(core->encodeConstant(c[0], acc.getChainIndex(), acc.getScale()));
      }
      continue;
    }
    const CTile& tj = babySteps.at(j);
    CTile u(tj);
    // Each term c_j T_j costs one plaintext product; negligible c_j were skipped above, which
    // DepthModel mirrors.
    u.multiplyPlain(core->encodeConstant(c[j], tj.getChainIndex(), tj.getScale()));
    if (!acc.isEmpty()) {
      acc.add(u);
    } else {
      acc = std::move(u);
      if (pending) {
        acc.addPlain(constant);
        pending = false;
      }
    }
  }
}

ChebyshevEvaluator::Polynomial ChebyshevEvaluator::addToCoefficient(const Polynomial& p,
                                                                    int index, double value)
{
  if (index < 0)
    throw std::invalid_argument("addToCoefficient needs a non-negative index, got " +
                                std::to_string(index));
  Polynomial res = p;
  if (index < static_cast<int>(res.size())) {
    res[index] += value;
  } else {
    // Pads to size index and appends, so p of size 3 with index 5 becomes p0, p1, p2, 0, 0, value.
    res.resize(index, 0.0);
    res.push_back(value);
  }
  return res;
}

std::pair<ChebyshevEvaluator::Polynomial, ChebyshevEvaluator::Polynomial>
ChebyshevEvaluator::chebyshevDivide(const Polynomial& dividend, const Polynomial& divisor)
{
  if (divisor.empty())
    throw std::invalid_argument("chebyshevDivide needs a non-empty divisor");
  if (divisor.back() == 0)
    throw std::invalid_argument("chebyshevDivide needs a divisor whose last coefficient is not 0");
  const size_t lenD = divisor.size();
  Polynomial quotient(dividend.size() >= lenD ? dividend.size() - lenD + 1 : 0, 0.0);
  Polynomial rem = dividend;
  while (rem.size() >= lenD) {
    const size_t e = rem.size() - lenD;
    double lead = rem.back();
    // T_e times the top divisor term carries T_(e+lenD-1) with weight 1/2 unless e or the divisor
    // degree is 0, hence the doubling; dividing T_2 by T_1 gives x = 2 and remainder -1, since T_2
    // = 2 T_1 T_1 - 1.
    double x = (lenD == 1 || e == 0) ? lead : 2 * lead;
    x /= divisor.back();
    quotient[e] = x;
    // T_e T_j = (T_(e+j) + T_|e-j|) / 2.
    for (size_t j = 0; j < lenD; ++j) {
      rem[e + j] -= x * divisor[j] / 2;
      rem[e > j ? e - j : j - e] -= x * divisor[j] / 2;
    }
    // The leading coefficient is now 0 and is dropped; a dividend shorter than the divisor comes
    // back unchanged with an empty quotient.
    rem.pop_back();
  }
  return {quotient, rem};
}

namespace {

// The chain indexes the steps of precompute and evaluate consume below x,
// following their control flow with depths in place of ciphertexts.
class DepthModel
{
public:
  explicit DepthModel(int count)
  {
    auto [kk, levels] = stepsForDegree(count - 1);
    k = kk;
    baby.assign(k + 1, 0);
    int b = 1;
    for (int i = 2; i <= k; ++i) {
      // Mirrors twiceProduct: one more than its deeper factor, and a subtracted baby step can only
      // raise that.
      baby[i] = std::max(baby[b], baby[i - b]) + 1;
      if (i != 2 * b)
        baby[i] = std::max(baby[i], baby[2 * b - i]);
      if (isPowerOfTwo(i))
        b *= 2;
    }
    giant = {baby[k]};
    odd = {0};
    int s = 0;
    for (int i = 0; i < levels; ++i) {
      // The first odd step mirrors the lowered T_k; later ones take one product with giant[i] and
      // then the subtraction of T_k.
      s = i == 0 ? baby[k] + 1 : std::max(std::max(s, giant[i]) + 1, giant[0]);
      odd.push_back(s);
      giant.push_back(giant[i] + 1);
    }
    m = levels;
  }

  // The depth of sp1's result; -1 stands for an empty accumulator.
  int sp1(const ChebyshevEvaluator::Polynomial& p, int levels) const
  {
    const Split split = splitForLevels(p, levels, k);
    int acc = -1;
    for (size_t j = 1; j < split.c.size(); ++j)
      if (!isNegligible(split.c[j]))
        acc = std::max(acc, baby[j] + 1);
    // Constant terms are plaintext additions and add no depth; each other term sits one product
    // above its baby step.
    int t = std::max(giant[levels - 1], acc);
    if (levels == 1)
      t += 1;
    else
      t = std::max(std::max(t, sp1(split.q, levels - 1)) + 1, sp1(split.s, levels - 1));
    return std::max(t, odd[levels]);
  }

  int k;
  int m;
  std::vector<int> baby;
  std::vector<int> giant;
  std::vector<int> odd;
};

} // namespace

int ChebyshevEvaluator::getNumLevels(const Polynomial& coeffs)
{
  // No split exists below two coefficients, so no level is consumed.
  if (coeffs.size() < 2)
    return 0;
  DepthModel model(static_cast<int>(coeffs.size()));
  return model.sp1(coeffs, model.m);
}

} // namespace quorvane
