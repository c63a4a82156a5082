/*
 * Copies, prints and serializes protocol messages. A saved body has four int32 metadata fields,
 * then three payloads in a fixed order (EncryptedData, CTileTensor, CTile), each after a presence
 * byte, then the int32 protocol id. save and load walk this layout in the same order and count
 * bytes as they go. save runs checkSavable first, so a type or role that load would refuse is
 * refused before any byte is written. load reads everything into locals and assigns the members at
 * the end, which leaves the message unchanged when a read throws.
 */
#include "hebase/impl/AbstractProtocolMessage.h"

#include <ostream>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"

namespace quorvane {

namespace {

// Four int32 metadata fields.
constexpr std::streamoff METADATA_BYTES = 16;

// This record name is given to checkRecordField and readRecordField.
const char* const RECORD = "ProtocolMessage";
// The ranges of the metadata fields that a load accepts.
const BinIoUtils::RecordField PROTOCOL_TYPE{"protocol type", PROTOCOL_INIT, PROTOCOL_DECRYPT};
const BinIoUtils::RecordField DESTINATION_ROLE{"destination role", MP_KEY_OWNER,
                                               MP_PLAINTEXT_AGGREGATOR};

template <typename T>
std::shared_ptr<T> deepCopy(const std::shared_ptr<T>& src)
{
  // A null payload stays null. Otherwise a new object is copy-constructed, so the copy and the
  // source no longer share the payload.
  return src ? std::make_shared<T>(*src) : nullptr;
}

// Writes the presence byte and, when present, the payload as a whole saved
// object, which checkSavable has checked; returns the bytes written.
template <typename T>
std::streamoff savePayload(std::ostream& out, const std::shared_ptr<T>& payload)
{
  // The presence byte counts as 1. For example, an absent payload writes 1 byte, and a payload
  // whose savePart returns 500 gives 501.
  BinIoUtils::writeBool(out, payload != nullptr);
  return 1 + (payload ? payload->savePart(out) : 0);
}

// Reads what savePayload wrote into a new object of the context; adds the
// bytes read to count.
template <typename T>
std::shared_ptr<T> loadPayload(std::istream& in, const HeContext& he, std::streamoff& count)
{
  // The presence byte is counted before it is read, to match the 1 that savePayload adds.
  count += 1;
  if (!BinIoUtils::readBool(in))
    return nullptr;
  // The payload is built in this message's context and then filled by its own load.
  auto payload = std::make_shared<T>(he);
  count += payload->load(in);
  return payload;
}

} // namespace

AbstractProtocolMessage::AbstractProtocolMessage(const HeContext& he) : he(he) {}

AbstractProtocolMessage::AbstractProtocolMessage(const AbstractProtocolMessage& src)
    : Printable(src),
      he(src.he),
      protocolType(src.protocolType),
      sourceParticipantId(src.sourceParticipantId),
      destinationRole(src.destinationRole),
      toBeReceivedOnRound(src.toBeReceivedOnRound),
      encryptedData(deepCopy(src.encryptedData)),
      cTileTensor(deepCopy(src.cTileTensor)),
      cTile(deepCopy(src.cTile)),
      protocolId(src.protocolId)
{
}

AbstractProtocolMessage::~AbstractProtocolMessage() {}

void AbstractProtocolMessage::debugPrint(const std::string& title, Verbosity verbosity,
                                         std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "ProtocolMessage", title);
  out << getMetadataAsString(false) << std::endl;
}

std::string AbstractProtocolMessage::getMetadataAsString(bool singleLine) const
{
  const std::string role = multiPartyRoleToString(destinationRole);
  const std::string type = protocolTypeToString(protocolType);
  // The single-line form joins its fields with underscores. For example, source 2 for round 3
  // gives "source_id_2_dest_role_..._for_round_3_".
  if (singleLine)
    return "source_id_" + std::to_string(sourceParticipantId) + "_dest_role_" + role +
           "_protocol_type_" + type + "_for_round_" + std::to_string(toBeReceivedOnRound) + "_";
  return "\nMessage metadata:\nSource ID: " + std::to_string(sourceParticipantId) +
         "\nDestination role: " + role + "\nProtocol type: " + type +
         "\nTo be received on round #: " + std::to_string(toBeReceivedOnRound);
}

void AbstractProtocolMessage::checkSavable() const
{
  // These are the same ranges that load applies through readRecordField.
  BinIoUtils::checkRecordField(RECORD, PROTOCOL_TYPE, protocolType);
  BinIoUtils::checkRecordField(RECORD, DESTINATION_ROLE, destinationRole);
  if (encryptedData)
    encryptedData->checkSave();
  if (cTileTensor)
    cTileTensor->checkSave();
  if (cTile)
    cTile->checkSave();
}

std::streamoff AbstractProtocolMessage::save(std::ostream& out) const
{
  checkSavable();
  return savePart(out);
}

std::streamoff AbstractProtocolMessage::savePart(std::ostream& out) const
{
  BinIoUtils::writeInt32(out, protocolType);
  BinIoUtils::writeInt32(out, sourceParticipantId);
  BinIoUtils::writeInt32(out, destinationRole);
  BinIoUtils::writeInt32(out, toBeReceivedOnRound);
  // Four 4-byte ints give 16 bytes, and the trailing 4 counts the protocol id.
  std::streamoff count = METADATA_BYTES;
  count += savePayload(out, encryptedData);
  count += savePayload(out, cTileTensor);
  count += savePayload(out, cTile);
  BinIoUtils::writeInt32(out, protocolId);
  return count + 4;
}

std::streamoff AbstractProtocolMessage::load(std::istream& in)
{
  // Type and role are range-checked while they are read, but source and round are taken as any
  // int32.
  const int32_t type = BinIoUtils::readRecordField(in, RECORD, PROTOCOL_TYPE);
  const int32_t source = BinIoUtils::readInt32(in);
  const int32_t role = BinIoUtils::readRecordField(in, RECORD, DESTINATION_ROLE);
  const int32_t round = BinIoUtils::readInt32(in);
  std::streamoff count = METADATA_BYTES;
  std::shared_ptr<EncryptedData> data = loadPayload<EncryptedData>(in, he, count);
  std::shared_ptr<CTileTensor> tensor = loadPayload<CTileTensor>(in, he, count);
  std::shared_ptr<CTile> tile = loadPayload<CTile>(in, he, count);
  const int32_t id = BinIoUtils::readInt32(in);
  count += 4;

  // The members change only here, after every read has succeeded.
  protocolType = static_cast<ProtocolType>(type);
  sourceParticipantId = source;
  destinationRole = static_cast<MultiPartyRole>(role);
  toBeReceivedOnRound = round;
  encryptedData = std::move(data);
  cTileTensor = std::move(tensor);
  cTile = std::move(tile);
  protocolId = id;
  return count;
}

} // namespace quorvane
