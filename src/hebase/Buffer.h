#ifndef QUORVANE_HEBASE_BUFFER_H
#define QUORVANE_HEBASE_BUFFER_H

#include <iosfwd>
#include <memory>
#include <string>

namespace quorvane {

class Storage;

/// One open buffer of a storage: the stream to read or write, and the duty to
/// hand the buffer back to its storage exactly once. A buffer still open when
/// its scope ends is closed as close() does; one still open when an exception
/// unwinds its scope is discarded instead (Storage::discardBuffer: the file
/// and Python storages drop what a failed write left). Close a write
/// explicitly to see its failures: the destructor cannot throw, and reports a
/// failed close on stderr. A buffer refers to its storage without owning it:
/// close or destroy it before its storage, which it hands the buffer back to
/// (a buffer outliving its storage reads freed memory).
class Buffer
{
public:
  enum Mode
  {
    CLOSED = 0,
    OPEN_IN = 1,
    OPEN_OUT = 2
  };

  /// A buffer open for reading from the given stream.
  Buffer(Storage& owner, const std::string& name, std::shared_ptr<std::istream> inStream);

  /// A buffer open for writing into the given stream.
  Buffer(Storage& owner, const std::string& name, std::shared_ptr<std::ostream> outStream);

  /// Takes over an open buffer; the source ends closed. The new buffer's
  /// scope is the one it is moved into.
  Buffer(Buffer&& other) noexcept;

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer& operator=(Buffer&&) = delete;

  /// Closes the buffer if it is still open, or discards it while an
  /// exception unwinds the scope it was opened (or moved) in; never throws.
  ~Buffer();

  /// The input stream; asserts the buffer is open for reading.
  std::istream& in();

  /// The output stream; asserts the buffer is open for writing.
  std::ostream& out();

  /// Hands the buffer back to its storage once; a failure to complete the
  /// write is thrown. Later calls do nothing.
  void close();

  /// Hands the buffer back to its storage once as abandoned
  /// (Storage::discardBuffer: the file and Python storages drop what was
  /// written); a failure is reported on stderr, never thrown. Later calls, and
  /// close(), do nothing.
  void discard() noexcept;

  const std::string& getName() const { return name; }
  Mode getMode() const { return mode; }
  bool isOpen() const { return mode != CLOSED; }

private:
  Storage* owner;
  std::string name;
  std::shared_ptr<std::ostream> outStream;
  std::shared_ptr<std::istream> inStream;
  Mode mode;
  /// std::uncaught_exceptions() when the buffer was opened or moved.
  int uncaughtAtOpen;
};

} // namespace quorvane

#endif
