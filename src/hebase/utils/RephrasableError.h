#ifndef QUORVANE_HEBASE_UTILS_REPHRASABLEERROR_H
#define QUORVANE_HEBASE_UTILS_REPHRASABLEERROR_H

#include <string>

namespace quorvane {

/// A second base of an error class that code catching it cannot name (a
/// binding's error, caught by the library): the error can be thrown again, of
/// its own class, with another message, such as its own with a prefix.
class RephrasableError
{
public:
  virtual ~RephrasableError();

  /// Throws a new error of this one's class with the message.
  [[noreturn]] virtual void rethrowWithMessage(const std::string& message) const = 0;
};

} // namespace quorvane

#endif
