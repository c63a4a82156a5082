/*
 * Applies one linear layer of the homomorphic FFT: the layer maps rotation amounts, taken modulo
 * the slot count, to diagonals, and acts on a ciphertext as the sum of each rotated copy times its
 * encoded diagonal. Diagonals are filled by getDiagonal or composeInto and turned into plaintexts
 * by encode, or saved and loaded in encoded form. createRotationDependencyMap must then build the
 * rotation plan that processCiphertextByLayer and getAllRotationsOf check. The plan is a tree
 * rooted at 0 whose edges are power-of-two rotations, plus an optional BabyGiantProduct that
 * replaces the per-diagonal path when it applies and verbose is off.
 */
#include "math/bootstrap/seal/FFTLayer.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/BabyGiantProduct.h"
#include "math/bootstrap/seal/BootstrapCore.h"
#include "math/bootstrap/seal/RotationWork.h"
#include "math/bootstrap/seal/TileRotations.h"

namespace quorvane {

FFTLayer::FFTLayer(const BootstrapCore& core)
    : core(&core), numSlots(core.getNumSlots()), verbose(core.getConfig().verbose)
{
}

FFTLayer::Diagonal& FFTLayer::getDiagonal(int rotation)
{
  // Amounts that differ by a multiple of numSlots share one diagonal.
  int key = MathUtils::mod(rotation, numSlots);
  auto it = diagonals.find(key);
  if (it == diagonals.end())
    it = diagonals.emplace(key, Diagonal(numSlots)).first;
  return it->second;
}

void FFTLayer::composeInto(const FFTLayer& next, FFTLayer& out) const
{
  if (next.numSlots != numSlots || out.numSlots != numSlots)
    throw std::invalid_argument("composeInto needs layers of " + std::to_string(numSlots) +
                                " slots, got " + std::to_string(next.numSlots) + " and " +
                                std::to_string(out.numSlots));
  // out is cleared before the others are read.
  if (&out == this || &out == &next)
    throw std::invalid_argument("composeInto needs an output layer apart from its inputs");
  // getDiagonal hands out its vectors, which a caller may have resized.
  for (const FFTLayer* layer : {this, &next})
    for (const auto& [r, d] : layer->diagonals)
      if (d.size() != static_cast<size_t>(numSlots))
        throw std::invalid_argument("composeInto needs diagonals of " +
                                    std::to_string(numSlots) + " values, but diagonal " +
                                    std::to_string(r) + " holds " + std::to_string(d.size()));
  // Cleared only after every check, so a refused call leaves out as it was.
  out.diagonals.clear();
  for (const auto& [a, first] : diagonals) {
    for (const auto& [b, second] : next.diagonals) {
      Diagonal& d = out.getDiagonal(a + b);
      // Diagonal a then diagonal b add into diagonal a + b, with the first read b slots ahead;
      // with 4 slots, a = 1 and b = 2 add first[(k + 2) % 4] second[k] into diagonal 3.
      for (int k = 0; k < numSlots; ++k)
        d[k] += first[(k + b) % numSlots] * second[k];
    }
  }
}

void FFTLayer::encode(int chainIndex, double scale)
{
  Encoder encoder(core->getHeContext());
  encoder.setDefaultScale(scale);
  encodedDiagonals.clear();
  for (const auto& [r, d] : diagonals) {
    PTile p(core->getHeContext());
    // Every diagonal is encoded at the same chain index and scale, replacing all earlier
    // plaintexts.
    encoder.encode(p, d, chainIndex);
    encodedDiagonals.emplace(r, std::move(p));
  }
}

void FFTLayer::processCiphertextByLayer(CTile& x) const
{
  SectionTimer timer("processCiphertextByLayer");
  checkRotationPlan();
  // Verbose runs keep one rotation per diagonal, whose progress they print.
  if (babyGiant && verbose <= 0 && babyGiant->appliesTo(x)) {
    x = babyGiant->multiply(x, encodedDiagonals);
    return;
  }
  std::vector<std::shared_ptr<CTile>> rotations(numSlots);
  // checkRotationPlan has required the tree to hold every key of encodedDiagonals, and
  // getAllRotationsOf fills every tree node, so each rotations[r] read below is set.
  getAllRotationsOf(x, rotations);
  CTile acc(core->getHeContext());
  // The rotations (rotation 0 being a copy of x) are no longer needed: each
  // is multiplied in place.
  for (const auto& [r, p] : encodedDiagonals) {
    CTile& t = *rotations[r];
    t.multiplyPlainRaw(p);
    if (acc.isEmpty())
      acc = std::move(t);
    else
      acc.add(t);
  }
  // A layer without encoded diagonals has nothing to sum.
  if (acc.isEmpty())
    throw std::runtime_error("empty layer");
  x = std::move(acc);
}

void FFTLayer::save(std::ostream& out) const
{
  // A 32-bit count, then pairs of a 32-bit amount and its plaintext in increasing amount order.
  BinIoUtils::writeInt32Size(out, encodedDiagonals.size(), "FFT layer diagonals");
  for (const auto& [r, p] : encodedDiagonals) {
    BinIoUtils::writeInt32(out, r);
    p.save(out);
  }
}

void FFTLayer::load(std::istream& in)
{
  std::map<int, PTile> loaded;
  int32_t count = BinIoUtils::readInt32(in);
  // A count above the slot count is refused before any pair is read.
  if (count > numSlots)
    throw std::runtime_error("FFT layer with " + std::to_string(count) +
                             " diagonals, more than the " + std::to_string(numSlots) + " slots");
  for (int32_t i = 0; i < count; ++i) {
    int32_t r = BinIoUtils::readInt32(in);
    PTile p(core->getHeContext());
    p.load(in);
    loaded.emplace(r, std::move(p));
  }
  // What was derived from the replaced diagonals goes with them.
  RotationPlan plan;
  // A plan is rebuilt only if one existed, and before any member changes, so a failing plan leaves
  // the layer untouched; the plain diagonals are dropped as they no longer match the loaded
  // plaintexts.
  if (!parent.empty())
    plan = makeRotationPlan(loaded);
  diagonals.clear();
  encodedDiagonals = std::move(loaded);
  parent = std::move(plan.parent);
  step = std::move(plan.step);
  level = std::move(plan.level);
  babyGiant = std::move(plan.babyGiant);
}

void FFTLayer::createRotationDependencyMap()
{
  SectionTimer timer("createRotationDependencyMap");
  if (verbose > 0)
    std::cout << "creating dependency DAG" << std::endl;
  // An existing plan is kept as it is.
  if (!parent.empty())
    return;
  RotationPlan plan = makeRotationPlan(encodedDiagonals);
  parent = std::move(plan.parent);
  step = std::move(plan.step);
  level = std::move(plan.level);
  babyGiant = std::move(plan.babyGiant);
  if (verbose > 0)
    std::cout << "done creating dependency DAG" << std::endl;
}

FFTLayer::RotationPlan FFTLayer::makeRotationPlan(const std::map<int, PTile>& encoded) const
{
  RotationPlan plan;
  std::map<int, int>& newParent = plan.parent;
  std::map<int, int>& newStep = plan.step;
  std::map<int, int>& newLevel = plan.level;
  for (const auto& entry : encoded) {
    int r = entry.first;
    if (r < 0)
      throw std::runtime_error("expecting positive rotations and got " + std::to_string(r));
    newParent.emplace(r, -1);
    newStep.emplace(r, -1);
    newLevel.emplace(r, -1);
  }
  // 0 is the root, its own parent at level 0.
  newParent[0] = 0;
  newStep[0] = 0;
  newLevel[0] = 0;
  // The amount 0 counts as a node even when it is not a key of the layer.
  const int total = static_cast<int>(newParent.size());
  int reached = 1;
  int previous = 1;
  int depth = 0;
  // Records (l, s, depth + 1) for w when it is unreached, or reached at the
  // same depth by a larger step.
  auto tryReach = [&](int l, int s, int w) {
    auto it = newParent.find(w);
    if (it == newParent.end())
      return;
    if (it->second == -1) {
      ++reached;
    } else if (!(std::abs(s) < std::abs(newStep[w]) && newLevel[w] == depth + 1)) {
      return;
    }
    it->second = l;
    newStep[w] = s;
    newLevel[w] = depth + 1;
  };
  while (total > 1 && reached < total) {
    for (const auto& [l, unused] : newParent) {
      (void)unused;
      if (newLevel[l] != depth)
        continue;
      // Every node reached at the current depth tries steps of plus and minus 1, 2, 4, ... below
      // numSlots, and only amounts of the layer count as nodes; with 8 slots and amounts 1 and 3,
      // 1 is reached from 0 by step 1 and 3 from 1 by step 2.
      for (int s = 1; s < numSlots; s *= 2) {
        if (reached == total)
          break;
        tryReach(l, s, (l + s) % numSlots);
        tryReach(l, -s, MathUtils::mod(l - s, numSlots));
      }
    }
    // A round that reaches nothing new cannot progress, since only reached nodes seed the next
    // round.
    if (reached == previous) {
      if (reached < total) {
        std::cout << total - reached << " unreachable rotations in layer out of " << total
                  << std::endl;
        throw std::runtime_error("unreachable rotations");
      }
      break;
    }
    ++depth;
    previous = reached;
  }
  if (!encoded.empty()) {
    std::vector<int> amounts;
    for (const auto& entry : encoded)
      amounts.push_back(entry.first);
    // Built from the amounts alone; processCiphertextByLayer asks it whether it applies to a
    // ciphertext.
    plan.babyGiant = std::make_shared<const BabyGiantProduct>(amounts, numSlots);
  }
  return plan;
}

void FFTLayer::checkRotationPlan() const
{
  if (parent.empty()) {
    if (!encodedDiagonals.empty())
      throw std::runtime_error("The rotation dependency map of the FFT layer has not been created");
    return;
  }
  // The tree holds the rotations of the diagonals and 0.
  const size_t nodes = encodedDiagonals.size() + (encodedDiagonals.count(0) == 0 ? 1 : 0);
  bool matches = parent.size() == nodes;
  for (auto it = encodedDiagonals.begin(); matches && it != encodedDiagonals.end(); ++it)
    matches = parent.count(it->first) == 1;
  if (!matches)
    throw std::runtime_error(
        "The rotation dependency map of the FFT layer does not match its diagonals");
}

void FFTLayer::getAllRotationsOf(const CTile& x,
                                 std::vector<std::shared_ptr<CTile>>& rotations) const
{
  SectionTimer timer("getAllRotationsOf");
  if (verbose > 0)
    std::cout << "getAllRotationsOf:" << std::endl;
  checkRotationPlan();
  if (static_cast<int>(rotations.size()) != numSlots)
    throw std::invalid_argument("getAllRotationsOf needs " + std::to_string(numSlots) +
                                " ciphertexts to fill, got " + std::to_string(rotations.size()));
  std::deque<int> queue;
  // Each node of the tree, 0 included, is rotated once; 0 seeds the queue.
  int remaining = static_cast<int>(parent.size());
  queue.push_back(0);
  if (verbose > 0)
    std::cout << "max number of threads = " << 1 << std::endl;
  runRotations(x, rotations, queue, remaining);
  if (verbose > 0)
    std::cout << "done creating rotations" << std::endl;
}

void FFTLayer::computeRotations(const CTile& x, std::vector<std::shared_ptr<CTile>>& rotations,
                                std::deque<int>& queue, int& remaining) const
{
  if (static_cast<int>(rotations.size()) != numSlots)
    throw std::invalid_argument("computeRotations needs " + std::to_string(numSlots) +
                                " ciphertexts to fill, got " + std::to_string(rotations.size()));
  std::vector<RotationNode> nodes;
  for (const auto& [amount, from] : parent)
    nodes.push_back({amount, from, level.at(amount)});
  // The tree, the queue, the remaining count and which amounts already hold a ciphertext go to
  // checkRotationWork before any rotation runs.
  checkRotationWork("computeRotations", nodes, queue, remaining,
                    [&](int amount) { return rotations[amount] != nullptr; });
  runRotations(x, rotations, queue, remaining);
}

void FFTLayer::runRotations(const CTile& x, std::vector<std::shared_ptr<CTile>>& rotations,
                            std::deque<int>& queue, int& remaining) const
{
  // Siblings follow one another in the queue: they share their parent's
  // rotation decomposition.
  std::unique_ptr<TileRotations> fromParent;
  int currentParent = -1;
  while (true) {
    // The count is read before popping, and the loop ends as soon as no node remains.
    int left = remaining;
    int c = -1;
    if (!queue.empty()) {
      c = queue.front();
      queue.pop_front();
    }
    if (left == 0)
      return;
    // An empty queue with nodes remaining waits 10 ms and looks again.
    if (c == -1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int p = parent.at(c);
    // A new TileRotations is built only when the parent changes; for children of 0 it wraps x
    // itself.
    if (p != currentParent || !fromParent) {
      fromParent = std::make_unique<TileRotations>(p != 0 ? *rotations[p] : x);
      currentParent = p;
    }
    // Children of 0 rotate x by their own amount, others rotate their parent's ciphertext by the
    // recorded step; for 3 above, rotations[1] by 2.
    rotations[c] = std::make_shared<CTile>(fromParent->rotate(p != 0 ? step.at(c) : c));
    // Queues the children; a != c skips 0, which is its own parent.
    for (const auto& [a, q] : parent)
      if (q == c && a != c)
        queue.push_back(a);
    --remaining;
    if (verbose > 0 && remaining % 256 == 0)
      std::cout << remaining << " " << std::flush;
  }
}

} // namespace quorvane
