#include "python/PythonBackedStorage.h"

#include <memory>
#include <sstream>
#include <stdexcept>

#include "hebase/utils/RephrasableError.h"
#include "python/SavedBytes.h"

namespace py = pybind11;

namespace quorvane {

namespace {

// A read handler's answer that is not bytes: Python's TypeError, which a data
// set adding the batch it reads names the batch in.
class NotBytesError : public py::type_error, public RephrasableError
{
public:
  using py::type_error::type_error;

  [[noreturn]] void rethrowWithMessage(const std::string& message) const override
  {
    throw NotBytesError(message);
  }
};

py::object takeMethod(const py::object& handler, const char* name)
{
  py::object method = handler.attr(name);
  if (!PyCallable_Check(method.ptr()))
    throw std::invalid_argument(std::string("Handler object doesn't have method ") + name);
  return method;
}

// Takes a new reference from the C API; a null one raises the pending Python
// error (MemoryError when an allocation failed).
py::object checked(PyObject* object)
{
  if (object == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// Calls a handler method with the buffer name and, when given, the data. Made
// through the C API, whose allocation failures raise MemoryError.
py::object callHandler(const py::object& method, const std::string& name,
                       const py::object& data = py::object())
{
  py::object pyName = checked(PyUnicode_FromStringAndSize(
      name.data(), static_cast<Py_ssize_t>(name.size())));
  PyObject* args[] = {pyName.ptr(), data.ptr()};
  return checked(PyObject_Vectorcall(method.ptr(), args, data ? 2 : 1, nullptr));
}

} // namespace

PythonBackedStorage::PythonBackedStorage(py::object handler)
    : getBufferForRead(takeMethod(handler, "get_buffer_for_read")),
      onBufferWriteOpen(takeMethod(handler, "on_buffer_write_open")),
      onBufferWriteClose(takeMethod(handler, "on_buffer_write_close"))
{
}

// The owners of a storage release it from Python, with the GIL held.
PythonBackedStorage::~PythonBackedStorage() {}

Buffer PythonBackedStorage::openBufferForRead(const std::string& name)
{
  py::object result = callHandler(getBufferForRead, name);
  if (!PyBytes_Check(result.ptr()))
    throw NotBytesError("Object of type '" +
                         std::string(Py_TYPE(result.ptr())->tp_name) +
                         "' is not an instance of 'bytes'");
  auto stream = std::make_shared<std::istringstream>(
      std::string(PyBytes_AS_STRING(result.ptr()),
                  static_cast<size_t>(PyBytes_GET_SIZE(result.ptr()))));
  return Buffer(*this, name, std::shared_ptr<std::istream>(stream));
}

Buffer PythonBackedStorage::openBufferForWrite(const std::string& name)
{
  callHandler(onBufferWriteOpen, name);
  // Read back once, at close. A write that cannot allocate throws its
  // std::bad_alloc instead of leaving the stream failed.
  auto stream = std::make_shared<std::stringstream>(makeSaveStream());
  return Buffer(*this, name, std::shared_ptr<std::ostream>(stream));
}

void PythonBackedStorage::closeBuffer(Buffer& buffer)
{
  if (buffer.getMode() != Buffer::OPEN_OUT)
    return;
  auto& stream = dynamic_cast<std::stringstream&>(buffer.out());
  // Everything written, read back from its start straight into a bytes object.
  py::object data = writtenBytes(stream, "buffer " + buffer.getName());
  callHandler(onBufferWriteClose, buffer.getName(), data);
}

void PythonBackedStorage::discardBuffer(Buffer&) {}

} // namespace quorvane
