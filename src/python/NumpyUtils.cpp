#include "python/NumpyUtils.h"

#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "math/DoubleTensor.h"

namespace py = pybind11;

namespace quorvane {

namespace {

/// The dimensions as ints; refused before any value is copied when one does
/// not fit (it would wrap around).
std::vector<int> shapeOf(const NumpyArray<double>& arr)
{
  constexpr py::ssize_t MAX_DIMENSION = std::numeric_limits<int>::max();
  std::vector<int> shape(arr.ndim());
  for (py::ssize_t d = 0; d < arr.ndim(); ++d) {
    if (arr.shape(d) > MAX_DIMENSION)
      throw std::length_error("Cannot convert a numpy array whose dimension " +
                              std::to_string(d) + " has size " + std::to_string(arr.shape(d)) +
                              ": dimensions are limited to " + std::to_string(MAX_DIMENSION));
    shape[d] = static_cast<int>(arr.shape(d));
  }
  return shape;
}

void fill(DoubleTensor& t, const NumpyArray<double>& arr)
{
  t.init(NumpyUtils::toDoubleVector(arr), false);
}

/// The shape as Python prints it: "(2, 0)".
std::string shapeText(const NumpyArray<double>& arr)
{
  std::string res = "(";
  for (py::ssize_t d = 0; d < arr.ndim(); ++d)
    res += (d > 0 ? ", " : "") + std::to_string(arr.shape(d));
  return res + (arr.ndim() == 1 ? ",)" : ")");
}

/// Refuses, naming the argument, the shapes a tensor cannot take.
void checkTensorArgument(const NumpyArray<double>& arr, const std::string& name)
{
  if (arr.ndim() == 0)
    throw std::invalid_argument(name + " is a zero-dimensional array (a single number or None); "
                                       "expected an array of one or more dimensions");
  if (arr.ndim() == 1)
    return;
  for (py::ssize_t d = 0; d < arr.ndim(); ++d)
    if (arr.shape(d) == 0)
      throw std::invalid_argument(name + " has shape " + shapeText(arr) +
                                  "; an array of two or more dimensions cannot have a "
                                  "dimension of size 0");
}

constexpr int64_t MIN_INT32 = std::numeric_limits<int32_t>::min();
constexpr int64_t MAX_INT32 = std::numeric_limits<int32_t>::max();

std::string outsideInt32(const std::string& name, const std::string& value)
{
  return "Value " + value + " of " + name + " is outside the range of 32-bit signed integers";
}

std::string notNumbers(const std::string& name, const std::string& what)
{
  return "Values of " + name + " must be integers or floating-point numbers; got " + what;
}

bool fitsInt32(int64_t value) { return value >= MIN_INT32 && value <= MAX_INT32; }

bool fitsInt32(uint64_t value) { return value <= static_cast<uint64_t>(MAX_INT32); }

/// Whether a cast to int32, which truncates toward zero, keeps the value's integer part.
bool fitsInt32(double value)
{
  return value > static_cast<double>(MIN_INT32) - 1.0 &&
         value < static_cast<double>(MAX_INT32) + 1.0;
}

std::string valueText(int64_t value) { return std::to_string(value); }

std::string valueText(uint64_t value) { return std::to_string(value); }

std::string valueText(double value) { return py::str(py::float_(value)).cast<std::string>(); }

/// The array as an array of T (itself when it is one), as NumpyArray<T>::ensure
/// makes it, except that a failure (running out of memory) raises its error.
template <typename T>
NumpyArray<T> valuesAs(const py::handle& arr)
{
  const auto& api = py::detail::npy_api::get();
  PyObject* res = api.PyArray_FromAny_(
      arr.ptr(), py::dtype::of<T>().release().ptr(), 0, 0,
      py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | py::array::c_style | py::array::forcecast,
      nullptr);
  if (res == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<NumpyArray<T>>(res);
}

/// The values, read as T (no copy for an array of T), each checked and cast
/// to int32 as numpy casts a value that fits.
template <typename T>
std::vector<int> checkedInt32Values(const py::handle& arr, const std::string& name)
{
  const NumpyArray<T> values = valuesAs<T>(arr);
  const T* data = values.data();
  std::vector<int> res(static_cast<size_t>(values.size()));
  for (size_t i = 0; i < res.size(); ++i) {
    if (!fitsInt32(data[i]))
      throw std::invalid_argument(outsideInt32(name, valueText(data[i])));
    res[i] = static_cast<int>(data[i]);
  }
  return res;
}

/// Whether a Python int fits in an int32, which is then res.
bool int32OfInt(PyObject* integer, int& res)
{
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
  res = static_cast<int>(value);
  return overflow == 0 && fitsInt32(static_cast<int64_t>(value));
}

/// Text that numpy's cast of an object array would parse as a number.
bool isText(const py::handle& item)
{
  return PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) ||
         PyByteArray_Check(item.ptr());
}

/// The refusal of the first element of an object array that is text or a
/// number that does not fit; nothing when there is none. Other elements are
/// left to numpy's cast.
std::optional<std::string> objectRefusal(const py::array& objects, const std::string& name)
{
  for (py::handle item : objects.attr("ravel")()) {
    if (isText(item))
      return notNumbers(name, std::string("an element of type ") + Py_TYPE(item.ptr())->tp_name);
    if (PyFloat_Check(item.ptr())) {
      const double value = PyFloat_AS_DOUBLE(item.ptr());
      if (!fitsInt32(value))
        return outsideInt32(name, valueText(value));
    } else if (PyIndex_Check(item.ptr())) {
      auto value = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
      if (!value)
        throw py::error_already_set();
      int unused = 0;
      if (!int32OfInt(value.ptr(), unused))
        return outsideInt32(name, py::str(value).cast<std::string>());
    }
  }
  return std::nullopt;
}

/// Whether the object is a list or tuple of Python integers alone (no bools),
/// the common argument, which is read without numpy.
bool isSequenceOfInts(const py::handle& src)
{
  PyObject* object = src.ptr();
  if (!PyList_CheckExact(object) && !PyTuple_CheckExact(object))
    return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(object);
  PyObject** items = PySequence_Fast_ITEMS(object);
  for (Py_ssize_t i = 0; i < count; ++i)
    if (!PyLong_CheckExact(items[i]))
      return false;
  return true;
}

/// The values of a list or tuple of Python integers, each checked.
std::vector<int> int32ValuesOfInts(const py::handle& src, const std::string& name)
{
  PyObject* object = src.ptr();
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(object);
  PyObject** items = PySequence_Fast_ITEMS(object);
  std::vector<int> res(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i)
    if (!int32OfInt(items[i], res[static_cast<size_t>(i)]))
      throw std::invalid_argument(outsideInt32(name, py::str(items[i]).cast<std::string>()));
  return res;
}

} // namespace

bool NumpyUtils::loadInt32Argument(Int32ArrayArgument& arr, py::handle src, bool convert)
{
  // Without conversion only an int32 array is taken, as by NumpyArray<int>.
  if (!convert && !NumpyArray<int>::check_(src))
    return false;
  if (isSequenceOfInts(src)) {
    arr.given = py::reinterpret_borrow<py::object>(src);
    return true;
  }
  // The one conversion of a list or another sequence (ensure clears its error).
  py::array given = py::array::ensure(src);
  if (!given)
    return false;
  py::object cast;
  if (given.dtype().kind() == 'O') {
    cast = NumpyArray<int>::ensure(given);
    // Elements the cast cannot take (None, say) leave the argument to the
    // other overloads, unless an element is refused by name.
    if (!cast && !objectRefusal(given, ""))
      return false;
  }
  arr.given = std::move(given);
  arr.castObjects = std::move(cast);
  return true;
}

std::vector<int> NumpyUtils::toInt32Vector(const Int32ArrayArgument& arr, const std::string& name)
{
  if (!py::isinstance<py::array>(arr.given))
    return int32ValuesOfInts(arr.given, name);
  const auto given = py::reinterpret_borrow<py::array>(arr.given);
  const py::ssize_t itemSize = given.itemsize();
  switch (given.dtype().kind()) {
  case 'i':
    // Up to 32 bits every value fits.
    return itemSize <= 4 ? toVector(valuesAs<int>(given)) : checkedInt32Values<int64_t>(given, name);
  case 'u':
    return itemSize <= 2 ? toVector(valuesAs<int>(given))
                         : checkedInt32Values<uint64_t>(given, name);
  case 'f':
    return checkedInt32Values<double>(given, name);
  case 'c':
    // Checked by the real parts; the cast drops the imaginary parts, with numpy's warning.
    checkedInt32Values<double>(given.attr("real"), name);
    return toVector(valuesAs<int>(given));
  case 'b':
    return toVector(valuesAs<int>(given));
  case 'O':
    if (std::optional<std::string> refusal = objectRefusal(given, name))
      throw std::invalid_argument(*refusal);
    return toVector(py::reinterpret_borrow<NumpyArray<int>>(arr.castObjects));
  default:
    // Times, records, text: numpy's cast would wrap, reinterpret or parse them.
    throw std::invalid_argument(
        notNumbers(name, "an array of dtype " + py::str(given.dtype()).cast<std::string>()));
  }
}

template <typename T>
std::vector<T> NumpyUtils::toVector(const NumpyArray<T>& arr)
{
  const py::ssize_t count = arr.size();
  if (count == 0)
    return {};
  const T* data = arr.data();
  return std::vector<T>(data, data + count);
}

template <typename T>
py::array_t<T> NumpyUtils::fromVector(const std::vector<T>& v)
{
  // The stride is given so that it does not depend on the element size that
  // the binding layer reads back from numpy.
  return py::array_t<T>({static_cast<py::ssize_t>(v.size())},
                        {static_cast<py::ssize_t>(sizeof(T))}, v.data());
}

template std::vector<int> NumpyUtils::toVector(const NumpyArray<int>&);
template std::vector<double> NumpyUtils::toVector(const NumpyArray<double>&);
template std::vector<std::complex<double>> NumpyUtils::toVector(
    const NumpyArray<std::complex<double>>&);
template py::array_t<int> NumpyUtils::fromVector(const std::vector<int>&);
template py::array_t<double> NumpyUtils::fromVector(const std::vector<double>&);
template py::array_t<std::complex<double>> NumpyUtils::fromVector(
    const std::vector<std::complex<double>>&);
template py::array_t<uint64_t> NumpyUtils::fromVector(const std::vector<uint64_t>&);

std::vector<double> NumpyUtils::toDoubleVector(const NumpyArray<double>& arr)
{
  return toVector(arr);
}

DoubleTensor NumpyUtils::toDoubleTensor(const NumpyArray<double>& arr)
{
  DoubleTensor t(shapeOf(arr));
  fill(t, arr);
  return t;
}

std::shared_ptr<DoubleTensor> NumpyUtils::toSharedDoubleTensor(const NumpyArray<double>& arr)
{
  auto t = std::make_shared<DoubleTensor>(shapeOf(arr));
  fill(*t, arr);
  return t;
}

DoubleTensor NumpyUtils::argumentToDoubleTensor(const NumpyArray<double>& arr,
                                                const std::string& name)
{
  checkTensorArgument(arr, name);
  return toDoubleTensor(arr);
}

std::shared_ptr<DoubleTensor> NumpyUtils::argumentToSharedDoubleTensor(
    const NumpyArray<double>& arr, const std::string& name)
{
  checkTensorArgument(arr, name);
  return toSharedDoubleTensor(arr);
}

py::array_t<double> NumpyUtils::fromDoubleVector(const std::vector<double>& v)
{
  return fromVector(v);
}

py::array_t<double> NumpyUtils::fromDoubleTensor(const DoubleTensor& t)
{
  const std::vector<double> vals = t.getVals(false);
  std::vector<py::ssize_t> shape;
  for (int n : t.getShape())
    shape.push_back(n);
  // An empty tensor has no dimensions but also no element, unlike a
  // zero-dimensional array.
  if (shape.empty())
    shape.push_back(0);
  // C-order strides, given explicitly so that they do not depend on the
  // element size that the binding layer reads back from numpy.
  std::vector<py::ssize_t> strides(shape.size(), static_cast<py::ssize_t>(sizeof(double)));
  for (size_t d = shape.size(); d-- > 1;)
    strides[d - 1] = strides[d] * shape[d];
  return py::array_t<double>(shape, strides, vals.data());
}

} // namespace quorvane
