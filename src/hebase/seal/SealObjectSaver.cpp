#include "hebase/seal/SealObjectSaver.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ios>
#include <new>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include <seal/util/config.h>

#ifdef SEAL_USE_ZSTD
#include <zstd_errors.h>
#endif

namespace quorvane {

namespace {

// Writes into another stream buffer and keeps the first exception it throws,
// which a stream would only record as badbit. Nothing is written after it.
class ForwardingBuffer : public std::streambuf
{
public:
  explicit ForwardingBuffer(std::streambuf& target) : target(target) {}

  std::exception_ptr thrown;

protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override
  {
    if (thrown)
      return 0;
    try {
      return target.sputn(data, count);
    } catch (...) {
      thrown = std::current_exception();
      return 0;
    }
  }

  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    char_type ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which) override
  {
    return target.pubseekoff(offset, dir, which);
  }

  pos_type seekpos(pos_type pos, std::ios::openmode which) override
  {
    return target.pubseekpos(pos, which);
  }

  int sync() override { return target.pubsync(); }

private:
  std::streambuf& target;
};

// SEAL reports a Zstandard compressor that could not allocate its memory as
// std::logic_error "Zstandard compression failed with error code <code> ...",
// the code being Zstandard's memory allocation error, negated (of which the
// message may show the low 32 bits only).
bool isZstdAllocationFailure(const std::logic_error& e)
{
#ifndef SEAL_USE_ZSTD
  (void)e;
  return false;
#else
  // Read in place: memory may be short.
  static const char prefix[] = "Zstandard compression failed with error code ";
  const char* message = e.what();
  if (std::strncmp(message, prefix, sizeof(prefix) - 1) != 0)
    return false;
  const char* digits = message + sizeof(prefix) - 1;
  char* end = nullptr;
  errno = 0;
  unsigned long long code = std::strtoull(digits, &end, 10);
  if (end == digits || errno != 0)
    return false;
  return static_cast<uint32_t>(code) ==
         static_cast<uint32_t>(-static_cast<int32_t>(ZSTD_error_memory_allocation));
#endif
}

// After save failed on stream, which forwards to out: a failed write shows in
// out's state, as when SEAL wrote to out directly. What out's buffer threw
// comes out whatever out's exception mask, as from a write of out; otherwise
// out's mask decides, as when SEAL restored it, and the caller rethrows.
void reportFailedWrite(std::ostream& out, const std::ostream& stream,
                       const ForwardingBuffer& forward)
{
  if (forward.thrown) {
    try {
      out.setstate(std::ios::badbit);
    } catch (const std::ios_base::failure&) {
    }
    std::rethrow_exception(forward.thrown);
  }
  if (!stream.good())
    out.setstate(stream.rdstate());
}

} // namespace

std::streamoff SealObjectSaver::saveWith(std::ostream& out,
                                         const std::function<std::streamoff(std::ostream&)>& save)
{
  // A stream that failed already, or has no buffer, is refused by SEAL itself.
  if (out.rdbuf() == nullptr || !out.good())
    return save(out);
  ForwardingBuffer forward(*out.rdbuf());
  std::ostream stream(&forward);
  try {
    return save(stream);
  } catch (const std::logic_error& e) {
    reportFailedWrite(out, stream, forward);
    if (isZstdAllocationFailure(e))
      throw std::bad_alloc();
    throw;
  } catch (...) {
    reportFailedWrite(out, stream, forward);
    throw;
  }
}

} // namespace quorvane
