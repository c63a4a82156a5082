/*
 * Saves and loads Saveable objects through named buffers, and gives the default overwrite and
 * discard hooks, which route to the write and close operations.
 */
#include "hebase/Storage.h"

#include "hebase/utils/Saveable.h"

namespace quorvane {

Storage::~Storage() {}

Buffer Storage::openBufferForOverwrite(const std::string& name)
{
  return openBufferForWrite(name);
}

void Storage::discardBuffer(Buffer& buffer)
{
  closeBuffer(buffer);
}

void Storage::save(const Saveable& object, const std::string& name)
{
  // Refused before the buffer is opened.
  object.checkSave();
  Buffer buffer = openBufferForWrite(name);
  object.savePart(buffer.out());
  // If savePart throws, this close is skipped and the buffer's destructor discards the buffer.
  buffer.close();
}

std::shared_ptr<Saveable> Storage::load(const HeContext& he, const std::string& name)
{
  Buffer buffer = openBufferForRead(name);
  std::shared_ptr<Saveable> loaded = Saveable::loadSaveable(he, buffer.in());
  buffer.close();
  return loaded;
}

} // namespace quorvane
