#ifndef QUORVANE_PYTHON_NUMPYUTILS_H
#define QUORVANE_PYTHON_NUMPYUTILS_H

#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

namespace quorvane {

class DoubleTensor;

/// Array parameter of the bindings: C-contiguous, converted by numpy when needed.
template <typename T>
using NumpyArray = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

/// An int32 array parameter. It takes what numpy makes an array of, without
/// converting the values yet (an array given is taken as it is, a list or
/// tuple of Python integers alone is read without numpy), except an object
/// array that numpy cannot cast to int32 and that holds no element
/// NumpyUtils::toInt32Vector refuses by name (None, say): the binding then
/// raises its TypeError. toInt32Vector converts the values once.
struct Int32ArrayArgument
{
  /// numpy's array of the object given, or the list or tuple of integers
  /// (objects, not arrays: a default array would allocate one on every call).
  pybind11::object given;
  /// For an object array, its cast to int32 (none when the cast failed).
  pybind11::object castObjects;
};

/// Copies between numpy arrays and vectors or double tensors. Values are
/// always copied, in row-major (C) order.
class NumpyUtils
{
public:
  /// All values of the array (one for a zero-dimensional array). Defined for
  /// int, double and std::complex<double>.
  template <typename T>
  static std::vector<T> toVector(const NumpyArray<T>& arr);
  /// A one-dimensional array of the vector's values. Defined for int, double,
  /// std::complex<double> and uint64_t.
  template <typename T>
  static pybind11::array_t<T> fromVector(const std::vector<T>& v);

  /// All values of the binding argument called name, in row-major order,
  /// fractions truncated toward zero. A value that does not fit a 32-bit
  /// signed integer (an integer outside its range, a floating-point value
  /// whose integer part is outside it, NaN), which numpy's cast would wrap or
  /// make up, is refused with std::invalid_argument naming the argument; so
  /// are values that are no numbers (arrays of dtype kinds other than bool,
  /// integer, floating-point, complex and object, such as times, records and
  /// text, and text among the elements of an object array).
  static std::vector<int> toInt32Vector(const Int32ArrayArgument& arr, const std::string& name);
  /// Loads a binding argument into arr (the type caster's load).
  static bool loadInt32Argument(Int32ArrayArgument& arr, pybind11::handle src, bool convert);

  /// All values of the array (one for a zero-dimensional array).
  static std::vector<double> toDoubleVector(const NumpyArray<double>& arr);
  /// A tensor of the array's shape and values; a dimension above the int
  /// range is refused with std::length_error.
  static DoubleTensor toDoubleTensor(const NumpyArray<double>& arr);
  static std::shared_ptr<DoubleTensor> toSharedDoubleTensor(const NumpyArray<double>& arr);
  /// toDoubleTensor of the binding argument called name. An array that makes
  /// no tensor (no dimension, or a dimension of size 0 beside others) is
  /// refused with std::invalid_argument naming the argument.
  static DoubleTensor argumentToDoubleTensor(const NumpyArray<double>& arr,
                                             const std::string& name);
  static std::shared_ptr<DoubleTensor> argumentToSharedDoubleTensor(
      const NumpyArray<double>& arr, const std::string& name);
  /// A one-dimensional array of the vector's values.
  static pybind11::array_t<double> fromDoubleVector(const std::vector<double>& v);
  /// An array of the tensor's shape and values (shape (0,) for an empty tensor).
  static pybind11::array_t<double> fromDoubleTensor(const DoubleTensor& t);
};

} // namespace quorvane

namespace pybind11 {
namespace detail {

template <>
struct type_caster<quorvane::Int32ArrayArgument>
{
  using ValuesCaster = make_caster<quorvane::NumpyArray<int>>;

public:
  PYBIND11_TYPE_CASTER(quorvane::Int32ArrayArgument, ValuesCaster::name);

  bool load(handle src, bool convert)
  {
    return quorvane::NumpyUtils::loadInt32Argument(value, src, convert);
  }
};

} // namespace detail
} // namespace pybind11

#endif
