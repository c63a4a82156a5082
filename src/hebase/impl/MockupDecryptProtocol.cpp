/*
 * Runs the mockup backend's three-round joint decryption. executeRound dispatches each round
 * number to its own method. In round two every key owner sends the input tiles, tagged with a run
 * id, to the plaintext aggregator. An aggregator that is also a key owner keeps its own message
 * through sendMessageToMyself. In round three the aggregator checks the message count and that
 * every run id matches, then decrypts the kept tiles with the context's encoder into the output.
 * runId and usedRunIds carry run identity across runs, so an id already used is refused in a later
 * run.
 */
#include "hebase/impl/MockupDecryptProtocol.h"

#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PTile.h"
#include "hebase/impl/MockupProtocolMessage.h"
#include "hebase/impl/ProtocolMessage.h"

namespace quorvane {

MockupDecryptProtocol::MockupDecryptProtocol(const HeContext& he) : AbstractDecryptProtocol(he)
{
  // executeRound accepts exactly rounds 1 to 3, matching this count.
  totalNumberOfRounds = 3;
}

MockupDecryptProtocol::~MockupDecryptProtocol() {}

bool MockupDecryptProtocol::executeRound(int round, std::vector<ProtocolMessage>& outputMessages,
                                         const std::vector<ProtocolMessage>& inputMessages)
{
  switch (round) {
  case 1:
    return executeRoundOne(outputMessages, inputMessages);
  case 2:
    return executeRoundTwo(outputMessages, inputMessages);
  case 3:
    return executeRoundThree(outputMessages, inputMessages);
  default:
    // Round 0, a negative round or any round above 3 ends here.
    throw std::runtime_error("MockupDecryptProtocol::executeRound - Invalid round number.");
  }
}

bool MockupDecryptProtocol::executeRoundTwo(std::vector<ProtocolMessage>& outputMessages,
                                            const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  // Participants that are not key owners send nothing in this round and still succeed.
  if (!isRole(MP_KEY_OWNER))
    return true;
  // The holder tags with its own runId; any other key owner replaces it with the id carried by the
  // holder's message.
  int32_t id = runId;
  if (isRole(MP_CIPHERTEXT_HOLDER)) {
    // The holder sends this round's input; a message from anyone else is forged.
    const int ownId = getMultiPartyConfig().participantId;
    for (const ProtocolMessage& message : inputMessages)
      validateMessageSource(message, ownId, MP_CIPHERTEXT_HOLDER);
  } else {
    // A key owner that does not hold the ciphertext must receive exactly the holder's single
    // message; when validateNumMessages refuses the count, the round returns false.
    if (!validateNumMessages(1, inputMessages))
      return false;
    const ProtocolMessage& message = inputMessages[0];
    id = message.getImpl()->getProtocolId();
    // Id 0 is exempt from the replay check, so it may repeat across runs; e.g. id 7 seen in an
    // earlier run makes this message throw.
    if (id != 0 && usedRunIds.count(id))
      throwInvalidMessage(message, "The message belongs to an earlier run of the protocol.");
    setInputFromMessage(inputMessages);
  }

  try {
    std::vector<CTile> tiles = transformInputToCTileVector();
    // Addressed to the aggregator role and due on the next round, so round three receives it.
    ProtocolMessage message(he, protocolType, MP_PLAINTEXT_AGGREGATOR, currentRound + 1);
    message.getImpl()->setProtocolId(id);
    dynamic_cast<MockupProtocolMessage&>(*message.getImpl()).setTiles(tiles);
    // Room first: the message kept for itself is not kept when the round fails.
    outputMessages.reserve(outputMessages.size() + 1);
    if (isRole(MP_PLAINTEXT_AGGREGATOR))
      sendMessageToMyself(message);
    outputMessages.push_back(std::move(message));
  } catch (...) {
    // A refused round leaves a key owner without the input it took.
    if (!isRole(MP_CIPHERTEXT_HOLDER))
      clearInput();
    throw;
  }
  // runId and usedRunIds change only after the message was built and queued, so a round that
  // throws records no id.
  runId = id;
  if (id != 0)
    usedRunIds.insert(id);
  return true;
}

bool MockupDecryptProtocol::executeRoundThree(std::vector<ProtocolMessage>& outputMessages,
                                              const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_PLAINTEXT_AGGREGATOR))
    return true;
  // With 3 key owners and an aggregator that is one of them, 2 messages arrive; its own share
  // comes back through receiveMessageFromMyself. An aggregator outside the key owners expects all
  // 3.
  const int expected = getMultiPartyConfig().numKeyOwners() - (isRole(MP_KEY_OWNER) ? 1 : 0);
  if (!validateNumMessages(expected, inputMessages))
    return false;
  validateMessagesFromAllKeyOwners(inputMessages);
  const ProtocolMessage& kept = receiveMessageFromMyself();
  // The kept message's id is the reference that every received message must carry.
  const int32_t id = kept.getImpl()->getProtocolId();
  for (const ProtocolMessage& message : inputMessages)
    if (message.getImpl()->getProtocolId() != id)
      throwInvalidMessage(message, "The message belongs to another run of the protocol.");

  // Only the kept message's tiles are decrypted; the received messages are checked only for their
  // source and id.
  const std::vector<CTile>& tiles =
      dynamic_cast<const MockupProtocolMessage&>(*kept.getImpl()).getTiles();
  Encoder encoder(he);
  std::vector<PTile> plaintexts;
  plaintexts.reserve(tiles.size());
  // One plaintext per tile, in the same order, so the output keeps the input's tile order.
  for (const CTile& tile : tiles) {
    plaintexts.emplace_back(he);
    encoder.decrypt(plaintexts.back(), tile);
  }
  transformPTileVectorToOutput(plaintexts);
  return true;
}

} // namespace quorvane
