/*
 * Refuses any DeviceType other than its two members, naming the argument in the error.
 */
#include "hebase/DeviceType.h"

#include "hebase/utils/EnumCheck.h"

namespace quorvane {

void checkMember(DeviceType value, const char* argument)
{
  checkEnumMember(argument, value, "DeviceType",
                  {{"DEVICE_CPU", DEVICE_CPU}, {"DEVICE_GPU", DEVICE_GPU}});
}

} // namespace quorvane
