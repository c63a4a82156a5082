/*
 * Checks and names the five multi-party roles. checkMember refuses any value outside the enum
 * through checkEnumMember, and multiPartyRoleToString maps each role to a hyphenated upper-case
 * label.
 */
#include "hebase/impl/MultiPartyRole.h"

#include "hebase/utils/EnumCheck.h"

namespace quorvane {

void checkMember(MultiPartyRole value, const char* argument)
{
  checkEnumMember(argument, value, "MultiPartyRole",
                  {{"MP_KEY_OWNER", MP_KEY_OWNER},
                   {"MP_INITIATOR", MP_INITIATOR},
                   {"MP_AGGREGATOR", MP_AGGREGATOR},
                   {"MP_CIPHERTEXT_HOLDER", MP_CIPHERTEXT_HOLDER},
                   {"MP_PLAINTEXT_AGGREGATOR", MP_PLAINTEXT_AGGREGATOR}});
}

std::string multiPartyRoleToString(MultiPartyRole role)
{
  switch (role) {
  case MP_KEY_OWNER:
    return "KEY-OWNER";
  case MP_INITIATOR:
    return "INITIATOR";
  case MP_AGGREGATOR:
    return "AGGREGATOR";
  case MP_CIPHERTEXT_HOLDER:
    return "CIPHERTEXT-HOLDER";
  case MP_PLAINTEXT_AGGREGATOR:
    return "PLAINTEXT-AGGREGATOR";
  }
  // The switch has no default case, so a value cast from an integer outside 0 to 4 falls through
  // to here.
  return "INVALID-ROLE-TYPE";
}

} // namespace quorvane
