// Times the in-place evaluations of FunctionEvaluator on one tile of a mockup
// context of depth 12 (16 and 4096 slots) from the top chain index, and counts
// the ciphertext copies each makes: powInPlace of degrees 2, 3, 4 and 7,
// signInPlace, compareInPlace and inverse. Each line gives the case, the
// median microseconds over the runs and the copies of one run. --only runs
// the cases whose line would contain the text (as "4096 powInPlace(2)").
//
//   quorvane_inplace_bench [--reps 2001] [--only TEXT]

#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtils.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/TrackingContext.h"
#include "math/FunctionEvaluator.h"

using namespace quorvane;
using quorvane::bench::elapsedMs;
using quorvane::bench::median;

namespace {

const int DEPTH = 12;

struct Case
{
  std::string name;
  std::function<void(const FunctionEvaluator&, CTile&, const CTile&)> run;
};

std::vector<Case> cases()
{
  std::vector<Case> res;
  for (int degree : {2, 3, 4, 7})
    res.push_back({"powInPlace(" + std::to_string(degree) + ")",
                   [degree](const FunctionEvaluator& fe, CTile& x, const CTile&) {
                     fe.powInPlace(x, degree);
                   }});
  res.push_back({"signInPlace(1, 1, 2)", [](const FunctionEvaluator& fe, CTile& x, const CTile&) {
                   fe.signInPlace(x, 1, 1, 2.0, false);
                 }});
  res.push_back({"compareInPlace(1, 0, 4)",
                 [](const FunctionEvaluator& fe, CTile& x, const CTile& y) {
                   fe.compareInPlace(x, y, 1, 0, 4.0);
                 }});
  res.push_back({"inverse(0.5, 1.5, 3)", [](const FunctionEvaluator& fe, CTile& x, const CTile&) {
                   fe.inverse(x, 0.5, 1.5, 3);
                 }});
  return res;
}

} // namespace

int main(int argc, char** argv)
{
  int reps = 2001;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--reps")
      reps = std::atoi(argv[i + 1]);
    else if (std::string(argv[i]) == "--only")
      only = argv[i + 1];
  }
  for (int slots : {16, 4096}) {
    std::shared_ptr<HeContext> he =
        HeContext::create("Mockup_Mockup", HeConfigRequirement::insecure(slots, DEPTH));
    auto& tracking = dynamic_cast<TrackingContext&>(*he);
    Encoder encoder(*he);
    FunctionEvaluator fe(*he);
    std::vector<double> a(slots), b(slots);
    for (int i = 0; i < slots; ++i) {
      a[i] = 0.5 + 0.25 * (i % 3);
      b[i] = 0.75 - 0.25 * (i % 5);
    }
    CTile x(*he), y(*he);
    encoder.encodeEncrypt(x, a, DEPTH);
    encoder.encodeEncrypt(y, b, DEPTH);
    for (const Case& c : cases()) {
      if ((std::to_string(slots) + " " + c.name).find(only) == std::string::npos)
        continue;
      // The copies of one run, counted apart from the timed runs.
      CTile counted(x);
      tracking.startOperationCountTrack();
      c.run(fe, counted, y);
      int64_t copies = tracking.getRunStats()->getTotalCount(RunStats::C_COPY);
      std::vector<double> times;
      for (int r = 0; r < reps; ++r) {
        CTile t(x);
        times.push_back(elapsedMs([&] { c.run(fe, t, y); }) * 1000);
      }
      std::cout << "mockup " << std::setw(4) << slots << " " << std::left << std::setw(26)
                << c.name << std::right << std::fixed << std::setprecision(3) << std::setw(10)
                << median(times) << " us  " << copies << " copies" << std::endl;
    }
  }
  return 0;
}
