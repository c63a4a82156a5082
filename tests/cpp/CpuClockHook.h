#ifndef QUORVANE_TESTS_CPP_CPUCLOCKHOOK_H
#define QUORVANE_TESTS_CPP_CPUCLOCKHOOK_H

// The section timer's CPU clock reads getrusage. CpuClockHook.cpp defines
// getrusage in the test program in place of the C library's, so that tests
// can count its calls, make it fail or set the CPU time it reports.

#include <atomic>
#include <cstdint>

namespace qvtest {

/// While set, getrusage fails with EINVAL.
extern std::atomic<bool> failCpuClock;

/// While not negative, getrusage reports this user CPU time (whole
/// milliseconds) and nothing else.
extern std::atomic<int64_t> fakeCpuMillis;

/// The calls of getrusage so far, by any thread.
int64_t cpuClockReads();

} // namespace qvtest

#endif
