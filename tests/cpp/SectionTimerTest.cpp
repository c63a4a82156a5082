/*
 * Tests a profiler that keeps, per thread, a current section in one shared tree of named nodes
 * rooted at "all", each node holding an entry count, total wall microseconds, a sum of squared
 * wall microseconds and CPU microseconds. push and pop, and the scoped SectionTimer, LeafTimer and
 * SplitSectionTimer, move the current section and add timings to nodes; the print functions render
 * the tree, a flat summary of leaves, or every node of one name. The tree persists across tests in
 * the process, so sections use distinct Test names and counts are read relative to earlier values.
 * Hooks from CpuClockHook.h make the CPU clock fail, report a fixed time or count its reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CpuClockHook.h"
#include "hebase/utils/SectionTimer.h"

using namespace quorvane;

namespace {

// Renders one node's report line at a depth; each depth level prefixes three dashes, and a nonzero
// depth adds a space before the name.
std::string lineOf(const SectionTimer::Node& node, int depth)
{
  std::ostringstream out;
  node.printLine(out, depth);
  return out.str();
}

} // namespace

// Values through 60,999,999 µs print as seconds with three truncated decimals (999999 gives 0.999,
// not 1.000). From 61 s the format switches to minutes:seconds with one truncated decimal, and
// minutes do not wrap into hours: 62 min 5.25 s gives 62:05.2.
TEST(SectionTimer, FormatDuration)
{
  struct Case
  {
    int64_t micros;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{999999, "0.999"},
                                         {1005000, "1.005"},
                                         {60000000, "60.000"},
                                         {60999999, "60.999"},
                                         {61000000, "1:01.0"},
                                         {61500000, "1:01.5"},
                                         {(62 * 60 + 5) * 1000000LL + 250000, "62:05.2"}})
    EXPECT_EQ(SectionTimer::formatDuration(c.micros), c.text);
}

TEST(SectionTimer, ReportLine)
{
  SectionTimer::Node node;
  node.name = "S";
  node.count = 2;
  node.totalMicros = 4000000;
  // Two timings of 1.5 s and 2.5 s: mean 2.0 s, and sumSquares/2 − mean² = 4.25e12 − 4e12 =
  // 0.25e12, a spread of 0.5 s; CPU 3 of 4 s gives 75.00%.
  node.sumSquares = 1500000LL * 1500000LL + 2500000LL * 2500000LL;
  node.cpuMicros = 3000000;
  EXPECT_EQ(lineOf(node, 1), "--- S=4.000 (secs) ( 2.000+-0.500 X 2)   [CPU: 3.000, 75.00%]\n");

  // With one timing the ± spread is left out of the line.
  node.count = 1;
  node.totalMicros = 1500000;
  node.sumSquares = 1500000LL * 1500000LL;
  node.cpuMicros = 1500000;
  EXPECT_EQ(lineOf(node, 0), "S=1.500 (secs) ( 1.500 X 1)   [CPU: 1.500, 100.00%]\n");

  // A node never timed prints "(0)" with no mean and a 0.00% CPU share, with no division by its
  // zero total.
  SectionTimer::Node never;
  never.name = "N";
  EXPECT_EQ(lineOf(never, 2), "------ N=0.000 (secs) (0)   [CPU: 0.000, 0.00%]\n");
}

TEST(SectionTimer, PopAtRootThrows)
{
  // Requires the thread to be at the root on entry, which every earlier test must leave it at.
  SectionTimer::Node* before = &SectionTimer::getCurrent();
  ASSERT_EQ(before, &SectionTimer::getRoot());
  try {
    // Popping at the root throws, naming the current section, and leaves the current section
    // unchanged.
    SectionTimer::pop();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "already at top. current name=all");
  }
  EXPECT_EQ(&SectionTimer::getCurrent(), before);
}

TEST(SectionTimer, NestedSectionsAndLeaves)
{
  // Explicit push/pop and the scoped SectionTimer reach the same child node by name, so TestA ends
  // with two entries and two children.
  SectionTimer::push("TestA");
  SectionTimer::push("TestB");
  SectionTimer::pop();
  SectionTimer::pop();
  {
    SectionTimer a("TestA");
    LeafTimer leaf("TestLeaf");
    // A LeafTimer records a timing but does not become the current section.
    EXPECT_EQ(SectionTimer::getCurrent().name, "TestA");
  }
  EXPECT_EQ(&SectionTimer::getCurrent(), &SectionTimer::getRoot());
  SectionTimer::Node& a = SectionTimer::getRoot().getChild("TestA");
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.getChild("TestB").count, 1);
  EXPECT_EQ(a.getChild("TestLeaf").count, 1);

  std::ostringstream named;
  SectionTimer::printSectionsNamed("TestB", named);
  // rfind at position 0 tests that the output starts with the TestB line.
  EXPECT_EQ(named.str().rfind("TestB=", 0), 0u);

  std::ostringstream tree;
  SectionTimer::printTree(tree);
  std::string text = tree.str();
  // TestA can be the tree's first line, which has no newline before it; then the search falls back
  // to the bare name.
  size_t posA = text.find("\nTestA=") == std::string::npos ? text.find("TestA=")
                                                            : text.find("\nTestA=") + 1;
  ASSERT_NE(posA, std::string::npos);
  EXPECT_NE(text.find("--- TestB=", posA), std::string::npos);
  // Both children print one level below TestA, and TestB comes before TestLeaf.
  EXPECT_LT(text.find("--- TestB=", posA), text.find("--- TestLeaf=", posA));
}

TEST(SectionTimer, LeafAddsToSectionCurrentAtConstruction)
{
  SectionTimer::push("TestOuter");
  {
    // The leaf records into TestOuter, the section current when it was built, even though
    // TestInner was entered and left during its life.
    LeafTimer leaf("TestLate");
    SectionTimer::push("TestInner");
    SectionTimer::pop();
  }
  SectionTimer::pop();
  SectionTimer::Node& outer = SectionTimer::getRoot().getChild("TestOuter");
  EXPECT_EQ(outer.getChild("TestLate").count, 1);
  EXPECT_EQ(outer.getChild("TestInner").children.count("TestLate"), 0u);

  // A name built for the call only is not kept by the timer.
  {
    // The temporary strings die right after construction; correct names afterwards show the timers
    // store the name rather than point at it.
    SectionTimer section(std::string("Test") + "Built");
    LeafTimer leaf(std::string("Test") + "BuiltLeaf");
  }
  SectionTimer::Node& built = SectionTimer::getRoot().getChild("TestBuilt");
  EXPECT_EQ(built.name, "TestBuilt");
  EXPECT_EQ(built.count, 1);
  EXPECT_EQ(built.getChild("TestBuiltLeaf").name, "TestBuiltLeaf");
  EXPECT_EQ(built.getChild("TestBuiltLeaf").count, 1);
}

TEST(SectionTimer, FlatSummaryMergesLeaves)
{
  {
    SectionTimer x("TestX");
    // One leaf under TestX and two under TestY share a name; the flat summary gives one line for
    // it with three entries.
    LeafTimer l("TestMergedLeaf");
  }
  {
    SectionTimer y("TestY");
    LeafTimer l1("TestMergedLeaf");
  }
  {
    SectionTimer y("TestY");
    LeafTimer l2("TestMergedLeaf");
  }
  std::ostringstream out;
  SectionTimer::printFlatSummary(out);
  std::string text = out.str();
  EXPECT_EQ(text.rfind("Flat summary:\n", 0), 0u);
  size_t pos = text.find("\nTestMergedLeaf=");
  ASSERT_NE(pos, std::string::npos);
  EXPECT_NE(text.find(" X 3)", pos), std::string::npos);
  // A second line for the same name must not exist after the first.
  EXPECT_EQ(text.find("\nTestMergedLeaf=", pos + 1), std::string::npos);
}

TEST(SectionTimer, FlatSummarySumsEveryCounterOfLeavesOfOneName)
{
  SectionTimer::Node root;
  root.name = "all";
  auto setCounters = [](SectionTimer::Node& node, int64_t count, int64_t total, int64_t squares,
                        int64_t cpu) {
    node.count = count;
    node.totalMicros = total;
    node.sumSquares = squares;
    node.cpuMicros = cpu;
  };
  // L under A and L under B merge: count 1 + 2 = 3, total 1e6 + 3e6 = 4e6, squares 1e12 + 5e12 =
  // 6e12, CPU 0.5e6 + 1.5e6 = 2e6.
  setCounters(root.getChild("A").getChild("L"), 1, 1000000, 1000000000000LL, 500000);
  setCounters(root.getChild("B").getChild("L"), 2, 3000000, 5000000000000LL, 1500000);
  setCounters(root.getChild("B").getChild("M"), 1, 7, 49, 3);
  // A's own counters of 9 must not reach the result, since A has children.
  setCounters(root.getChild("A"), 9, 9, 9, 9);

  std::map<std::string, SectionTimer::Node> leaves;
  // Fills a map keyed by leaf name with summed copies.
  root.collectLeaves(leaves);
  // Sections with children are only descended into.
  ASSERT_EQ(leaves.size(), 2u);
  const SectionTimer::Node& l = leaves.at("L");
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.totalMicros, 4000000);
  EXPECT_EQ(l.sumSquares, 6000000000000LL);
  EXPECT_EQ(l.cpuMicros, 2000000);
  EXPECT_EQ(leaves.at("M").totalMicros, 7);
  // The tree itself is unchanged.
  EXPECT_EQ(root.getChild("A").getChild("L").count, 1);
  EXPECT_EQ(root.getChild("B").getChild("L").totalMicros, 3000000);
}

namespace {

// Returns 0 as the process exit code only if a tree holding just the root prints nothing and the
// flat summary begins with its header and the root's untimed line.
int checkFreshTimer()
{
  std::ostringstream tree, flat;
  SectionTimer::printTree(tree);
  SectionTimer::printFlatSummary(flat);
  bool ok = tree.str().empty() && flat.str().rfind("Flat summary:\nall=0.000 (secs) (0)", 0) == 0;
  return ok ? 0 : 1;
}

} // namespace

TEST(SectionTimer, FreshTimerPrints)
{
  // Runs in a child process, where the tree is still empty.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style re-executes the test program to run only this test, so the child does not
  // inherit the sections the parent's earlier tests built.
  EXPECT_EXIT(std::exit(checkFreshTimer()), testing::ExitedWithCode(0), "");
}

TEST(SectionTimer, SectionsNamedIncludeRootAndEveryPlace)
{
  {
    // TestNamedQ sits under P, under R, and under Q under R; each node has one entry.
    SectionTimer p("TestNamedP");
    SectionTimer q("TestNamedQ");
  }
  {
    SectionTimer r("TestNamedR");
    SectionTimer q("TestNamedQ");
    SectionTimer inner("TestNamedQ");
  }
  std::ostringstream out;
  SectionTimer::printSectionsNamed("TestNamedQ", out);
  std::istringstream lines(out.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // Every match prints at depth 0, with no dashes, whatever its depth in the tree.
    EXPECT_EQ(line.rfind("TestNamedQ=", 0), 0u) << line;
    EXPECT_NE(line.find(" X 1)   [CPU: "), std::string::npos) << line;
    ++count;
  }
  // Under P, under R, and nested in itself under R.
  EXPECT_EQ(count, 3);
  std::ostringstream root;
  // The root can be selected by its own name like any other node.
  SectionTimer::printSectionsNamed("all", root);
  EXPECT_EQ(root.str().rfind("all=0.000 (secs) (0)   [CPU: 0.000, ", 0), 0u) << root.str();
}

TEST(SectionTimer, TimingsAccumulateMeasuredTime)
{
  SectionTimer::Node node;
  node.name = "TestAdd";
  // Starting 2.5 ms back makes each addTime add at least 2500 µs.
  int64_t start = SectionTimer::wallTimeNow() - 2500000; // 2.5 ms ago
  node.addTime(start, SectionTimer::cpuTimeNow());
  node.addTime(start, SectionTimer::cpuTimeNow());
  EXPECT_EQ(node.count, 2);
  EXPECT_GE(node.totalMicros, 5000);
  EXPECT_LT(node.totalMicros, 5000000);
  // Squares of microseconds, not of the total.
  EXPECT_GE(node.sumSquares, 2 * 2500LL * 2500LL);
  // Two positive timings squared sum to less than the square of their total.
  EXPECT_LT(node.sumSquares, node.totalMicros * node.totalMicros);
  EXPECT_GE(node.cpuMicros, 0);
  // CPU time is counted in whole milliseconds.
  EXPECT_EQ(SectionTimer::cpuTimeNow() % 1000000, 0);
}

// ---- Threads and failing clocks ----

namespace {

/// Makes the CPU clock fail from fail() (or construction, when asked) until destruction.
class FailingCpuClock
{
public:
  // Sets the shared fail flag now, or only at fail() when passed false.
  explicit FailingCpuClock(bool now = true) { qvtest::failCpuClock = now; }
  // Clears the flag even while another FailingCpuClock still exists, so nested instances must set
  // it again.
  ~FailingCpuClock() { qvtest::failCpuClock = false; }
  // Non-copyable, so exactly one destructor clears the flag per instance made.
  FailingCpuClock(const FailingCpuClock&) = delete;
  FailingCpuClock& operator=(const FailingCpuClock&) = delete;
  void fail() { qvtest::failCpuClock = true; }
};

} // namespace

TEST(SectionTimer, FailingCpuClockIsReported)
{
  FailingCpuClock failing;
  // While failing, reading the clock throws std::runtime_error.
  EXPECT_THROW(SectionTimer::cpuTimeNow(), std::runtime_error);
  // Entering refuses before anything changes.
  EXPECT_THROW(SectionTimer::push("TestFailingPush"), std::runtime_error);
  EXPECT_EQ(&SectionTimer::getCurrent(), &SectionTimer::getRoot());
  // Starting a leaf reads the CPU clock, so construction throws too.
  EXPECT_THROW(LeafTimer("TestFailingLeafStart"), std::runtime_error);
}

TEST(SectionTimer, DestructorsNeverThrowWhenTheClockFails)
{
  SectionTimer::Node& outer = SectionTimer::getRoot().getChild("TestClockOuter");
  // Saved because the node may hold entries from earlier runs in this process.
  int64_t outerCount = outer.count;
  {
    // Declared first, so the clock still fails while the timers below end.
    FailingCpuClock outerClock(false);
    SectionTimer section("TestClockOuter");
    LeafTimer leaf("TestClockLeaf");
    {
      // Declared before the inner timer, so it is destroyed after it and the clock still fails
      // when the inner timer ends.
      FailingCpuClock innerClock(false);
      SectionTimer inner("TestClockInner");
      EXPECT_EQ(SectionTimer::getCurrent().name, "TestClockInner");
      innerClock.fail();
      // Destructors that threw would end the program here.
    }
    // The inner section was left although its timing was lost.
    EXPECT_EQ(&SectionTimer::getCurrent(), &outer);
    // The inner timer's end lost its timing: the node exists but holds no entry.
    EXPECT_EQ(outer.getChild("TestClockInner").count, 0);
    // Needed again, because innerClock's destructor cleared the shared flag.
    outerClock.fail();
  }
  EXPECT_EQ(&SectionTimer::getCurrent(), &SectionTimer::getRoot());
  // The outer section and its leaf, ended with a failing clock, add nothing.
  EXPECT_EQ(outer.count, outerCount);
  EXPECT_EQ(outer.getChild("TestClockLeaf").count, 0);
  // An explicit pop still reports the failure, and leaves the section all the same.
  SectionTimer::push("TestClockExplicit");
  {
    FailingCpuClock failing;
    // pop throws the clock failure after moving the current section back to the root.
    EXPECT_THROW(SectionTimer::pop(), std::runtime_error);
  }
  EXPECT_EQ(&SectionTimer::getCurrent(), &SectionTimer::getRoot());
}

TEST(SectionTimer, EachThreadHasItsOwnCurrentSection)
{
  SectionTimer outer("TestThreadOuter");
  SectionTimer::Node* seen = nullptr;
  std::thread other([&] {
    // A new thread starts at the root, not at this thread's TestThreadOuter.
    seen = &SectionTimer::getCurrent();
    SectionTimer section("TestThreadSection");
    LeafTimer leaf("TestThreadLeaf");
  });
  other.join();
  // The other thread started at the root and did not move this thread.
  EXPECT_EQ(seen, &SectionTimer::getRoot());
  EXPECT_EQ(SectionTimer::getCurrent().name, "TestThreadOuter");
  SectionTimer::Node& section = SectionTimer::getRoot().getChild("TestThreadSection");
  EXPECT_EQ(section.count, 1);
  EXPECT_EQ(section.getChild("TestThreadLeaf").count, 1);
  // The other thread's section hangs under the root, not under this thread's current section.
  EXPECT_EQ(SectionTimer::getCurrent().children.count("TestThreadSection"), 0u);
}

TEST(SectionTimer, ThreadsTimingTheSameSectionsCountEveryTiming)
{
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 20000;
  // Counts are taken relative to before, since the node is shared across the process.
  SectionTimer::Node& node = SectionTimer::getRoot().getChild("TestShared");
  int64_t before = node.count;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < ROUNDS; ++i) {
        SectionTimer section("TestShared");
        LeafTimer leaf("TestSharedLeaf");
        EXPECT_EQ(SectionTimer::getCurrent().name, "TestShared");
      }
      EXPECT_EQ(&SectionTimer::getCurrent(), &SectionTimer::getRoot());
    });
  for (std::thread& t : threads)
    t.join();
  // 4 × 20000 = 80000 entries: concurrent updates of one node lose none.
  EXPECT_EQ(node.count - before, THREADS * ROUNDS);
  // All threads' leaves share one child node.
  EXPECT_EQ(node.children.size(), 1u);
}

// ---- Sections timed in stretches ----

TEST(SectionTimer, SplitSectionCountsOneEntryForItsStretches)
{
  SectionTimer outer("TestSplitOuter");
  SectionTimer::Node& parent = SectionTimer::getCurrent();
  {
    // Each SplitSectionTimer adds one entry for all its stretches, when it is destroyed.
    SplitSectionTimer a("TestSplitA");
    SplitSectionTimer b("TestSplitB");
    // A split timer that never had a stretch creates no node at all.
    SplitSectionTimer unused("TestSplitUnused");
    for (int i = 0; i < 3; ++i) {
      {
        // A stretch makes the split section current for its scope, so leaves and sections inside
        // it land under that node.
        SplitSectionTimer::Stretch stretch(a);
        EXPECT_EQ(SectionTimer::getCurrent().name, "TestSplitA");
        LeafTimer leaf("TestSplitLeaf");
      }
      // Ending a stretch returns to the section current before it.
      EXPECT_EQ(&SectionTimer::getCurrent(), &parent);
      SplitSectionTimer::Stretch stretch(b);
      SectionTimer inner("TestSplitInner");
    }
    EXPECT_EQ(&SectionTimer::getCurrent(), &parent);
    // The entries are added when the timers end.
    EXPECT_EQ(parent.getChild("TestSplitA").count, 0);
  }
  EXPECT_EQ(parent.children.count("TestSplitUnused"), 0u);
  EXPECT_EQ(parent.getChild("TestSplitA").count, 1);
  EXPECT_EQ(parent.getChild("TestSplitA").getChild("TestSplitLeaf").count, 3);
  EXPECT_EQ(parent.getChild("TestSplitB").count, 1);
  // Three inner sections over three stretches add to one TestSplitInner node.
  EXPECT_EQ(parent.getChild("TestSplitB").getChild("TestSplitInner").count, 3);
  EXPECT_EQ(parent.getChild("TestSplitB").children.size(), 1u);
}

TEST(SectionTimer, SplitSectionTimesItsStretchesOnly)
{
  SectionTimer outer("TestSplitTimeOuter");
  SectionTimer::Node& parent = SectionTimer::getCurrent();
  {
    SplitSectionTimer timer("TestSplitTime");
    for (int i = 0; i < 2; ++i) {
      {
        SplitSectionTimer::Stretch stretch(timer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  const SectionTimer::Node& node = parent.getChild("TestSplitTime");
  EXPECT_EQ(node.count, 1);
  // Two stretches of at least 10 ms each add up to at least 20000 µs.
  EXPECT_GE(node.totalMicros, 20000);
  // The 400 ms between and after the stretches are not counted.
  EXPECT_LT(node.totalMicros, 400000);
  // One entry of the summed stretches, so its square equals sumSquares.
  EXPECT_EQ(node.sumSquares, node.totalMicros * node.totalMicros);
}

TEST(SectionTimer, SplitSectionLosesItsEntryWhenTheClockFails)
{
  SectionTimer outer("TestSplitClockOuter");
  SectionTimer::Node& parent = SectionTimer::getCurrent();
  {
    // Declared first, so the clock still fails while the timer ends.
    FailingCpuClock clock(false);
    // The clock is declared first, so it is still set to fail when this timer ends.
    SplitSectionTimer timer("TestSplitClock");
    {
      SplitSectionTimer::Stretch stretch(timer);
    }
    clock.fail();
    // Only the first stretch reads the CPU clock.
    SplitSectionTimer::Stretch stretch(timer);
    EXPECT_EQ(SectionTimer::getCurrent().name, "TestSplitClock");
    // A destructor that threw would end the program here.
  }
  EXPECT_EQ(&SectionTimer::getCurrent(), &parent);
  // The timer ended with a failing clock: the entry is dropped without throwing, and the current
  // section is restored.
  EXPECT_EQ(parent.getChild("TestSplitClock").count, 0);
  // A stretch refused at its start leaves the current section as it was.
  SplitSectionTimer timer("TestSplitClockStart");
  FailingCpuClock clock;
  // The first stretch reads the CPU clock, so it throws before changing the current section or
  // creating the node.
  EXPECT_THROW(SplitSectionTimer::Stretch stretch(timer), std::runtime_error);
  EXPECT_EQ(&SectionTimer::getCurrent(), &parent);
  EXPECT_EQ(parent.children.count("TestSplitClockStart"), 0u);
}

TEST(SectionTimer, SplitSectionReadsTheCpuClockOnlyWhereItsSpanStartsAndEnds)
{
  SectionTimer outer("TestSplitReadsOuter");
  SectionTimer::Node& parent = SectionTimer::getCurrent();
  // stretches -> CPU clock reads
  const std::vector<std::pair<int, int64_t>> cases = {{0, 0}, {1, 2}, {2, 2}, {1000, 2}};
  for (const auto& [stretches, expected] : cases) {
    const std::string name = "TestSplitReads" + std::to_string(stretches);
    const int64_t before = qvtest::cpuClockReads();
    {
      SplitSectionTimer timer(name);
      for (int i = 0; i < stretches; ++i)
        SplitSectionTimer::Stretch stretch(timer);
    }
    EXPECT_EQ(qvtest::cpuClockReads() - before, expected) << stretches << " stretches";
    // No stretch means no node.
    EXPECT_EQ(parent.children.count(name), stretches == 0 ? 0u : 1u) << stretches;
    if (stretches > 0)
      EXPECT_EQ(parent.getChild(name).count, 1) << stretches;
  }
}

namespace {

/// Makes the CPU clock report the given time until destruction.
class FakeCpuClock
{
public:
  // Sets qvtest::fakeCpuMillis, which the destructor sets back to -1.
  explicit FakeCpuClock(int64_t millis) { set(millis); }
  ~FakeCpuClock() { qvtest::fakeCpuMillis = -1; }
  FakeCpuClock(const FakeCpuClock&) = delete;
  FakeCpuClock& operator=(const FakeCpuClock&) = delete;
  void set(int64_t millis) { qvtest::fakeCpuMillis = millis; }
};

} // namespace

TEST(SectionTimer, SplitSectionCpuTimeIsItsShareOfTheSpan)
{
  SectionTimer outer("TestSplitCpuOuter");
  SectionTimer::Node& parent = SectionTimer::getCurrent();
  // The span's CPU time: from 5000 ms at the first stretch to 7000 ms at the timer's end, 2000 ms
  // or 2,000,000 µs.
  constexpr int64_t SPAN_CPU_MICROS = 2000000;
  constexpr int64_t GAP_MICROS = 30000;
  {
    // Declared first, so the clock reports the span's end while the timer ends.
    FakeCpuClock clock(5000);
    SplitSectionTimer timer("TestSplitCpu");
    for (int i = 0; i < 2; ++i) {
      {
        SplitSectionTimer::Stretch stretch(timer);
        LeafTimer leaf("TestSplitCpuLeaf");
        std::this_thread::sleep_for(std::chrono::microseconds(GAP_MICROS));
      }
      // CPU time spent by other sections, between and after the stretches.
      clock.set(5000 + (i + 1) * SPAN_CPU_MICROS / 2000);
      std::this_thread::sleep_for(std::chrono::microseconds(GAP_MICROS));
    }
  }
  const SectionTimer::Node& node = parent.getChild("TestSplitCpu");
  const SectionTimer::Node& leaf = node.children.at("TestSplitCpuLeaf");
  EXPECT_EQ(node.count, 1);
  EXPECT_EQ(leaf.count, 2);
  // The wall time is that of the stretches, which hold the leaf's timings.
  EXPECT_GE(node.totalMicros, leaf.totalMicros);
  EXPECT_GE(leaf.totalMicros, 2 * GAP_MICROS);
  // The span's CPU time (the clock stood still during the stretches) is
  // shared out by wall time: the stretches took at most W of W + 2 gaps.
  const double share = static_cast<double>(node.totalMicros + 1) /
                       static_cast<double>(node.totalMicros + 2 * GAP_MICROS);
  EXPECT_GT(node.cpuMicros, 0);
  // So the node gets a positive part of the 2,000,000 µs, but no more than its wall-time share.
  EXPECT_LE(node.cpuMicros, static_cast<int64_t>(SPAN_CPU_MICROS * share));
  // The leaf times itself: no CPU time passed during its timings.
  EXPECT_EQ(leaf.cpuMicros, 0);
}
