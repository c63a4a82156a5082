// Saves of SEAL objects into a stream whose buffer fails part-way: running out
// of memory there comes out as std::bad_alloc whatever the stream's exception
// mask; other failures as when SEAL wrote to the stream itself.

#include <gtest/gtest.h>

#include <ios>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/seal/SealCkksContext.h"

using namespace quorvane;
using namespace qvtest;

namespace {

/// Keeps what is written up to a capacity; a write past it throws
/// std::bad_alloc (as a memory stream that cannot grow), throws another
/// exception, or is refused (as a full disk).
class FailingBuffer : public std::streambuf
{
public:
  enum Failure
  {
    OUT_OF_MEMORY,
    OTHER_EXCEPTION,
    REFUSED
  };

  FailingBuffer(size_t capacity, Failure failure) : capacity(capacity), failure(failure) {}

  std::string written;

protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override
  {
    if (written.size() + static_cast<size_t>(count) > capacity) {
      if (failure == OUT_OF_MEMORY)
        throw std::bad_alloc();
      if (failure == OTHER_EXCEPTION)
        throw std::domain_error("the buffer's own failure");
      return 0;
    }
    written.append(data, static_cast<size_t>(count));
    return count;
  }

  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode) override
  {
    if (offset != 0 || dir != std::ios::cur)
      return pos_type(off_type(-1));
    return pos_type(off_type(written.size()));
  }

private:
  size_t capacity;
  Failure failure;
};

/// The exception's type (std::bad_alloc, std::ios_base::failure, other
/// std::runtime_error or std::logic_error) and message.
std::string thrownBy(const std::function<void()>& f)
{
  try {
    f();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::ios_base::failure& e) {
    return std::string("ios_base::failure: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::logic_error& e) {
    return std::string("logic_error: ") + e.what();
  }
  return "nothing";
}

} // namespace

TEST(SealObjectSaver, FailedWritesOfATile)
{
  SealCkksContext he;
  he.init(requirement(1024, 2, 30, 10, 0));
  CTile tile = encrypted(he, std::vector<double>(1024, 0.5));
  const std::string whole = saved(tile);
  struct Case
  {
    std::string name;
    FailingBuffer::Failure failure;
    std::ios::iostate mask;
    std::string thrown;
  };
  const std::ios::iostate bad = std::ios::badbit, badFail = std::ios::badbit | std::ios::failbit;
  const std::string ioFailure = "ios_base::failure: basic_ios::clear: iostream error";
  std::vector<Case> cases{
      {"out of memory, clear mask", FailingBuffer::OUT_OF_MEMORY, std::ios::goodbit, "bad_alloc"},
      {"out of memory, badbit", FailingBuffer::OUT_OF_MEMORY, bad, "bad_alloc"},
      {"out of memory, badbit and failbit", FailingBuffer::OUT_OF_MEMORY, badFail, "bad_alloc"},
      {"other exception, badbit", FailingBuffer::OTHER_EXCEPTION, bad,
       "logic_error: the buffer's own failure"},
      {"refused, clear mask", FailingBuffer::REFUSED, std::ios::goodbit,
       "runtime_error: I/O error"},
      {"refused, badbit", FailingBuffer::REFUSED, bad, ioFailure},
      {"refused, badbit and failbit", FailingBuffer::REFUSED, badFail, ioFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the headers, not for the ciphertext's data.
    FailingBuffer buffer(1000, c.failure);
    std::ostream out(&buffer);
    out.exceptions(c.mask);
    EXPECT_EQ(thrownBy([&] { tile.save(out); }), c.thrown);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(out.exceptions(), c.mask);
    EXPECT_EQ(buffer.written, whole.substr(0, buffer.written.size()));
  }
  // With room for all of it, the same bytes as any stream gets.
  for (std::ios::iostate mask : {std::ios::goodbit, bad, badFail}) {
    FailingBuffer buffer(whole.size(), FailingBuffer::OUT_OF_MEMORY);
    std::ostream out(&buffer);
    out.exceptions(mask);
    EXPECT_EQ(tile.save(out), static_cast<int64_t>(whole.size()));
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.written, whole);
  }
}
