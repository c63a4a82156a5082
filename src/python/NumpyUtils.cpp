#include "python/NumpyUtils.h"

#include <complex>
#include <cstdint>
#include <limits>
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

[[noreturn]] void refuseInt32(const std::string& name, const std::string& value)
{
  throw std::invalid_argument("Value " + value + " of " + name +
                              " is outside the range of 32-bit signed integers");
}

/// Whether a cast to int32, which truncates toward zero, keeps the value's integer part.
bool fitsInt32(double value)
{
  return value > static_cast<double>(MIN_INT32) - 1.0 &&
         value < static_cast<double>(MAX_INT32) + 1.0;
}

void checkFloatsFitInt32(const py::handle& arr, const std::string& name)
{
  auto values = NumpyArray<double>::ensure(arr);
  if (!values)
    throw py::error_already_set();
  for (py::ssize_t i = 0; i < values.size(); ++i)
    if (!fitsInt32(values.data()[i]))
      refuseInt32(name, py::str(py::float_(values.data()[i])).cast<std::string>());
}

/// Refuses the values of the array numpy made of the object given that the
/// cast to int32 would change beyond truncating a fraction.
void checkFitsInt32(const py::object& given, const std::string& name)
{
  py::array arr = py::array::ensure(given);
  if (!arr)
    throw py::error_already_set();
  switch (arr.dtype().kind()) {
  case 'i': {
    auto values = NumpyArray<int64_t>::ensure(arr);
    if (!values)
      throw py::error_already_set();
    for (py::ssize_t i = 0; i < values.size(); ++i)
      if (values.data()[i] < MIN_INT32 || values.data()[i] > MAX_INT32)
        refuseInt32(name, std::to_string(values.data()[i]));
    break;
  }
  case 'u': {
    auto values = NumpyArray<uint64_t>::ensure(arr);
    if (!values)
      throw py::error_already_set();
    for (py::ssize_t i = 0; i < values.size(); ++i)
      if (values.data()[i] > static_cast<uint64_t>(MAX_INT32))
        refuseInt32(name, std::to_string(values.data()[i]));
    break;
  }
  case 'f':
    checkFloatsFitInt32(arr, name);
    break;
  case 'c':
    checkFloatsFitInt32(arr.attr("real"), name);
    break;
  case 'O':
    // Python numbers, integers too large for numpy's integer types among them.
    for (py::handle item : arr.attr("ravel")()) {
      if (PyFloat_Check(item.ptr())) {
        if (!fitsInt32(PyFloat_AS_DOUBLE(item.ptr())))
          refuseInt32(name, py::str(item).cast<std::string>());
      } else if (PyIndex_Check(item.ptr())) {
        auto value = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr()));
        if (!value)
          throw py::error_already_set();
        if (value < py::int_(MIN_INT32) || value > py::int_(MAX_INT32))
          refuseInt32(name, py::str(value).cast<std::string>());
      }
    }
    break;
  default:
    break;
  }
}

} // namespace

std::vector<int> NumpyUtils::toInt32Vector(const Int32ArrayArgument& arr, const std::string& name)
{
  // An int32 array is taken as it is.
  if (!arr.given.is(arr.values))
    checkFitsInt32(arr.given, name);
  return toVector(arr.values);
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
