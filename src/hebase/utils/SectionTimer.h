#ifndef QUORVANE_HEBASE_UTILS_SECTIONTIMER_H
#define QUORVANE_HEBASE_UTILS_SECTIONTIMER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvane {

/// Process-wide tree of named timing sections rooted at "all". A scope object
/// enters a section on construction and leaves it on destruction. Each thread
/// has its own current section (the root until it enters one), so threads
/// may time their work at once; the tree and its counters are shared.
class SectionTimer
{
public:
  /// One section with its accumulated timings.
  struct Node
  {
    std::mutex mutex;
    std::string name;
    int64_t totalMicros = 0;
    int64_t sumSquares = 0;
    int64_t count = 0;
    int64_t cpuMicros = 0;
    /// The last entry's clock readings (each thread times its own entries).
    std::atomic<int64_t> startWall{0};
    std::atomic<int64_t> startCpu{0};
    /// Looked up by name without building a string.
    std::map<std::string, Node, std::less<>> children;
    Node* parent = nullptr;

    Node() = default;
    /// Copies name, counters, children and parent; startWall is 0.
    Node(const Node& other);
    Node& operator=(const Node&) = delete;

    /// The child of that name, created when missing.
    Node& getChild(std::string_view childName);
    /// Adds one timing that started at the given clock readings.
    void addTime(int64_t startWallNanos, int64_t startCpuNanos);
    /// Adds one timing of the given wall and CPU microseconds.
    void addTiming(int64_t wallElapsed, int64_t cpuElapsed);
    /// Prints the report line of this node at the given depth.
    void printLine(std::ostream& out, int depth) const;
    void printTree(std::ostream& out, int depth) const;
    void collectLeaves(std::map<std::string, Node>& leaves) const;
    void printSectionsNamed(const std::string& sectionName, std::ostream& out) const;
  };

  /// Enters the named child of the current section.
  explicit SectionTimer(std::string_view name);
  /// Leaves the section; never throws (a timing that cannot be read is dropped).
  ~SectionTimer();
  SectionTimer(const SectionTimer&) = delete;
  SectionTimer& operator=(const SectionTimer&) = delete;

  /// Makes the named child of the calling thread's current section current.
  static void push(std::string_view name);
  /// Leaves the calling thread's current section and adds its timing;
  /// std::runtime_error at the root.
  static void pop();

  static void printTree(std::ostream& out);
  static void printFlatSummary(std::ostream& out);
  static void printSectionsNamed(const std::string& name, std::ostream& out);

  /// "s.mmm", or "m:ss.d" from 61 seconds on.
  static std::string formatDuration(int64_t micros);

  /// Monotonic wall clock in nanoseconds.
  static int64_t wallTimeNow();
  /// User CPU time of the process in nanoseconds.
  static int64_t cpuTimeNow();

  /// The root section "all".
  static Node& getRoot();
  /// The calling thread's current section.
  static Node& getCurrent();
};

/// Adds its lifetime to the named child of the current section without
/// entering it. The name is only looked up; the node keeps it.
class LeafTimer
{
public:
  explicit LeafTimer(std::string_view name);
  /// Adds the timing; never throws (a timing that cannot be read is dropped).
  ~LeafTimer();
  LeafTimer(const LeafTimer&) = delete;
  LeafTimer& operator=(const LeafTimer&) = delete;

private:
  SectionTimer::Node* node = nullptr;
  int64_t startWall;
  int64_t startCpu;
  bool running;
};

/// One entry of a section whose work comes in stretches with the work of other
/// sections in between (steps of one operation done in one loop). Each Stretch
/// makes the section, a child of the section current when the timer was made,
/// current while it lives; the section then counts one entry when the timer
/// ends. Without a stretch nothing is added.
///
/// The entry's wall time is the sum of the stretches. Stretches read only the
/// wall clock, so that many short ones stay cheap: the CPU clock is read when
/// the first stretch starts and when the timer ends, and the entry's CPU time
/// is the process CPU time of that span times the share of the span's wall
/// time that the stretches took. It is an estimate (the CPU clock counts whole
/// milliseconds, stretches may last microseconds), never negative and never
/// more than the CPU time of the span.
class SplitSectionTimer
{
public:
  explicit SplitSectionTimer(std::string_view name);
  /// Adds the entry; never throws (a timing that cannot be read is dropped).
  ~SplitSectionTimer();
  SplitSectionTimer(const SplitSectionTimer&) = delete;
  SplitSectionTimer& operator=(const SplitSectionTimer&) = delete;

  /// The section of a SplitSectionTimer made current for a while. Only the
  /// first stretch of a timer reads the CPU clock (and throws when it fails).
  class Stretch
  {
  public:
    explicit Stretch(SplitSectionTimer& timer);
    /// Leaves the section; never throws.
    ~Stretch();
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;

  private:
    SplitSectionTimer& timer;
    SectionTimer::Node* previous;
    int64_t startWall;
  };

private:
  SectionTimer::Node* parent;
  std::string name;
  /// Null until the first stretch starts.
  SectionTimer::Node* node = nullptr;
  /// Clock readings when the first stretch started.
  int64_t spanStartWall = 0;
  int64_t spanStartCpu = 0;
  /// Sum of the stretches' wall times.
  int64_t wallNanos = 0;
};

} // namespace quorvane

#endif
