#ifndef QUORVANE_HEBASE_DEVICETYPE_H
#define QUORVANE_HEBASE_DEVICETYPE_H

namespace quorvane {

/// Device on which tiles are computed.
enum DeviceType
{
  DEVICE_CPU = 0,
  DEVICE_GPU = 1
};

/// Refuses a value outside the members with std::invalid_argument naming the
/// argument and the members (checkEnumMember).
void checkMember(DeviceType value, const char* argument);

} // namespace quorvane

#endif
