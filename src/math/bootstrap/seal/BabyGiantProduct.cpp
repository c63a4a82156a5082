/*
 * Evaluates sum over r of d_r ⊙ rot(x, r) with a baby-step giant-step split r = u (B k + b), using
 * rot(x, r) ⊙ d_r = rot(rot(x, u b) ⊙ rot(d_r, -u B k), u B k). The constructor plans once from
 * the amounts: the power-of-two unit u, the baby count B, each amount's giant and baby index, and
 * a tree of baby rotations. appliesTo decides whether the plan pays off and its rotations are
 * possible. multiply builds the babies, forms one partial sum per giant index by fused SEAL
 * products or by CTile products, then joins the sums with two Horner chains.
 */
#include "math/bootstrap/seal/BabyGiantProduct.h"

#include <cmath>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <seal/context.h>
#include <seal/memorymanager.h>
#include <seal/util/galois.h>
#include <seal/util/iterator.h>
#include <seal/util/uintarithsmallmod.h>

#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/seal/SealHoistedRotator.h"
#include "hebase/seal/SealProductSum.h"
#include "hebase/utils/SectionTimer.h"
#include "math/bootstrap/seal/TileRotations.h"

namespace quorvane {

namespace {

const std::string PRODUCTS_TIMER = "SEAL::diagonalProducts";

// Floor division by a positive divisor.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// p becomes source with its slots rotated left by step: the Galois
// automorphism permutes the values of each residue polynomial in NTT form.
void rotatePlain(const PTile& source, int step, int numSlots, PTile& p)
{
  const auto* from = dynamic_cast<const SealCkksPlaintext*>(&source.getImpl());
  if (from == nullptr)
    throw std::logic_error("a diagonal that is not a SEAL plaintext");
  p = source;
  // The step is brought into [0, numSlots): with 16 slots, -6 becomes 10. Step 0 keeps the plain
  // copy made above.
  step = ((step % numSlots) + numSlots) % numSlots;
  if (step == 0)
    return;
  const seal::Plaintext& in = from->getSealPlaintext();
  seal::Plaintext& out = dynamic_cast<SealCkksPlaintext&>(p.getImpl()).getSealPlaintext();
  const auto& context = from->getSealCkksContext().getSealContext();
  const seal::util::GaloisTool* tool = context.key_context_data()->galois_tool();
  const uint32_t element = tool->get_elt_from_step(step);
  const std::size_t degree = context.key_context_data()->parms().poly_modulus_degree();
  // A plaintext holds one block of degree values per residue modulus. The loop permutes each block
  // and stops at coeff_count, so one Galois element serves any level.
  for (std::size_t offset = 0; offset + degree <= in.coeff_count(); offset += degree)
    tool->apply_galois_ntt(seal::util::ConstCoeffIter(in.data() + offset), element,
                           seal::util::CoeffIter(out.data() + offset));
}

// The permutation of values in NTT form that rotates the slots left by step.
std::vector<uint32_t> slotPermutation(const SealCkksContext& he, int step)
{
  auto keyData = he.getSealContext().key_context_data();
  const std::size_t degree = keyData->parms().poly_modulus_degree();
  std::vector<uint64_t> identity(degree);
  std::vector<uint64_t> image(degree);
  // Applying the Galois map to the indexes 0, 1, ..., degree - 1 records at each position n the
  // index whose value lands there. This is the permutation rotatePlain applies, obtained without
  // copying a plaintext.
  for (std::size_t n = 0; n < degree; ++n)
    identity[n] = n;
  if (step != 0) {
    const uint32_t element = keyData->galois_tool()->get_elt_from_step(step);
    keyData->galois_tool()->apply_galois_ntt(seal::util::ConstCoeffIter(identity.data()),
                                             element, seal::util::CoeffIter(image.data()));
  } else {
    image = identity;
  }
  // Every index is below degree, so narrowing to uint32_t keeps it.
  return std::vector<uint32_t>(image.begin(), image.end());
}

// Whether the products of x by the diagonals can be formed here exactly as
// CTile::multiplyPlainRaw would: SEAL operands of one context at x's level,
// one scale for all, and no automatic bootstrap due before the products.
bool fusable(const CTile& x, const std::map<int, PTile>& diagonals)
{
  const HeContext& he = x.getHeContext();
  if (he.getAutomaticBootstrapping() && x.getChainIndex() == he.getMinChainIndexForBootstrapping())
    return false;
  const auto& seal = dynamic_cast<const SealCkksCiphertext&>(x.getImpl());
  // The fused kernel reads exactly two NTT-form polynomials, data(0) and data(1); a ciphertext of
  // any other shape goes the unfused way.
  if (seal.getSealCiphertext().size() != 2 || !seal.getSealCiphertext().is_ntt_form())
    return false;
  // diagonals is not empty here, because multiply has matched it to a non-empty amount list. Its
  // first scale is the one every other diagonal must equal, since fusedSums gives each sum one
  // scale taken from a single diagonal.
  const double scale = diagonals.begin()->second.getScale();
  for (const auto& [r, p] : diagonals) {
    const auto* plain = dynamic_cast<const SealCkksPlaintext*>(&p.getImpl());
    if (plain == nullptr || &plain->getSealCkksContext() != &seal.getSealCkksContext() ||
        plain->getSealPlaintext().scale() != scale ||
        !seal.certainlyAccepts(&AbstractCiphertext::multiplyPlainRaw, *plain))
      return false;
  }
  return true;
}

// Rotates c left by step.
void rotateInPlace(CTile& c, int step)
{
  // c is moved into a local first, so the rotation's source is a separate object from the tile
  // being assigned.
  CTile source(std::move(c));
  TileRotations rotations(source);
  c = rotations.rotate(step);
}

} // namespace

BabyGiantProduct::BabyGiantProduct(const std::vector<int>& amounts, int numSlots)
    : numSlots(numSlots), unit(numSlots), babyCount(1), amounts(amounts), minGiant(0),
      maxGiant(0)
{
  if (numSlots < 1)
    throw std::invalid_argument("BabyGiantProduct needs a positive slot count, got " +
                                std::to_string(numSlots));
  // A power of two is at most 2^30, so that 2 t and B^2 below fit an int.
  if ((numSlots & (numSlots - 1)) != 0)
    throw std::invalid_argument("BabyGiantProduct needs a power-of-two slot count, got " +
                                std::to_string(numSlots));
  if (amounts.empty())
    throw std::invalid_argument("BabyGiantProduct needs at least one rotation amount");
  std::set<int> seen;
  for (int r : amounts) {
    if (r < 0 || r >= numSlots)
      throw std::invalid_argument("BabyGiantProduct: rotation amount " + std::to_string(r) +
                                  " outside [0, " + std::to_string(numSlots) + ")");
    if (!seen.insert(r).second)
      throw std::invalid_argument("BabyGiantProduct: rotation amount " + std::to_string(r) +
                                  " given twice");
  }
  // unit starts at numSlots and halves until it divides every amount, giving their largest common
  // power-of-two divisor; any unit divides amount 0. Example: 16 slots with amounts 0, 2 and 14
  // give unit 2.
  for (int r : amounts)
    while (unit > 1 && r % unit != 0)
      unit /= 2;
  const int period = numSlots / unit;
  std::vector<int> centred;
  int lowest = 0;
  int highest = 0;
  // Each amount becomes t = r / u, centred into (-period/2, period/2] so giant steps stay short:
  // with period 8, t = 7 becomes -1.
  for (int r : amounts) {
    int t = r / unit;
    if (2 * t > period)
      t -= period;
    centred.push_back(t);
    lowest = std::min(lowest, t);
    highest = std::max(highest, t);
  }
  // B is the smallest power of two whose square covers the span of the centred values. For t from
  // -1 to 1 the span is 3, so B is 2.
  while (babyCount * babyCount < highest - lowest + 1)
    babyCount *= 2;
  const int half = babyCount / 2;
  std::vector<bool> needed(babyCount, false);
  for (int t : centred) {
    // This splits t = B k + b with b in [-B/2, B/2). With B = 2, t = 1 gives k = 1 and b = -1, and
    // t = -1 gives k = 0 and b = -1. With B = 1, every amount is a pure giant step with b = 0.
    int k = babyCount == 1 ? t : floorDiv(t + half, babyCount);
    int b = t - babyCount * k;
    giant.push_back(k);
    baby.push_back(b);
    needed[b + half] = true;
    // minGiant and maxGiant start at 0, so the range always contains giant index 0, which multiply
    // uses as the centre of its chains.
    minGiant = std::min(minGiant, k);
    maxGiant = std::max(maxGiant, k);
  }
  // Breadth-first tree over the offsets [-B/2, B/2) by signed powers of two,
  // siblings in a row; then only the needed offsets and their ancestors.
  std::vector<int> parentOf(babyCount, babyCount);
  std::vector<int> stepOf(babyCount, 0);
  std::vector<int> order;
  std::deque<int> queue{0};
  // parentOf holds B as the unvisited mark. Marking the root offset 0 first keeps it out of order.
  parentOf[half] = 0;
  while (!queue.empty()) {
    int v = queue.front();
    queue.pop_front();
    // The children of one vertex are appended one after another, so offsets sharing a parent stay
    // adjacent in order and later in babyOrder.
    for (int s = 1; s < babyCount; s *= 2) {
      for (int w : {v + s, v - s}) {
        if (w < -half || w >= half || parentOf[w + half] != babyCount)
          continue;
        parentOf[w + half] = v;
        stepOf[w + half] = w - v;
        order.push_back(w);
        queue.push_back(w);
      }
    }
  }
  // Walking the breadth-first order backwards reaches each child before its parent, so one pass
  // marks every ancestor of a needed offset. The root needs no rotation and never enters
  // babyOrder.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (needed[*it + half])
      needed[parentOf[*it + half] + half] = true;
  // babyOrder keeps breadth-first order, so each parent's rotation exists before its children are
  // rotated from it.
  for (int w : order) {
    if (!needed[w + half])
      continue;
    babyOrder.push_back(w);
    babyParent.push_back(parentOf[w + half]);
    babyStep.push_back(stepOf[w + half]);
  }
}

bool BabyGiantProduct::appliesTo(const CTile& x) const
{
  // The plan rotates once per baby and once per giant step between minGiant and maxGiant. It is
  // used only when that count plus 4 does not exceed the number of amounts. Example: 6 babies and
  // giants -2..3 make 11 rotations, so at least 15 amounts are needed.
  const int rotations = static_cast<int>(babyOrder.size()) + maxGiant - minGiant;
  if (rotations + 4 > static_cast<int>(amounts.size()))
    return false;
  const auto* seal = dynamic_cast<const SealCkksCiphertext*>(&x.getImpl());
  if (seal == nullptr || seal->slotCount() != numSlots)
    return false;
  // Every baby step, and the giant step u B in each direction that has giants, must be possible
  // for the hoisted rotator, or the plan is not applied.
  for (int s : babyStep)
    if (!SealHoistedRotator::canRotate(*seal, unit * s))
      return false;
  const int giantStep = unit * babyCount;
  return (maxGiant == 0 || SealHoistedRotator::canRotate(*seal, giantStep)) &&
         (minGiant == 0 || SealHoistedRotator::canRotate(*seal, -giantStep));
}

CTile BabyGiantProduct::multiply(const CTile& x, const std::map<int, PTile>& diagonals) const
{
  // The plan sums exactly its amounts: other diagonals would be dropped.
  bool planned = diagonals.size() == amounts.size();
  for (std::size_t i = 0; planned && i < amounts.size(); ++i)
    planned = diagonals.count(amounts[i]) == 1;
  if (!planned)
    throw std::invalid_argument("BabyGiantProduct::multiply needs the diagonals of the " +
                                std::to_string(amounts.size()) + " planned rotation amounts");
  const HeContext& he = x.getHeContext();
  const int half = babyCount / 2;

  // The baby rotations; siblings share their parent's decomposition. They
  // stand where the layer's rotations stand in the timer tree.
  std::vector<std::unique_ptr<CTile>> babies(babyCount);
  // babies is indexed by offset + B/2. Offset 0 is x itself and is never rotated or copied.
  auto babyOf = [&](int b) -> const CTile& { return b == 0 ? x : *babies[b + half]; };
  {
    SectionTimer timer("getAllRotationsOf");
    std::unique_ptr<TileRotations> fromParent;
    int currentParent = babyCount;
    for (std::size_t i = 0; i < babyOrder.size(); ++i) {
      // Siblings are adjacent in babyOrder, so a new TileRotations is built only when the parent
      // changes. The parent's tile already exists, because it precedes its children.
      if (babyParent[i] != currentParent || !fromParent) {
        currentParent = babyParent[i];
        fromParent = std::make_unique<TileRotations>(babyOf(currentParent));
      }
      babies[babyOrder[i] + half] =
          std::make_unique<CTile>(fromParent->rotate(unit * babyStep[i]));
    }
  }

  // The partial sum of each giant index.
  const int giants = maxGiant - minGiant + 1;
  // Every sum starts empty; a giant index with no amounts stays empty and is skipped later.
  std::vector<CTile> sums(giants, CTile(he));
  if (fusable(x, diagonals))
    fusedSums(x, babies, diagonals, sums);
  else
    unfusedSums(x, babies, diagonals, sums);
  // The baby rotations are freed before the giant rotations, which need none of them.
  babies.clear();

  // Horner chains from the outermost giant index towards 0, each link one
  // rotation by +-u B.
  auto chain = [&](int from, int direction) {
    CTile acc(he);
    // acc is rotated before each next sum is added, and once more after the loop, so sum k ends up
    // rotated k times by u B. Example with maxGiant 2: rot(rot(s2) + s1). An empty acc is not
    // rotated, and an empty sum still lets a non-empty acc rotate, which keeps the count right.
    for (int k = from; k != 0; k -= direction) {
      if (!acc.isEmpty())
        rotateInPlace(acc, direction * unit * babyCount);
      CTile& sum = sums[k - minGiant];
      if (sum.isEmpty())
        continue;
      if (acc.isEmpty())
        acc = std::move(sum);
      else
        acc.add(sum);
    }
    if (!acc.isEmpty())
      rotateInPlace(acc, direction * unit * babyCount);
    return acc;
  };
  // Giant index 0 sits at position -minGiant and needs no rotation; the two chains cover the
  // positive and the negative indexes.
  CTile res = std::move(sums[-minGiant]);
  CTile parts[2] = {chain(maxGiant, 1), chain(minGiant, -1)};
  for (CTile& part : parts) {
    // The centre sum or either chain may be empty, so the first non-empty tile is moved in rather
    // than added to an empty one.
    if (part.isEmpty())
      continue;
    if (res.isEmpty())
      res = std::move(part);
    else
      res.add(part);
  }
  return res;
}

void BabyGiantProduct::unfusedSums(const CTile& x,
                                   const std::vector<std::unique_ptr<CTile>>& babies,
                                   const std::map<int, PTile>& diagonals,
                                   std::vector<CTile>& sums) const
{
  const int half = babyCount / 2;
  auto babyOf = [&](int b) -> const CTile& { return b == 0 ? x : *babies[b + half]; };
  PTile rotated(x.getHeContext());
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    const int k = giant[i];
    // Each diagonal is rotated by -u B k in plaintext, so the diagonal is back in place once the
    // chain rotates the sum by u B k. rotated is reused for every amount, since rotatePlain first
    // copies the source into it.
    rotatePlain(diagonals.at(amounts[i]), -unit * babyCount * k, numSlots, rotated);
    // The baby is copied because multiplyPlainRaw works in place and several amounts can share one
    // baby.
    CTile t(babyOf(baby[i]));
    t.multiplyPlainRaw(rotated);
    CTile& sum = sums[k - minGiant];
    // The first product of a giant index is moved in; later ones are added to it.
    if (sum.isEmpty())
      sum = std::move(t);
    else
      sum.add(t);
  }
}

void BabyGiantProduct::fusedSums(const CTile& x,
                                 const std::vector<std::unique_ptr<CTile>>& babies,
                                 const std::map<int, PTile>& diagonals,
                                 std::vector<CTile>& sums) const
{
  LeafTimer timer(PRODUCTS_TIMER);
  const int half = babyCount / 2;
  const auto& source = dynamic_cast<const SealCkksCiphertext&>(x.getImpl());
  const SealCkksContext& he = source.getSealCkksContext();
  const seal::Ciphertext& c = source.getSealCiphertext();
  auto contextData = he.getSealContext().get_context_data(c.parms_id());
  const auto& moduli = contextData->parms().coeff_modulus();
  const std::size_t degree = c.poly_modulus_degree();
  const std::size_t levelSize = c.coeff_modulus_size();
  auto babyOf = [&](int b) -> const seal::Ciphertext& {
    const CTile& t = b == 0 ? x : *babies[b + half];
    return dynamic_cast<const SealCkksCiphertext&>(t.getImpl()).getSealCiphertext();
  };
  // The amounts of each giant index.
  std::vector<std::vector<std::size_t>> members(maxGiant - minGiant + 1);
  for (std::size_t i = 0; i < amounts.size(); ++i)
    members[giant[i] - minGiant].push_back(i);
  auto pool = seal::MemoryManager::GetPool();
  auto partial = seal::util::allocate<uint64_t>(2 * degree, pool);
  std::vector<const uint64_t*> values;
  std::vector<const uint64_t*> factors0;
  std::vector<const uint64_t*> factors1;
  for (int k = minGiant; k <= maxGiant; ++k) {
    const auto& terms = members[k - minGiant];
    if (terms.empty())
      continue;
    // All diagonals of one giant index need the same rotation, so one permutation per index
    // replaces rotatePlain's copy of each diagonal.
    const int step = ((-unit * babyCount * k) % numSlots + numSlots) % numSlots;
    const std::vector<uint32_t> permutation = slotPermutation(he, step);
    // sum starts as a copy of x's ciphertext, which gives it x's parameters, level and size.
    seal::Ciphertext sum(c);
    for (std::size_t l = 0; l < levelSize; ++l) {
      const seal::Modulus& modulus = moduli[l];
      uint64_t* out0 = sum.data(0) + l * degree;
      uint64_t* out1 = sum.data(1) + l * degree;
      // At most 63 products per reduced sum; the sums are then added modulo q.
      for (std::size_t first = 0; first < terms.size(); first += SealProductSum::MAX_COUNT) {
        // Example, if MAX_COUNT is 63: 100 terms give chunk 0..62, written straight into sum, and
        // chunk 63..99, written into partial and then added into sum modulo the level's modulus.
        const std::size_t last = std::min(terms.size(), first + SealProductSum::MAX_COUNT);
        values.clear();
        factors0.clear();
        factors1.clear();
        for (std::size_t t = first; t < last; ++t) {
          const std::size_t i = terms[t];
          const auto& plain =
              dynamic_cast<const SealCkksPlaintext&>(diagonals.at(amounts[i]).getImpl());
          const seal::Ciphertext& b = babyOf(baby[i]);
          // The pointers address residue level l of the diagonal and of both polynomials of its
          // baby. The diagonal values are read through the permutation, so they enter rotated by
          // -u B k.
          values.push_back(plain.getSealPlaintext().data() + l * degree);
          factors0.push_back(b.data(0) + l * degree);
          factors1.push_back(b.data(1) + l * degree);
        }
        uint64_t* target0 = first == 0 ? out0 : partial.get();
        uint64_t* target1 = first == 0 ? out1 : partial.get() + degree;
        SealProductSum::multiplyAccumulate(values.data(), factors0.data(), factors1.data(),
                                           values.size(), permutation.data(), degree, modulus,
                                           target0, target1);
        if (first == 0)
          continue;
        for (std::size_t n = 0; n < degree; ++n) {
          out0[n] = seal::util::add_uint_mod(out0[n], target0[n], modulus);
          out1[n] = seal::util::add_uint_mod(out1[n], target1[n], modulus);
        }
      }
    }
    // fusable has required one scale for every diagonal, so the sum's scale is x's scale times
    // that common scale.
    sum.scale() = c.scale() * diagonals.at(amounts[terms[0]]).getScale();
    CTile t(x.getHeContext());
    // The finished SEAL ciphertext is moved into a fresh tile of x's context, bypassing CTile
    // arithmetic.
    dynamic_cast<SealCkksCiphertext&>(t.getImpl()).getSealCiphertext() = std::move(sum);
    sums[k - minGiant] = std::move(t);
  }
}

} // namespace quorvane
