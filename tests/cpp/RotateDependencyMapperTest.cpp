/*
 * Tests a mapper that is first initialised with a slot count and a list of key steps. It then
 * turns a rotation into a chain of key steps whose sum matches the rotation modulo the slot count,
 * or it reports the rotation as unreachable. A parameterised table pins exact chains, including
 * tie order and the reduction of far-out rotations. Other tests compare every rotation against a
 * breadth-first search kept in this file. The rest cover refused and repeated init, copies and
 * concurrent first use, each calling init before decompose because decompose throws on an
 * uninitialised mapper.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hebase/RotateDependencyMapper.h"

using namespace quorvane;

namespace {

// One table row: rotation goes to decompose unreduced, reachable is the expected return value, and
// expectedSteps are the steps it should append, in the mapper's order.
struct DecomposeCase
{
  int numSlots;
  std::vector<int> keySteps;
  int rotation;
  bool reachable;
  std::vector<int> expectedSteps;
};

class RotateDependencyMapperTable : public ::testing::TestWithParam<DecomposeCase>
{
};

// C++ % keeps the dividend's sign, so adding m and reducing again maps a=-1, m=8 to 7. The 64-bit
// a keeps r + t from overflowing even for INT_MAX or INT_MIN steps. m must be positive.
int nonNegativeMod(int64_t a, int m) { return static_cast<int>(((a % m) + m) % m); }

/// The search as written down: every key step, in order, tried from every
/// reached rotation in queue order; the first step to reach a rotation is its
/// last step.
std::map<int, int> referenceLastSteps(int numSlots, const std::vector<int>& keySteps)
{
  // Rotation 0 is reached with no step, and its value 0 is only a marker: the chain walk stops at
  // 0 before reading it.
  std::map<int, int> lastStep{{0, 0}};
  std::deque<int> queue{0};
  while (!queue.empty()) {
    int r = queue.front();
    queue.pop_front();
    for (int t : keySteps) {
      int w = nonNegativeMod(static_cast<int64_t>(r) + t, numSlots);
      // emplace keeps the first step recorded, so key step order breaks ties. With 8 slots and {3,
      // 5}, 2 is first reached from 5 by step 5, and 5 from 0 by step 5, giving {5, 5}.
      if (lastStep.emplace(w, t).second)
        queue.push_back(w);
    }
  }
  return lastStep;
}

/// Every rotation of the slot range decomposed by the mapper; unreachable
/// rotations give a lone -1.
std::vector<std::vector<int>> allDecompositions(const RotateDependencyMapper& mapper,
                                                int numSlots)
{
  std::vector<std::vector<int>> all;
  for (int r = 0; r < numSlots; ++r) {
    std::vector<int> steps;
    // A lone -1 stands for a refusal, so unreachable rotations still compare inside the result
    // vectors.
    if (!mapper.decompose(r, steps))
      steps = {-1};
    all.push_back(steps);
  }
  return all;
}

/// A readable, stable test name: slots, key steps and rotation, with "m" for
/// a minus sign.
std::string caseName(const DecomposeCase& c)
{
  // Negating as int64_t keeps INT_MIN from overflowing, and -3 prints as m3.
  auto number = [](int64_t v) { return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v); };
  std::string name = "slots" + number(c.numSlots) + "_keys";
  for (int step : c.keySteps)
    name += "_" + number(step);
  return name + "_rotate_" + number(c.rotation);
}

/// Test listings and CTest names show the case by its name, not its bytes.
void PrintTo(const DecomposeCase& c, std::ostream* os) { *os << caseName(c); }

} // namespace

TEST_P(RotateDependencyMapperTable, DecomposesIntoShortestChain)
{
  const DecomposeCase& c = GetParam();
  RotateDependencyMapper mapper;
  mapper.init(c.numSlots, c.keySteps);
  // The 99 sentinel checks that decompose appends after existing entries rather than clearing the
  // vector.
  std::vector<int> steps = {99}; // existing entries are kept
  EXPECT_EQ(mapper.decompose(c.rotation, steps), c.reachable);
  std::vector<int> expected = {99};
  expected.insert(expected.end(), c.expectedSteps.begin(), c.expectedSteps.end());
  EXPECT_EQ(steps, expected);
}

// Rotations equal to the slot count or negative are reduced first: 8 in 8 slots needs no step, and
// -1 with step 1 needs seven. A step sharing a factor with the count leaves rotations unreachable,
// such as 2 with step 4 in 16 slots, and an empty key list reaches only 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotateDependencyMapperTable,
    ::testing::Values(DecomposeCase{8, {1}, 3, true, {1, 1, 1}},
                      DecomposeCase{8, {1}, -1, true, {1, 1, 1, 1, 1, 1, 1}},
                      DecomposeCase{8, {1}, 8, true, {}},
                      DecomposeCase{8, {1}, 0, true, {}},
                      DecomposeCase{16, {1, 2, 4}, 7, true, {4, 2, 1}},
                      DecomposeCase{16, {1, 2, 4}, 6, true, {4, 2}},
                      DecomposeCase{16, {4}, 0, true, {}},
                      DecomposeCase{16, {4}, 4, true, {4}},
                      DecomposeCase{16, {4}, 8, true, {4, 4}},
                      DecomposeCase{16, {4}, 12, true, {4, 4, 4}},
                      DecomposeCase{16, {4}, 2, false, {}},
                      DecomposeCase{8, {}, 0, true, {}},
                      DecomposeCase{8, {}, 1, false, {}},
                      DecomposeCase{8, {-1}, 1, true, {-1, -1, -1, -1, -1, -1, -1}},
                      DecomposeCase{8, {-1}, -2, true, {-1, -1}},
                      // Ties go to the chain found first: key step order decides.
                      DecomposeCase{8, {3, 5}, 2, true, {5, 5}},
                      DecomposeCase{16, {2, 3}, 5, true, {3, 2}},
                      DecomposeCase{16, {3, 2}, 5, true, {2, 3}},
                      // Rotations far outside the slot range are reduced.
                      DecomposeCase{16, {1, 2, 4}, 16 * 1000 + 7, true, {4, 2, 1}},
                      DecomposeCase{16, {1, 2, 4}, -16 * 1000 - 9, true, {4, 2, 1}},
                      DecomposeCase{1, {5}, 123, true, {}}),
    [](const ::testing::TestParamInfo<DecomposeCase>& info) { return caseName(info.param); });

// Step 1 alone reaches all 32 slots, so every rotation must succeed; only the sum's residue is
// checked, not the chain's shape.
TEST(RotateDependencyMapper, StepsSumToRotationForEveryReachableRotation)
{
  RotateDependencyMapper mapper;
  mapper.init(32, {1, -3, 8});
  for (int rotation = -40; rotation <= 40; ++rotation) {
    std::vector<int> steps;
    ASSERT_TRUE(mapper.decompose(rotation, steps));
    int sum = 0;
    for (int s : steps)
      sum += s;
    EXPECT_EQ(((sum - rotation) % 32 + 32) % 32, 0) << "rotation " << rotation;
  }
}

TEST(RotateDependencyMapper, RefusesNonPositiveSlotCount)
{
  // Zero and a negative count take the same refusal, and the message is matched character for
  // character.
  for (int numSlots : {0, -4}) {
    RotateDependencyMapper mapper;
    try {
      mapper.init(numSlots, {1});
      FAIL() << "accepted " << numSlots;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   ("Slot count must be positive. Recieved: " + std::to_string(numSlots)).c_str());
    }
    // A throwing init must not leave the mapper marked initialised.
    EXPECT_FALSE(mapper.isInitialized());
  }
}

TEST(RotateDependencyMapper, DecomposeBeforeInitIsRefused)
{
  RotateDependencyMapper mapper;
  std::vector<int> steps;
  try {
    mapper.decompose(1, steps);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RotateDependencyMapper not initialized");
  }
  // A throwing decompose must leave the output vector untouched.
  EXPECT_TRUE(steps.empty());
}

TEST(RotateDependencyMapper, SecondInitReplacesMaps)
{
  RotateDependencyMapper mapper;
  mapper.init(16, {1});
  std::vector<int> steps;
  ASSERT_TRUE(mapper.decompose(3, steps));
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 1}));
  // Re-initialising with the coarser step 4 must drop the old map, so 3, reachable before, becomes
  // unreachable in 16 slots.
  mapper.init(16, {4});
  steps.clear();
  EXPECT_FALSE(mapper.decompose(3, steps));
  // A refused decomposition appends nothing.
  EXPECT_TRUE(steps.empty());
  ASSERT_TRUE(mapper.decompose(8, steps));
  EXPECT_EQ(steps, (std::vector<int>{4, 4}));
  // A refused init leaves no usable map behind.
  EXPECT_THROW(mapper.init(0, {1}), std::invalid_argument);
  EXPECT_FALSE(mapper.isInitialized());
  try {
    mapper.decompose(8, steps);
    FAIL() << "decomposed with a refused slot count";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RotateDependencyMapper not initialized");
  }
}

// Steps that repeat another modulo the slot count, or are multiples of it, add
// no chain: every decomposition is the one the search over all steps gives.
TEST(RotateDependencyMapper, RepeatedAndMultipleStepsChangeNoChain)
{
  struct Case
  {
    int numSlots;
    std::vector<int> keySteps;
  };
  // The cases mix duplicates, steps congruent to 0, negatives equal to positives modulo the count,
  // INT_MAX and INT_MIN steps, and a single slot.
  for (const Case& c : {Case{16, {1, 17, -15, 0, 16, 2, 1}}, Case{16, {17, 1, 2}},
                        Case{12, {8, 4, -4, 20, 3}}, Case{32, {48, 16, 5, -27, 5}},
                        Case{8, {0, 8, -8}}, Case{10, {4, 6, 14, -6}},
                        Case{64, {2147483647, -2147483647 - 1, 3}}, Case{1, {0, 1, -1}}}) {
    RotateDependencyMapper mapper;
    mapper.init(c.numSlots, c.keySteps);
    const std::map<int, int> lastStep = referenceLastSteps(c.numSlots, c.keySteps);
    for (int r = 0; r < c.numSlots; ++r) {
      std::vector<int> expected;
      const bool reachable = lastStep.count(r) > 0;
      // The walk goes back from r by each recorded last step until 0, listing steps last-first.
      // For 16 slots, {1, 2, 4} and r=7, it steps 7 to 3 by 4, then to 1 by 2, then to 0 by 1,
      // giving {4, 2, 1}.
      for (int at = r; reachable && at != 0;
           at = nonNegativeMod(static_cast<int64_t>(at) - lastStep.at(at), c.numSlots))
        expected.push_back(lastStep.at(at));
      std::vector<int> steps;
      EXPECT_EQ(mapper.decompose(r, steps), reachable) << c.numSlots << " slots, rotation " << r;
      EXPECT_EQ(steps, expected) << c.numSlots << " slots, rotation " << r;
    }
  }
}

TEST(RotateDependencyMapper, CopiesDecomposeAlike)
{
  RotateDependencyMapper mapper;
  mapper.init(64, {1, -8, 5});
  // Copies taken before and after the mapper's first decompositions, and one made by assignment,
  // must all give the same chains for every rotation.
  RotateDependencyMapper before(mapper);
  const auto expected = allDecompositions(mapper, 64);
  RotateDependencyMapper after(mapper);
  RotateDependencyMapper assigned;
  assigned = mapper;
  EXPECT_EQ(allDecompositions(before, 64), expected);
  EXPECT_EQ(allDecompositions(after, 64), expected);
  EXPECT_EQ(allDecompositions(assigned, 64), expected);
  // A copy of a mapper that was never initialised is not initialised either.
  RotateDependencyMapper empty;
  RotateDependencyMapper emptyCopy(empty);
  EXPECT_FALSE(emptyCopy.isInitialized());
  // Assigning from an uninitialised mapper leaves the target unable to decompose.
  assigned = empty;
  std::vector<int> steps;
  EXPECT_THROW(assigned.decompose(1, steps), std::runtime_error);
}

// The first decompositions may come from several threads at once.
TEST(RotateDependencyMapper, FirstDecompositionsFromSeveralThreads)
{
  // The reference instance is decomposed on one thread. The second instance is freshly
  // initialised, so its first decompositions happen on the four threads at once.
  RotateDependencyMapper reference;
  reference.init(4096, {1, 3, 64, -512});
  const auto expected = allDecompositions(reference, 4096);
  RotateDependencyMapper mapper;
  mapper.init(4096, {1, 3, 64, -512});
  std::vector<std::vector<std::vector<int>>> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = allDecompositions(mapper, 4096); });
  for (std::thread& t : threads)
    t.join();
  for (const auto& result : results)
    EXPECT_EQ(result, expected);
}
