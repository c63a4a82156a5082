/*
 * Ties a read or write stream to the storage that opened it and hands it back once, through close,
 * discard or the destructor. Every path that hands it back leaves mode CLOSED, so later calls
 * return early. The destructor compares std::uncaught_exceptions() with the count taken at opening
 * to tell a normal scope exit from unwinding.
 */
#include "hebase/Buffer.h"

#include <exception>
#include <iostream>

#include "hebase/Storage.h"
#include "hebase/utils/Assert.h"

namespace quorvane {

Buffer::Buffer(Storage& owner, const std::string& name, std::shared_ptr<std::istream> inStream)
    : owner(&owner), name(name), inStream(std::move(inStream)), mode(OPEN_IN),
      uncaughtAtOpen(std::uncaught_exceptions())
{
  QV_ASSERT(this->inStream != nullptr);
}

Buffer::Buffer(Storage& owner, const std::string& name, std::shared_ptr<std::ostream> outStream)
    : owner(&owner), name(name), outStream(std::move(outStream)), mode(OPEN_OUT),
      uncaughtAtOpen(std::uncaught_exceptions())
{
  QV_ASSERT(this->outStream != nullptr);
}

Buffer::Buffer(Buffer&& other) noexcept
    : owner(other.owner), name(std::move(other.name)), outStream(std::move(other.outStream)),
      inStream(std::move(other.inStream)), mode(other.mode),
      uncaughtAtOpen(std::uncaught_exceptions())
{
  // Marking the source closed keeps its destructor from handing the same buffer back a second
  // time.
  other.mode = CLOSED;
}

Buffer::~Buffer()
{
  if (mode == CLOSED)
    return;
  // An exception leaving the buffer's scope: what was written is incomplete.
  if (std::uncaught_exceptions() > uncaughtAtOpen) {
    discard();
    return;
  }
  try {
    close();
  } catch (const std::exception& e) {
    std::cerr << "Error: failed to close buffer " << name << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error: failed to close buffer " << name << std::endl;
  }
}

std::istream& Buffer::in()
{
  QV_ASSERT(mode == OPEN_IN);
  return *inStream;
}

std::ostream& Buffer::out()
{
  QV_ASSERT(mode == OPEN_OUT);
  return *outStream;
}

void Buffer::close()
{
  if (mode == CLOSED)
    return;
  // The storage sees the buffer once, even when completing it fails.
  struct MarkClosed
  {
    Mode& mode;
    // CLOSED is set even when closeBuffer throws, so the exception propagates while the destructor
    // later finds the buffer closed and does nothing.
    ~MarkClosed() { mode = CLOSED; }
  } markClosed{mode};
  owner->closeBuffer(*this);
}

void Buffer::discard() noexcept
{
  if (mode == CLOSED)
    return;
  try {
    owner->discardBuffer(*this);
  } catch (const std::exception& e) {
    std::cerr << "Warning: failed to release buffer " << name << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Warning: failed to release buffer " << name << std::endl;
  }
  // This is set after the attempt whatever its outcome, so a failed release is never retried by
  // the destructor.
  mode = CLOSED;
}

} // namespace quorvane
