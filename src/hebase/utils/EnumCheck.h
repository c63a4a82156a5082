#ifndef QUORVANE_HEBASE_UTILS_ENUMCHECK_H
#define QUORVANE_HEBASE_UTILS_ENUMCHECK_H

#include <cstdint>
#include <initializer_list>

namespace quorvane {

/// A member of an enumeration: its name and value.
struct EnumMember
{
  const char* name;
  int64_t value;
};

/// Refuses a value that is none of an enumeration's members, such as an
/// integer cast to the enumeration, with std::invalid_argument "<argument> is
/// <value>, not a member of <enumeration>: A (0), B (1) or C (2)".
void checkEnumMember(const char* argument, int64_t value, const char* enumeration,
                     std::initializer_list<EnumMember> members);

} // namespace quorvane

#endif
