#ifndef QUORVANE_HEBASE_SEAL_SEALOBJECTSAVER_H
#define QUORVANE_HEBASE_SEAL_SEALOBJECTSAVER_H

#include <functional>
#include <iosfwd>

#include <seal/serialization.h>

namespace quorvane {

/// Saves SEAL objects into a stream so that running out of memory throws
/// std::bad_alloc.
///
/// SEAL's serialization sets the stream's exception mask while it writes and
/// restores the caller's mask when it is done; when a write fails, restoring a
/// mask that holds badbit replaces the write's exception (std::bad_alloc from a
/// memory stream that cannot grow) with std::ios_base::failure. Here SEAL
/// writes through a stream of its own, with a clear mask, that forwards every
/// byte to the caller's stream buffer, and an exception thrown by that buffer
/// is thrown again once SEAL returns, the caller's stream then being bad as
/// after any failed write. SEAL's report of a Zstandard compressor that could
/// not allocate its memory (std::logic_error "Zstandard compression failed
/// with error code ...") becomes std::bad_alloc too. Other failures come out
/// as they did when SEAL wrote to the caller's stream directly.
class SealObjectSaver
{
public:
  /// Saves object (a SEAL object with save(std::ostream&, compr_mode_type))
  /// into out; returns the bytes SEAL reports written.
  template <typename T>
  static std::streamoff save(std::ostream& out, const T& object, seal::compr_mode_type mode)
  {
    return saveWith(out, [&](std::ostream& stream) { return object.save(stream, mode); });
  }

  /// Runs save on a stream that writes into out, as described above; returns
  /// what save returns.
  static std::streamoff saveWith(std::ostream& out,
                                 const std::function<std::streamoff(std::ostream&)>& save);
};

} // namespace quorvane

#endif
