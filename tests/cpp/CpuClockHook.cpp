/*
 * Replaces getrusage for the whole test program. Each call is counted. failCpuClock makes the call
 * fail with EINVAL, and a non-negative fakeCpuMillis reports only that user time. Otherwise the
 * call goes straight to the system call.
 */
#include "CpuClockHook.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvtest {

std::atomic<bool> failCpuClock{false};
std::atomic<int64_t> fakeCpuMillis{-1};

namespace {

std::atomic<int64_t> reads{0};

} // namespace

int64_t cpuClockReads()
{
  return reads.load();
}

} // namespace qvtest

extern "C" int getrusage(__rusage_who_t who, struct rusage* usage) noexcept
{
  qvtest::reads.fetch_add(1);
  if (qvtest::failCpuClock) {
    errno = EINVAL;
    return -1;
  }
  const int64_t fake = qvtest::fakeCpuMillis;
  if (fake >= 0) {
    std::memset(usage, 0, sizeof(*usage));
    // For 1234 ms this gives tv_sec 1 and tv_usec 234 · 1000 = 234000.
    usage->ru_utime.tv_sec = static_cast<decltype(usage->ru_utime.tv_sec)>(fake / 1000);
    usage->ru_utime.tv_usec = static_cast<decltype(usage->ru_utime.tv_usec)>(fake % 1000 * 1000);
    return 0;
  }
  return static_cast<int>(syscall(SYS_getrusage, who, usage));
}
