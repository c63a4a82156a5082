/*
 * Checks a requested device before the subclass moves the tile.
 */
#include "hebase/Tile.h"

namespace quorvane {

Tile::~Tile() {}

void Tile::toDevice(DeviceType device)
{
  checkMember(device, "device");
  moveToDevice(device);
}

} // namespace quorvane
