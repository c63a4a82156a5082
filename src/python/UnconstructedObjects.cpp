#include "python/UnconstructedObjects.h"

#include <cstddef>

#include "python/PicklingRefusal.h"

namespace py = pybind11;

namespace quorvane {

const char* const UNCONSTRUCTED_OBJECT_TEXT =
    "This object was made without its constructor (through __new__) and holds no value";

namespace {

// pybind11 allocates the value of an object that holds none, uninitialised,
// when a function takes it by reference or pointer; this allocator refuses.
void* refuseAllocation(std::size_t)
{
  throw py::value_error(UNCONSTRUCTED_OBJECT_TEXT);
}

} // namespace

void refuseUnconstructedObjectsOfTypesSince(const std::unordered_set<PyTypeObject*>& before)
{
  for (PyTypeObject* added : registeredTypes()) {
    if (before.count(added) != 0)
      continue;
    // Constructors make their values with new; pybind11 calls a type's
    // allocator only for such an object.
    for (py::detail::type_info* info : py::detail::all_type_info(added))
      info->operator_new = &refuseAllocation;
  }
}

void refuseUnconstructedInstance(py::handle obj, const std::type_info& type)
{
  py::handle bound = py::detail::get_type_handle(type, false);
  if (!bound || !py::isinstance(obj, bound))
    return;
  // An instance of a bound type, or of a Python subclass of one.
  auto* instance = reinterpret_cast<py::detail::instance*>(obj.ptr());
  for (const py::detail::value_and_holder& part : py::detail::values_and_holders(instance))
    if (part.value_ptr() == nullptr)
      throw py::value_error(UNCONSTRUCTED_OBJECT_TEXT);
}

} // namespace quorvane
