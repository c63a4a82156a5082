/*
 * Describes one participant of a multi-party setup and answers its role queries by comparing
 * participantId with the stored key-owner list, initiator id and aggregator id, so one id can hold
 * several roles at once. save and load use one fixed field order: participantId, key-owner ids,
 * aggregatorId, initiatorId. Both return a byte count computed from that order.
 */
#include "hebase/MultiPartyConfig.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

namespace quorvane {

bool MultiPartyConfig::isKeyOwner() const
{
  return isIdKeyOwner(participantId);
}

bool MultiPartyConfig::isIdKeyOwner(int id) const
{
  // Linear search; duplicate ids in the list do not change the answer.
  return std::find(keyOwnersIds.begin(), keyOwnersIds.end(), id) != keyOwnersIds.end();
}

bool MultiPartyConfig::isInitiator() const
{
  return participantId == initiatorId;
}

bool MultiPartyConfig::isAggregator() const
{
  return participantId == aggregatorId;
}

int MultiPartyConfig::numKeyOwners() const
{
  return static_cast<int>(keyOwnersIds.size());
}

void MultiPartyConfig::debugPrint(const std::string& title, Verbosity verbosity,
                                  std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << std::endl;
  out << "Participant Id: " << participantId << std::endl;
  out << "Is key-owner: " << PrintUtils::boolToString(isKeyOwner()) << std::endl;
  out << "Is initiator: " << PrintUtils::boolToString(isInitiator()) << std::endl;
  out << "Is aggregator: " << PrintUtils::boolToString(isAggregator()) << std::endl;
  out << "Number of key-owners: " << numKeyOwners() << std::endl;
  out << "Key-owners IDs: [";
  for (size_t i = 0; i < keyOwnersIds.size(); ++i)
    out << (i > 0 ? "," : "") << keyOwnersIds[i];
  out << "]" << std::endl;
  out << "Initiator ID: " << initiatorId << std::endl;
  out << "Aggregator ID: " << aggregatorId << std::endl;
}

void MultiPartyConfig::checkSavable() const
{
  BinIoUtils::checkSavedCount("MultiPartyConfig", keyOwnersIds.size(), "key-owner ids");
}

std::streamoff MultiPartyConfig::save(std::ostream& out) const
{
  checkSavable();
  BinIoUtils::writeInt32(out, participantId);
  BinIoUtils::writeInt32Vector(out, keyOwnersIds);
  BinIoUtils::writeInt32(out, aggregatorId);
  BinIoUtils::writeInt32(out, initiatorId);
  // Counts 4 bytes for each int32 field plus 4 for the vector's length, e.g. 3 key owners give 4 +
  // 4 + 12 + 4 + 4 = 28.
  return static_cast<std::streamoff>(4 + 4 + 4 * keyOwnersIds.size() + 4 + 4);
}

std::streamoff MultiPartyConfig::load(std::istream& in)
{
  // Fields are read into a temporary and moved in only after all four reads, so a read that throws
  // leaves this object unchanged.
  MultiPartyConfig loaded;
  loaded.participantId = BinIoUtils::readInt32(in);
  loaded.keyOwnersIds =
      BinIoUtils::readInt32Vector(in, static_cast<int>(BinIoUtils::MAX_ELEMENT_COUNT));
  loaded.aggregatorId = BinIoUtils::readInt32(in);
  loaded.initiatorId = BinIoUtils::readInt32(in);
  *this = std::move(loaded);
  // Computed from the moved-in list, so it matches what save returns for the same record.
  return static_cast<std::streamoff>(4 + 4 + 4 * keyOwnersIds.size() + 4 + 4);
}

} // namespace quorvane
