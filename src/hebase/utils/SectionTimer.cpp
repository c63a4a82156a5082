/*
 * Keeps one process-wide tree of timing nodes, built on first use, together with each thread's own
 * position in it. push finds or creates the named child of the thread's current node, stacks the
 * clock readings and moves down; pop moves back up and adds the elapsed wall and CPU microseconds
 * to the node it left. LeafTimer adds a timing to a child without moving, and SplitSectionTimer
 * moves the position in and out through its Stretch objects, then adds one timing when it ends.
 * Each node guards its counters and its child map with its own mutex. The print functions walk the
 * tree to show it indented, as sums over leaves, or as every node of one name.
 */
#include "hebase/utils/SectionTimer.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace quorvane {

namespace {

// tree() keeps this in a function-local static, so the root lives until the program ends.
struct TimerTree
{
  SectionTimer::Node root;
  TimerTree() { root.name = "all"; }
};

TimerTree& tree()
{
  static TimerTree timerTree;
  return timerTree;
}

/// Where the calling thread stands in the tree: its current section and the
/// clock readings of the sections it entered, innermost last.
struct ThreadPosition
{
  // A thread starts at the root. Node pointers stay valid because std::map never moves its
  // elements when new ones are inserted.
  SectionTimer::Node* current = &tree().root;
  // Each pair is the wall and CPU reading in nanoseconds; pop takes the last pair off.
  std::vector<std::pair<int64_t, int64_t>> starts;
};

ThreadPosition& position()
{
  thread_local ThreadPosition threadPosition;
  return threadPosition;
}

} // namespace

// The mutex cannot be copied, so it is built fresh. The atomics are copied through load. This copy
// is what collectLeaves stores in its map.
SectionTimer::Node::Node(const Node& other)
    : name(other.name), totalMicros(other.totalMicros), sumSquares(other.sumSquares),
      count(other.count), cpuMicros(other.cpuMicros), startWall(0),
      startCpu(other.startCpu.load(std::memory_order_relaxed)),
      children(other.children), parent(other.parent)
{
}

SectionTimer::Node& SectionTimer::Node::getChild(std::string_view childName)
{
  // The lock covers both the lookup and the insert, so two threads entering the same new section
  // get one node.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = children.find(childName);
  if (it == children.end()) {
    // Node holds a mutex and cannot be moved, so it is built in place; the string key is made from
    // the view.
    it = children.emplace(std::piecewise_construct, std::forward_as_tuple(childName),
                          std::forward_as_tuple())
             .first;
    // parent and name are set only when the child is created.
    it->second.parent = this;
    it->second.name = childName;
  }
  return it->second;
}

void SectionTimer::Node::addTime(int64_t startWallNanos, int64_t startCpuNanos)
{
  // Nanoseconds are truncated to microseconds: 2,499,999 ns becomes 2,499 µs. The CPU reading is
  // in whole milliseconds, so cpu is always a multiple of 1,000 µs.
  int64_t elapsed = (wallTimeNow() - startWallNanos) / 1000;
  int64_t cpu = (cpuTimeNow() - startCpuNanos) / 1000;
  addTiming(elapsed, cpu);
}

void SectionTimer::Node::addTiming(int64_t wallElapsed, int64_t cpuElapsed)
{
  std::lock_guard<std::mutex> lock(mutex);
  totalMicros += wallElapsed;
  count += 1;
  cpuMicros += cpuElapsed;
  // sumSquares is kept in squared microseconds; printLine uses it for the deviation.
  sumSquares += wallElapsed * wallElapsed;
}

void SectionTimer::Node::printLine(std::ostream& out, int depth) const
{
  // Each level adds three dashes, so depth 2 prints "------ " before the name.
  if (depth > 0) {
    for (int i = 0; i < depth; ++i)
      out << "---";
    out << " ";
  }
  out << name << "=" << formatDuration(totalMicros) << " (secs)";
  if (count != 0) {
    // For example, totalMicros 3,000,000 with count 2 gives a mean of 1,500,000, printed as
    // "1.500".
    double mean = static_cast<double>(totalMicros) / static_cast<double>(count);
    out << " ( " << formatDuration(static_cast<int64_t>(mean));
    if (count > 1) {
      // The variance is E[x²] − mean². For timings of 1,000,000 and 2,000,000 µs it is 2.5e12 −
      // 2.25e12 = 2.5e11, so the deviation is 500,000, printed as "0.500". Rounding can make it
      // slightly negative, which the next line guards against.
      double variance = static_cast<double>(sumSquares) / static_cast<double>(count) - mean * mean;
      double deviation = variance > 0 ? std::sqrt(variance) : 0.0;
      out << "+-" << formatDuration(static_cast<int64_t>(deviation));
    }
    out << " X " << count << ")";
  } else {
    out << " (0)";
  }
  // A section with no measurable wall time shows 0.00% rather than dividing by zero.
  double percent = totalMicros != 0 ? static_cast<double>(cpuMicros) /
                                          static_cast<double>(totalMicros) * 100.0
                                    : 0.0;
  // The CPU reading is the user time of the whole process, so while other threads are busy the
  // share can exceed 100%.
  out << "   [CPU: " << formatDuration(cpuMicros) << ", " << std::fixed << std::setprecision(2)
      << percent << "%]" << std::endl;
}

void SectionTimer::Node::printTree(std::ostream& out, int depth) const
{
  // Children are visited in map order, so siblings print sorted by name, each followed by its
  // subtree one level deeper.
  for (const auto& child : children) {
    child.second.printLine(out, depth);
    child.second.printTree(out, depth + 1);
  }
}

void SectionTimer::Node::collectLeaves(std::map<std::string, Node>& leaves) const
{
  // Only leaves are collected, and inner nodes count only through their leaves.
  if (!children.empty()) {
    for (const auto& child : children)
      child.second.collectLeaves(leaves);
    return;
  }
  // Leaves of the same name under different parents merge into one entry: two "encrypt" leaves
  // with counts 3 and 2 print one line with count 5.
  auto it = leaves.find(name);
  if (it == leaves.end()) {
    leaves.emplace(name, *this);
    return;
  }
  Node& entry = it->second;
  std::lock_guard<std::mutex> lock(entry.mutex);
  entry.count += count;
  entry.totalMicros += totalMicros;
  entry.sumSquares += sumSquares;
  entry.cpuMicros += cpuMicros;
}

void SectionTimer::Node::printSectionsNamed(const std::string& sectionName,
                                            std::ostream& out) const
{
  // A match can be at any depth and is printed without indent; its children are still searched.
  if (name == sectionName)
    printLine(out, 0);
  for (const auto& child : children)
    child.second.printSectionsNamed(sectionName, out);
}

SectionTimer::SectionTimer(std::string_view name)
{
  push(name);
}

SectionTimer::~SectionTimer()
{
  // Scopes keep pushes and pops balanced, so this never pops the root; pop
  // leaves the section before it reads the clocks, so a failing clock only
  // loses this timing.
  if (getCurrent().parent != nullptr) {
    try {
      pop();
    } catch (...) {
    }
  }
}

void SectionTimer::push(std::string_view name)
{
  ThreadPosition& p = position();
  // The child is found or created before the clocks are read.
  Node& child = p.current->getChild(name);
  // Everything that can fail comes before the position changes.
  int64_t wall = wallTimeNow();
  int64_t cpu = cpuTimeNow();
  // The readings go on the thread's own stack and also onto the node. pop falls back to the node's
  // copy only when this thread's stack is empty.
  p.starts.emplace_back(wall, cpu);
  p.current = &child;
  child.startWall.store(wall, std::memory_order_relaxed);
  child.startCpu.store(cpu, std::memory_order_relaxed);
}

void SectionTimer::pop()
{
  ThreadPosition& p = position();
  Node* node = p.current;
  // Only the root has no parent.
  if (node->parent == nullptr)
    throw std::runtime_error("already at top. current name=" + node->name);
  std::pair<int64_t, int64_t> start(node->startWall.load(std::memory_order_relaxed),
                                    node->startCpu.load(std::memory_order_relaxed));
  // The thread's own stack takes precedence over the node's atomics, which another thread entering
  // the same section may have overwritten.
  if (!p.starts.empty()) {
    start = p.starts.back();
    p.starts.pop_back();
  }
  p.current = node->parent;
  node->addTime(start.first, start.second);
}

void SectionTimer::printTree(std::ostream& out)
{
  getRoot().printTree(out, 0);
}

void SectionTimer::printFlatSummary(std::ostream& out)
{
  out << "Flat summary:" << std::endl;
  std::map<std::string, Node> leaves;
  getRoot().collectLeaves(leaves);
  for (const auto& leaf : leaves)
    leaf.second.printLine(out, 0);
}

void SectionTimer::printSectionsNamed(const std::string& name, std::ostream& out)
{
  getRoot().printSectionsNamed(name, out);
}

std::string SectionTimer::formatDuration(int64_t micros)
{
  // 5,007,000 µs gives "5.007", and exactly 60 s still gives "60.000". 61,234,567 µs gives s = 61
  // and ms = 234, printed as "1:01.2".
  int64_t s = micros / 1000000;
  int64_t ms = (micros % 1000000) / 1000;
  std::ostringstream text;
  if (s <= 60)
    text << s << "." << std::setw(3) << std::setfill('0') << ms;
  else
    text << s / 60 << ":" << std::setw(2) << std::setfill('0') << s % 60 << "." << ms / 100;
  return text.str();
}

int64_t SectionTimer::wallTimeNow()
{
  // steady_clock is monotonic, so changes to the system time do not disturb the timings.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SectionTimer::cpuTimeNow()
{
  struct rusage usage;
  // RUSAGE_SELF covers every thread of the process; only user time (ru_utime) is counted, not
  // system time.
  if (getrusage(RUSAGE_SELF, &usage) != 0)
    throw std::runtime_error("getrusage failed.");
  // Millisecond resolution, as the report shows milliseconds.
  int64_t millis = static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000 +
                   static_cast<int64_t>(usage.ru_utime.tv_usec) / 1000;
  // For example, 1.2345 s of user time becomes 1,234 ms, then 1,234,000,000 ns.
  return millis * 1000000;
}

SectionTimer::Node& SectionTimer::getRoot()
{
  return tree().root;
}

SectionTimer::Node& SectionTimer::getCurrent()
{
  return *position().current;
}

LeafTimer::LeafTimer(std::string_view name)
    : startWall(SectionTimer::wallTimeNow()), startCpu(SectionTimer::cpuTimeNow()), running(true)
{
  node = &SectionTimer::getCurrent().getChild(name);
}

LeafTimer::~LeafTimer()
{
  if (!running)
    return;
  running = false;
  try {
    // addTime reads the clocks again and may throw; the timing is then dropped, because a
    // destructor must not throw.
    node->addTime(startWall, startCpu);
  } catch (...) {
  }
}

// The parent is fixed now, so later stretches use this section even if the thread has moved on by
// then.
SplitSectionTimer::SplitSectionTimer(std::string_view name)
    : parent(&SectionTimer::getCurrent()), name(name)
{
}

SplitSectionTimer::~SplitSectionTimer()
{
  if (node == nullptr)
    return;
  try {
    // The span starts with the first stretch, not when the timer was made.
    const int64_t spanWall = SectionTimer::wallTimeNow() - spanStartWall;
    const int64_t spanCpu = SectionTimer::cpuTimeNow() - spanStartCpu;
    // The stretches lie inside the span; the share is capped all the same.
    const double share = wallNanos >= spanWall ? 1.0
                                               : static_cast<double>(wallNanos) /
                                                     static_cast<double>(spanWall);
    // For example, stretches totalling 30 ms in a 120 ms span with 100 ms of CPU time give a share
    // of 0.25, so 25 ms of CPU is credited.
    const int64_t cpu =
        spanCpu > 0 ? static_cast<int64_t>(static_cast<double>(spanCpu) * share) : 0;
    // Both values are divided down from nanoseconds to microseconds, and one entry is counted.
    node->addTiming(wallNanos / 1000, cpu / 1000);
  } catch (...) {
  }
}

SplitSectionTimer::Stretch::Stretch(SplitSectionTimer& timer) : timer(timer)
{
  if (timer.node == nullptr) {
    // The first stretch starts the span. What can fail comes first: a failing
    // clock leaves the timer and the position as they were.
    const int64_t cpu = SectionTimer::cpuTimeNow();
    timer.node = &timer.parent->getChild(timer.name);
    timer.spanStartCpu = cpu;
    timer.spanStartWall = SectionTimer::wallTimeNow();
  }
  ThreadPosition& p = position();
  // The destructor restores previous, so stretches nest with other scopes as long as they end in
  // reverse order of starting.
  previous = p.current;
  p.current = timer.node;
  // The start is read after the position moves, so the stretch counts only its own body.
  startWall = SectionTimer::wallTimeNow();
}

SplitSectionTimer::Stretch::~Stretch()
{
  // Only the wall clock is read, which keeps short stretches cheap.
  timer.wallNanos += SectionTimer::wallTimeNow() - startWall;
  position().current = previous;
}

} // namespace quorvane
