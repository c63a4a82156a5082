// A SEAL context too large for the address space the process may use throws
// std::bad_alloc, and the process goes on: the context stays uninitialised and
// usable, SEAL's memory pool keeps working and the process exits normally.
// Saves of SEAL objects that run out of memory throw std::bad_alloc and leave
// the object (and a data set's count and storage) as it was.
// The work runs in a forked child that caps its own address space (RLIMIT_AS),
// so that the test's own process keeps its memory.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MemoryStorage.h"
#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/EncryptedData.h"

using namespace quorvane;
using namespace qvtest;

namespace {

/// The process's address space in bytes (VmSize).
rlim_t vmSize()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0)
      return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  throw std::runtime_error("no VmSize in /proc/self/status");
}

/// What the child saw, one word or message per step.
std::string tryContextUnderLimit(rlim_t margin)
{
  rlimit original{};
  getrlimit(RLIMIT_AS, &original);
  rlimit capped{vmSize() + margin, original.rlim_max};
  if (setrlimit(RLIMIT_AS, &capped) != 0)
    return "setrlimit failed";
  std::ostringstream seen;
  SealCkksContext he;
  try {
    he.initForGenericPacking(); // 16384 slots with bootstrapping keys: about 7 GB
    seen << "initialised";
  } catch (const std::bad_alloc& e) {
    seen << e.what();
  }
  setrlimit(RLIMIT_AS, &original);
  seen << (he.isInitialized() ? " initialised" : " uninitialised");
  he.init(requirement(1024, 2, 30, 10, 0));
  std::vector<double> values(1024);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = std::sin(static_cast<double>(i));
  Encoder encoder(he);
  CTile tile(he);
  encoder.encodeEncrypt(tile, values);
  tile.multiply(tile);
  tile.rotate(1);
  std::vector<double> res = encoder.decryptDecodeDouble(tile);
  double maxError = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    double next = values[(i + 1) % values.size()];
    maxError = std::max(maxError, std::abs(res[i] - next * next));
  }
  seen << (maxError < 1e-3 ? " computes" : " wrong values");
  return seen.str();
}

/// Caps the address space at what the process uses plus margin; returns the
/// limit to restore.
rlimit capAddressSpace(rlim_t margin)
{
  rlimit original{};
  getrlimit(RLIMIT_AS, &original);
  rlimit capped{vmSize() + margin, original.rlim_max};
  if (setrlimit(RLIMIT_AS, &capped) != 0)
    throw std::runtime_error("setrlimit failed");
  return original;
}

/// What work returns, run in a forked child (with " threw: " and the message
/// added when it throws). Fails the test when the child does not exit normally
/// within the timeout.
std::string inChild(const std::function<std::string()>& work, std::chrono::seconds timeout)
{
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == -1) {
    ADD_FAILURE() << "fork failed";
    return "";
  }
  if (pid == 0) {
    close(fds[0]);
    std::string seen;
    try {
      seen = work();
    } catch (const std::exception& e) {
      seen += std::string(" threw: ") + e.what();
    }
    size_t done = 0;
    while (done < seen.size()) {
      ssize_t n = write(fds[1], seen.data() + done, seen.size() - done);
      if (n <= 0)
        std::_Exit(3);
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
    // exit, not _exit: SEAL's global memory pool is destroyed on the way out.
    std::exit(0);
  }
  close(fds[1]);
  // Bounded wait: a memory pool left locked spins for ever. The report fits
  // the pipe, so the child never waits for it to be read.
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string seen;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    seen.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_NE(done, 0) << "the child did not finish in time; it saw: " << seen;
  EXPECT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status)
                                 << "; it saw: " << seen;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return seen;
}

/// "bad_alloc" when call throws std::bad_alloc, "saved" when it returns,
/// else the exception's type and message.
std::string outcomeOf(const std::function<void()>& call)
{
  try {
    call();
    return "saved";
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::exception& e) {
    return std::string(typeid(e).name()) + ": " + e.what();
  }
}

/// A save of a SEAL object under test. prepare makes its targets afresh;
/// save runs under the limit; state is what a caller can read of the object
/// (its saved form, a data set's count and storage); written is what the save
/// produced. prepare, state and written run with the limit lifted.
struct SaveCase
{
  std::function<void()> prepare, save;
  std::function<std::string()> state, written;
};

/// Margins in bytes: fine steps where a compressed save (of small buffers)
/// fails, coarser ones up to where every save here succeeds.
std::vector<rlim_t> saveMargins()
{
  std::vector<rlim_t> margins;
  for (rlim_t kib = 128; kib < 2048; kib += 128)
    margins.push_back(kib << 10);
  for (rlim_t mib = 2; mib <= 48; mib += 2)
    margins.push_back(mib << 20);
  return margins;
}

/// For each case and margin, a line "<case>|<margin>|<outcome>|<state>|<written>":
/// the outcome of the save, whether the state is as before the save
/// ("unchanged") and whether what was written is a whole save ("complete").
std::string sweepSealSaves()
{
  // Large blocks come from and go back to the system at once, so that the
  // address space in use is the memory in use before each limit is set.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  SealCkksContext he;
  he.init(requirement(1024, 2, 30, 10, 0));
  // 64 tiles: 6.3 MB saved, also as the one batch of a data set.
  auto tensor = std::make_shared<CTileTensor>(
      encrypted(he, TTShape({1024}), randomTensor({1024 * 64}, 1)));
  // Compressed tiles: 1.5 MB saved.
  PTileTensor plain = encoded(he, TTShape({1024}), randomTensor({1024 * 64}, 2));
  EncryptedBatch batch(he);
  batch.addItem(tensor);
  EncryptedData data(he);
  data.addBatch(batch);

  // Made afresh for each save: a stream assigned anew would keep its capacity.
  std::unique_ptr<std::stringstream> stream, throwing;
  auto storage = std::make_shared<MemoryStorage>();
  std::shared_ptr<EncryptedData> target;
  auto freshStreams = [&] {
    stream = std::make_unique<std::stringstream>();
    throwing = std::make_unique<std::stringstream>();
    throwing->exceptions(std::ios::badbit);
  };
  auto intoStorage = [&] {
    storage = std::make_shared<MemoryStorage>();
    target = std::make_shared<EncryptedData>(he);
    target->attachOutputStorage(storage);
  };
  auto buffers = [&] {
    std::string all;
    for (const auto& [name, bytes] : storage->buffers)
      all += name + ":" + bytes + ";";
    return all;
  };
  auto streamed = [&] { return stream->str(); };
  std::map<std::string, SaveCase> cases{
      {"data set into a stream",
       {freshStreams, [&] { data.save(*stream); },
        [&] { return std::to_string(data.getNumBatches()) + saved(data); }, streamed}},
      {"tile tensor into a stream throwing on badbit",
       {freshStreams, [&] { tensor->save(*throwing); }, [&] { return saved(*tensor); },
        [&] { return throwing->str(); }}},
      {"compressed tile tensor into a stream",
       {freshStreams, [&] { plain.save(*stream); }, [&] { return saved(plain); }, streamed}},
      {"context with keys into a stream",
       {freshStreams, [&] { he.save(*stream); }, [&] { return saved(he); }, streamed}},
      {"secret key into a stream",
       {freshStreams, [&] { he.saveSecretKey(*stream); }, [&] { return savedKey(he); },
        streamed}},
      {"tile tensor into a storage",
       {intoStorage, [&] { storage->save(*tensor, "t"); }, buffers, buffers}},
      {"batch into a data set in a storage",
       {intoStorage, [&] { target->addBatch(batch); },
        [&] { return std::to_string(target->getNumBatches()) + buffers(); },
        [&] { return std::to_string(target->getNumBatches()) + buffers(); }}},
  };
  std::ostringstream report;
  for (auto& [name, c] : cases) {
    c.prepare();
    const std::string unchanged = c.state();
    c.save();
    const std::string complete = c.written();
    for (rlim_t margin : saveMargins()) {
      c.prepare();
      rlimit original = capAddressSpace(margin);
      std::string outcome = outcomeOf(c.save);
      setrlimit(RLIMIT_AS, &original);
      report << name << "|" << margin << "|" << outcome << "|"
             << (c.state() == unchanged ? "unchanged" : "changed") << "|"
             << (c.written() == complete ? "complete" : "incomplete") << "\n";
    }
  }
  return report.str();
}

} // namespace

TEST(MemoryLimitTest, ContextTooLargeForTheAddressSpaceThrowsBadAlloc)
{
  std::string seen = inChild([] { return tryContextUnderLimit(rlim_t(1) << 30); },
                             std::chrono::minutes(5));
  EXPECT_EQ(seen, "std::bad_alloc uninitialised computes");
}

// Saves of SEAL objects into memory streams and storages under an address
// space that cannot hold them: std::bad_alloc (never a stream error), the
// object, the data set's count and the storage as they were; or a whole save.
TEST(MemoryLimitTest, SealSavesOutOfMemoryThrowBadAllocAndChangeNothing)
{
  std::string seen = inChild(sweepSealSaves, std::chrono::minutes(2));
  std::map<std::string, std::vector<std::string>> outcomes;
  std::istringstream lines(seen);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '|'))
      fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << line;
    SCOPED_TRACE(line);
    if (fields[2] == "bad_alloc")
      EXPECT_EQ(fields[3], "unchanged");
    else
      EXPECT_EQ(fields[2] + " " + fields[4], "saved complete");
    outcomes[fields[0]].push_back(fields[2]);
  }
  ASSERT_EQ(outcomes.size(), 7u) << seen;
  // Each sweep reaches both ends: from too little memory to enough.
  for (const auto& [name, seenOutcomes] : outcomes) {
    EXPECT_EQ(seenOutcomes.size(), saveMargins().size()) << name;
    EXPECT_EQ(seenOutcomes.front(), "bad_alloc") << name;
    EXPECT_EQ(seenOutcomes.back(), "saved") << name;
  }
}
