#ifndef QUORVANE_PYTHON_SHAREDARGUMENT_H
#define QUORVANE_PYTHON_SHAREDARGUMENT_H

#include <memory>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/UnconstructedObjects.h"

namespace quorvane {

/// A parameter that takes the shared holder of a bound object, as a
/// std::shared_ptr<T> parameter does (None gives a null pointer), except that an
/// object made without its constructor is refused with the ValueError of every
/// other parameter, not pybind11's RuntimeError "Unable to cast from non-held to
/// held instance".
template <typename T>
class SharedArgument
{
public:
  SharedArgument() = default;
  explicit SharedArgument(std::shared_ptr<T> held) : held(std::move(held)) {}

  /// The holder taken from Python.
  std::shared_ptr<T> take() && { return std::move(held); }

private:
  std::shared_ptr<T> held;
};

namespace shared_argument_detail {

template <typename P>
struct IsSharedPointer : std::false_type
{};

template <typename U>
struct IsSharedPointer<std::shared_ptr<U>> : std::true_type
{};

} // namespace shared_argument_detail

/// Whether a parameter of type P takes a shared holder.
template <typename P>
constexpr bool isSharedPointerParameter()
{
  return shared_argument_detail::IsSharedPointer<
      std::remove_cv_t<std::remove_reference_t<P>>>::value;
}

/// The type through which a binding takes a parameter of type P: a
/// SharedArgument for a shared pointer, P itself otherwise.
template <typename P, bool = isSharedPointerParameter<P>()>
struct BoundParameter
{
  using type = P;
  static P&& passOn(P&& value) { return std::forward<P>(value); }
};

template <typename P>
struct BoundParameter<P, true>
{
  using Element = typename std::remove_cv_t<std::remove_reference_t<P>>::element_type;
  using type = SharedArgument<Element>;
  static std::shared_ptr<Element> passOn(type&& value) { return std::move(value).take(); }
};

template <typename P>
using BoundParameterType = typename BoundParameter<P>::type;

/// A parameter taken through BoundParameterType<P>, as the function that
/// takes P receives it.
template <typename P>
decltype(auto) passOnParameter(BoundParameterType<P>& value)
{
  return BoundParameter<P>::passOn(std::forward<BoundParameterType<P>>(value));
}

} // namespace quorvane

namespace pybind11 {
namespace detail {

template <typename T>
class type_caster<quorvane::SharedArgument<T>>
{
  using HolderCaster = make_caster<std::shared_ptr<T>>;

public:
  PYBIND11_TYPE_CASTER(quorvane::SharedArgument<T>, HolderCaster::name);

  bool load(handle src, bool convert)
  {
    quorvane::refuseUnconstructedInstance(src, typeid(T));
    HolderCaster holder;
    if (!holder.load(src, convert))
      return false;
    value = quorvane::SharedArgument<T>(static_cast<std::shared_ptr<T>&>(holder));
    return true;
  }
};

} // namespace detail
} // namespace pybind11

#endif
