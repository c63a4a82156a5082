/*
 * Gives every Printable a string form and a stream inserter, both built on its debugPrint.
 */
#include "hebase/utils/Printable.h"

#include <sstream>

#include "hebase/utils/EnumCheck.h"

namespace quorvane {

void checkMember(Verbosity value, const char* argument)
{
  checkEnumMember(argument, value, "Verbosity",
                  {{"VERBOSITY_NONE", VERBOSITY_NONE},
                   {"VERBOSITY_LOW", VERBOSITY_LOW},
                   {"VERBOSITY_REGULAR", VERBOSITY_REGULAR},
                   {"VERBOSITY_DETAILED", VERBOSITY_DETAILED},
                   {"VERBOSITY_EXTRA_DETAILED", VERBOSITY_EXTRA_DETAILED}});
}

std::string Printable::toString(Verbosity verbosity) const
{
  // An integer cast to Verbosity that names no member is refused here, before debugPrint sees it.
  checkMember(verbosity, "verbosity");
  std::ostringstream out;
  debugPrint("", verbosity, out);
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const Printable& printable)
{
  // The inserter always prints at the regular level, so it needs no check.
  printable.debugPrint("", VERBOSITY_REGULAR, out);
  return out;
}

} // namespace quorvane
