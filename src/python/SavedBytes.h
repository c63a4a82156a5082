#ifndef QUORVANE_PYTHON_SAVEDBYTES_H
#define QUORVANE_PYTHON_SAVEDBYTES_H

#include <pybind11/pybind11.h>

#include <functional>
#include <ostream>
#include <sstream>

namespace quorvane {

/// A memory stream to save into: running out of memory while it grows throws
/// std::bad_alloc (MemoryError) instead of leaving the stream failed.
std::stringstream makeSaveStream();

/// Everything written to stream (made by makeSaveStream), as a bytes object
/// filled straight from the stream. A bytes object that cannot be allocated
/// raises MemoryError; a failed stream std::runtime_error naming what.
pybind11::bytes writtenBytes(std::stringstream& stream, const std::string& what);

/// The bytes that save writes to a memory stream.
pybind11::bytes savedBytes(const std::function<void(std::ostream&)>& save);

} // namespace quorvane

#endif
