#ifndef QUORVANE_MATH_BOOTSTRAP_SEAL_ROTATIONWORK_H
#define QUORVANE_MATH_BOOTSTRAP_SEAL_ROTATIONWORK_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

/// A rotation amount of a rotation dependency tree, with the amount it is
/// computed from and its depth (the root 0 is its own parent, at depth 0).
struct RotationNode
{
  int amount;
  int parent;
  int level;
};

/// Checks the arguments of a rotation worker loop (named caller in the
/// messages) over the tree of the nodes: every queued amount must be a node
/// whose parent is 0 or has its rotation (hasRotation), and remaining must lie
/// between 0 and the number of nodes in the queued subtrees, as the only
/// worker would otherwise wait forever for work. Throws std::invalid_argument.
void checkRotationWork(const std::string& caller, const std::vector<RotationNode>& nodes,
                       const std::deque<int>& queue, int remaining,
                       const std::function<bool(int)>& hasRotation);

} // namespace quorvane

#endif
