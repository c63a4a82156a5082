// Buffers of a Python-backed storage that are left open: the embedded
// interpreter runs a handler that records its calls.

#include <gtest/gtest.h>

#include <pybind11/embed.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "hebase/Buffer.h"
#include "python/PythonBackedStorage.h"

namespace py = pybind11;
using namespace quorvane;

namespace {

// A handler whose calls are recorded as text; on_buffer_write_close raises
// ValueError for the name in refuse.
py::object recordingHandler()
{
  py::dict scope;
  py::exec(R"(
class Recording:
    def __init__(self):
        self.calls = []
        self.refuse = None

    def get_buffer_for_read(self, name):
        self.calls.append("read " + name)
        return b"stored"

    def on_buffer_write_open(self, name):
        self.calls.append("open " + name)

    def on_buffer_write_close(self, name, data):
        if name == self.refuse:
            raise ValueError("refused " + name)
        self.calls.append("close " + name + " " + repr(data))
)",
           scope);
  return scope["Recording"]();
}

std::string calls(const py::object& handler)
{
  return py::str(py::str(" | ").attr("join")(handler.attr("calls")));
}

} // namespace

TEST(PythonBackedStorageBuffers, LeftOpenCompleteOnScopeExitAndAreDroppedWhileUnwinding)
{
  struct Case
  {
    std::string name;
    std::function<void(PythonBackedStorage&)> run;
    std::string calls;
  };
  std::vector<Case> cases{
      {"scope ends", [](PythonBackedStorage& s) {
         Buffer b = s.openBufferForWrite("data");
         b.out() << "payload";
       }, "open data | close data b'payload'"},
      {"moved, scope ends", [](PythonBackedStorage& s) {
         Buffer b = s.openBufferForWrite("data");
         Buffer moved(std::move(b));
         moved.out() << "payload";
       }, "open data | close data b'payload'"},
      {"exception leaves the scope", [](PythonBackedStorage& s) {
         try {
           Buffer b = s.openBufferForWrite("data");
           b.out() << "payload";
           throw std::runtime_error("write failed");
         } catch (const std::runtime_error&) {
         }
       }, "open data"},
      {"discarded explicitly", [](PythonBackedStorage& s) {
         Buffer b = s.openBufferForWrite("data");
         b.out() << "payload";
         b.discard();
       }, "open data"},
      {"read, scope ends", [](PythonBackedStorage& s) {
         Buffer b = s.openBufferForRead("data");
       }, "read data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    py::object handler = recordingHandler();
    PythonBackedStorage storage(handler);
    c.run(storage);
    EXPECT_EQ(calls(handler), c.calls);
  }
}

// The handler's error cannot leave the destructor: it is reported on stderr
// and no Python error is left pending.
TEST(PythonBackedStorageBuffers, HandlerErrorOnDestructionIsReportedOnStderr)
{
  py::object handler = recordingHandler();
  handler.attr("refuse") = "data";
  PythonBackedStorage storage(handler);
  testing::internal::CaptureStderr();
  {
    Buffer b = storage.openBufferForWrite("data");
    b.out() << "payload";
  }
  std::string printed = testing::internal::GetCapturedStderr();
  // The error's text, then the Python traceback that pybind11 adds.
  EXPECT_EQ(printed.rfind("Error: failed to close buffer data: ValueError: refused data\n", 0), 0u)
      << printed;
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  EXPECT_EQ(calls(handler), "open data");
}
