/*
 * Turns what a save writes into a memory stream into a Python bytes object, copying the data once
 * from the stream buffer straight into the storage of the bytes object.
 */
#include "python/SavedBytes.h"

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace quorvane {

std::stringstream makeSaveStream()
{
  std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
  // Only badbit throws; failbit stays a flag, which writtenBytes checks itself before reading
  // anything back.
  stream.exceptions(std::ios::badbit);
  return stream;
}

py::bytes writtenBytes(std::stringstream& stream, const std::string& what)
{
  std::streambuf& written = *stream.rdbuf();
  // The size is the read position after seeking to the end: 10 bytes written give 10. A failed
  // stream, or a seek that fails and returns -1, is refused, and then the read position is put
  // back at 0 for the copy.
  const std::streamoff size =
      stream.fail() ? -1 : std::streamoff(written.pubseekoff(0, std::ios::end, std::ios::in));
  if (size < 0 || written.pubseekpos(0, std::ios::in) != std::streampos(0))
    throw std::runtime_error("Writing " + what + " failed");
  // Made through the C API: pybind11's bytes would raise RuntimeError when the
  // allocation fails, the C API raises MemoryError.
  PyObject* data = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (data == nullptr)
    throw py::error_already_set();
  py::bytes result = py::reinterpret_steal<py::bytes>(data);
  // A short copy means the stream lost data; the half-filled bytes object is released when result
  // goes out of scope during the throw.
  if (written.sgetn(PyBytes_AS_STRING(data), size) != size)
    throw std::runtime_error("Writing " + what + " failed");
  return result;
}

py::bytes savedBytes(const std::function<void(std::ostream&)>& save)
{
  std::stringstream stream = makeSaveStream();
  save(stream);
  return writtenBytes(stream, "the buffer");
}

} // namespace quorvane
