/*
 * Checks that a value is one of an enumeration's listed members and, when it is not, throws an
 * error whose message lists every member with its value.
 */
#include "hebase/utils/EnumCheck.h"

#include <stdexcept>
#include <string>

namespace quorvane {

void checkEnumMember(const char* argument, int64_t value, const char* enumeration,
                     std::initializer_list<EnumMember> members)
{
  for (const EnumMember& member : members)
    if (member.value == value)
      return;
  // With an empty list every value is refused and the message ends in ": ".
  std::string message = std::string(argument) + " is " + std::to_string(value) +
                        ", not a member of " + enumeration + ": ";
  size_t left = members.size();
  for (const EnumMember& member : members) {
    message += std::string(member.name) + " (" + std::to_string(member.value) + ")";
    --left;
    // With three members the separators run 2 → ", ", 1 → " or ", 0 → "", giving "A (0), B (1) or
    // C (2)".
    message += left > 1 ? ", " : left == 1 ? " or " : "";
  }
  throw std::invalid_argument(message);
}

} // namespace quorvane
