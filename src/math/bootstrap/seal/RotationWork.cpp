/*
 * Validates the queue and the pending count before a rotation worker loop starts. It sizes every
 * subtree of the dependency tree and sums the sizes of the queued roots, refusing amounts outside
 * the tree, parents without a rotation and counts the queue cannot reach.
 */
#include "math/bootstrap/seal/RotationWork.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace quorvane {

void checkRotationWork(const std::string& caller, const std::vector<RotationNode>& nodes,
                       const std::deque<int>& queue, int remaining,
                       const std::function<bool(int)>& hasRotation)
{
  // The nodes of each subtree, its root included, summed from the deepest level up.
  std::vector<RotationNode> deepestFirst = nodes;
  // Deepest first, so a node's subtree count is complete before it is added to its parent.
  // Example: 0 with children 1 and 2, and 3 under 1, gives 3 → 1, 1 → 2 and 0 → 4. A queue {1, 2}
  // reaches 3.
  std::stable_sort(deepestFirst.begin(), deepestFirst.end(),
                   [](const RotationNode& a, const RotationNode& b) { return a.level > b.level; });
  std::map<int, int64_t> subtree;
  for (const RotationNode& node : nodes)
    subtree[node.amount] = 1;
  std::map<int, int> parentOf;
  for (const RotationNode& node : deepestFirst) {
    parentOf[node.amount] = node.parent;
    // The root is its own parent; skipping it keeps it from adding its count to itself.
    if (node.amount != node.parent)
      subtree[node.parent] += subtree[node.amount];
  }
  int64_t reachable = 0;
  for (int amount : queue) {
    auto it = parentOf.find(amount);
    if (it == parentOf.end())
      throw std::invalid_argument(caller + ": rotation amount " + std::to_string(amount) +
                                  " is not in the rotation tree");
    // Rotation 0 is x itself, so a child of the root needs no computed parent.
    if (it->second != 0 && !hasRotation(it->second))
      throw std::invalid_argument(caller + ": rotation amount " + std::to_string(amount) +
                                  " queued before its parent " + std::to_string(it->second));
    reachable += subtree[amount];
  }
  if (remaining < 0 || remaining > reachable)
    throw std::invalid_argument(caller + ": " + std::to_string(remaining) +
                                " rotations to compute, but the queued amounts lead to " +
                                std::to_string(reachable));
}

} // namespace quorvane
