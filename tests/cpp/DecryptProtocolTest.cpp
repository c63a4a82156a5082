/*
 * Exercises joint decryption among several participants, each a Party from makeParties with a
 * DecryptProtocol added by addDecryptProtocols under a named plaintext aggregator. One participant
 * sets an encrypted input (a tile, a tile tensor or a data set) and so becomes the ciphertext
 * holder. runRound and runAllRounds then pass each round's messages between participants until the
 * aggregator, which must own a key, reads the decrypted values exactly. Round 2 carries the
 * holder's input to the key owners, and round 3 carries their messages to the aggregator. Tests
 * cover output getters, refused inputs, ids and messages, retried rounds, resets, and refused
 * calls leaving readable state unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "MultiPartyTestUtils.h"
#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileStorage.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractDecryptProtocol.h"
#include "hebase/impl/DecryptProtocol.h"
#include "hebase/impl/ProtocolMessage.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"

using namespace quorvane;
using namespace qvtest;

namespace {

// Outputs are compared with maxError equal to 0.0, so decrypted values must come back exactly;
// OTHER_VALUES tell a second run apart from the first.
const std::vector<double> VALUES = {0.5, -1.25, 2, 3.5, -4, 5.75, 6, -7.5};
const std::vector<double> OTHER_VALUES = {9, 8, 7, 6, 5, 4, 3, 2};

// What a participant that neither owns a key nor holds the input gets from the tile getter.
const std::string NOT_TILE =
    "AbstractDecryptProtocol::getOutputVectorDouble - protocol was not initialized with CTile";

// ids lists every participant and keyOwners the ones that own a key. holder is the participant
// that sets the input, and plaintextAggregator is the key owner that receives the output.
struct Setting
{
  std::vector<int> ids;
  std::vector<int> keyOwners;
  int holder;
  int plaintextAggregator;
};

// One, two and three key owners; the holder a key owner or not.
const std::vector<Setting> SETTINGS = {
    {{1}, {1}, 1, 1},
    {{1, 5}, {1}, 5, 1},
    {{1, 2}, {1, 2}, 1, 2},
    {{1, 2, 3}, {1, 2, 3}, 2, 3},
    {{1, 2, 3, 6, 7}, {1, 2, 3}, 6, 1},
};

// Fills the entries in index order with start, start + 0.25, and so on: tensorOf({2, 2}, −3) holds
// −3, −2.75, −2.5, −2.25. Quarter steps keep every entry exactly representable.
DoubleTensor tensorOf(const std::vector<int>& sizes, double start)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = start + 0.25 * i;
  return t;
}

// Packs values into tiles of shape {4, 2}, so a {6, 3} tensor takes ceil(6/4) · ceil(3/2) = 2 · 2
// = 4 tiles, as the tile-tensor test asserts.
std::shared_ptr<CTileTensor> encryptedTensor(const HeContext& he, const DoubleTensor& values)
{
  auto res = std::make_shared<CTileTensor>(he);
  TTEncoder(he).encodeEncrypt(*res, TTShape({4, 2}), values);
  return res;
}

// Entries are compared exactly. The ASSERT on shapes returns only from this helper, so the calling
// test goes on.
void expectEqualTensors(const DoubleTensor& actual, const DoubleTensor& expected)
{
  ASSERT_EQ(actual.getShape(), expected.getShape());
  for (int i = 0; i < expected.size(); ++i)
    EXPECT_EQ(actual.at(i), expected.at(i)) << i;
}

std::vector<Party> decryptParties(const Setting& s)
{
  // The first key owner is passed for both of makeParties' last two arguments. addDecryptProtocols
  // then gives every participant a DecryptProtocol naming the setting's aggregator.
  std::vector<Party> parties = makeParties(s.ids, s.keyOwners, s.keyOwners[0], s.keyOwners[0]);
  addDecryptProtocols(parties, s.plaintextAggregator);
  return parties;
}

} // namespace

TEST(DecryptProtocol, TileDecryptedJointlyAtThePlaintextAggregator)
{
  for (const Setting& s : SETTINGS) {
    std::vector<Party> parties = decryptParties(s);
    Party& holder = partyWithId(parties, s.holder);
    holder.decrypt().setInput(encrypted(*holder.he, VALUES));
    EXPECT_TRUE(holder.protocol->isRole(MP_CIPHERTEXT_HOLDER));
    runAllRounds(parties);
    // After the run only the aggregator reads VALUES. Key owners and the holder read an empty
    // vector, and any other participant is refused with NOT_TILE.
    for (Party& p : parties) {
      const bool keyOwner = p.protocol->isRole(MP_KEY_OWNER);
      if (p.id == s.plaintextAggregator)
        EXPECT_EQ(maxError(p.decrypt().getOutputVectorDouble(), VALUES), 0.0);
      else if (keyOwner || p.id == s.holder)
        EXPECT_TRUE(p.decrypt().getOutputVectorDouble().empty()) << p.id;
      else
        expectThrowWithMessage<std::runtime_error>(
            [&] { p.decrypt().getOutputVectorDouble(); }, NOT_TILE);
    }
  }
}

TEST(DecryptProtocol, InputAndAggregatorErrors)
{
  std::vector<Party> parties = decryptParties(SETTINGS[3]);
  Party& holder = partyWithId(parties, 2);
  holder.decrypt().setInput(encrypted(*holder.he, VALUES));
  // Once an input is set, a second setInput is refused.
  expectThrowWithMessage<std::runtime_error>(
      [&] { holder.decrypt().setInput(encrypted(*holder.he, VALUES)); },
      "AbstractDecryptProtocol::validateNotInit - input is already set.");

  // A refused input leaves no role behind: round 1 is that of a key owner.
  Party& other = partyWithId(parties, 1);
  expectThrowWithMessage<std::invalid_argument>(
      [&] { other.decrypt().setInput(CTile(*other.he)); },
      "AbstractDecryptProtocol::setInput - input is empty");
  EXPECT_FALSE(other.protocol->isRole(MP_CIPHERTEXT_HOLDER));
  std::vector<ProtocolMessage> outputs;
  EXPECT_TRUE(other.protocol->executeNextRound(outputs, {}));
  EXPECT_TRUE(outputs.empty());

  // Without a plaintext aggregator id round 1 fails everywhere.
  auto he = mpContext(mpConfig(2, {1, 2, 3}, 1, 1));
  DecryptProtocol unnamed(*he);
  unnamed.setInput(encrypted(*he, VALUES));
  expectThrowWithMessage<std::runtime_error>(
      [&] { unnamed.executeNextRound(outputs, {}); },
      "AbstractDecryptProtocol::executeRoundOne - Plaintext aggregator ID is not set.");

  // An input of a context with another id.
  auto stranger = mpContext(mpConfig(2, {1, 2}, 1, 1));
  DecryptProtocol strangers(*he);
  expectThrowWithMessage<std::invalid_argument>(
      [&] { strangers.setInput(encrypted(*stranger, VALUES)); },
      "AbstractDecryptProtocol::setInput - the input belongs to another context (context id " +
          std::to_string(1 ^ 2) + ", expected " + std::to_string(1 ^ 2 ^ 3) + ")");

  // Participant 7 owns no key. Naming itself aggregator is refused and the id stays −1; naming key
  // owner 1 is accepted, but 7 takes no aggregator role from it.
  auto outsider = mpContext(mpConfig(7, {1, 2, 3}, 1, 1));
  DecryptProtocol outsiders(*outsider);
  expectThrowWithMessage<std::invalid_argument>(
      [&] { outsiders.setPlaintextAggregatorId(7); },
      "AbstractProtocol::addRole - plaintext-aggregator which is a non-key-owner is not "
      "supported.");
  EXPECT_EQ(outsiders.getPlaintextAggregatorId(), -1);
  outsiders.setPlaintextAggregatorId(1);
  EXPECT_FALSE(outsiders.isRole(MP_PLAINTEXT_AGGREGATOR));
}

// Only a key owner can receive the output: any other plaintext aggregator id
// is refused by every participant, which keeps the id it had.
TEST(DecryptProtocol, PlaintextAggregatorMustBeAKeyOwner)
{
  // Key owners 3, 1, 2 (listed in ascending order); 6 a participant that
  // owns no key, 7 the configuration's aggregator, which owns none either.
  std::vector<Party> parties = makeParties({1, 2, 3, 6}, {3, 1, 2}, 1, 7);
  const std::string prefix =
      "AbstractDecryptProtocol::setPlaintextAggregatorId - the plaintext-aggregator ID ";
  const std::string suffix =
      " is not a key-owner ID; the plaintext-aggregator must be one of the key-owners: 1, 2, 3";
  const std::string notKeyOwner =
      "AbstractProtocol::addRole - plaintext-aggregator which is a non-key-owner is not "
      "supported.";
  for (Party& p : parties) {
    SCOPED_TRACE(p.id);
    DecryptProtocol protocol(*p.he);
    // Ids that belong to no key owner: 99, the lowest int, −1, 0, the key-less participant 6 and
    // the configuration's aggregator 7. Only participant 6 names its own id, and it is refused by
    // addRole instead of by the key-owner check.
    for (int id : {99, std::numeric_limits<int>::min(), -1, 0, 6, 7}) {
      SCOPED_TRACE(id);
      if (id == p.id)
        expectThrowWithMessage<std::invalid_argument>(
            [&] { protocol.setPlaintextAggregatorId(id); }, notKeyOwner);
      else
        expectThrowWithMessage<std::invalid_argument>(
            [&] { protocol.setPlaintextAggregatorId(id); }, prefix + std::to_string(id) + suffix);
      // Between refusals the id is set to 2, a key owner, and reads back as 2.
      protocol.setPlaintextAggregatorId(2);
      EXPECT_EQ(protocol.getPlaintextAggregatorId(), 2);
    }
    // Only participant 2 takes the aggregator role from naming 2.
    EXPECT_EQ(protocol.isRole(MP_PLAINTEXT_AGGREGATOR), p.id == 2);
  }

  // Without key owners nobody can be named.
  auto lonely = mpContext(mpConfig(5, {}, 1, 1));
  DecryptProtocol alone(*lonely);
  expectThrowWithMessage<std::invalid_argument>(
      [&] { alone.setPlaintextAggregatorId(1); },
      prefix + "1 is not a key-owner ID; the plaintext-aggregator must be one of the "
               "key-owners: none");
  EXPECT_EQ(alone.getPlaintextAggregatorId(), -1);

  // A refused id leaves the protocol ready to run with the one it had.
  addDecryptProtocols(parties, 3);
  for (Party& p : parties)
    EXPECT_THROW(p.decrypt().setPlaintextAggregatorId(99), std::invalid_argument);
  // Holder 6 owns no key, yet the run still ends with aggregator 3 reading VALUES exactly.
  Party& holder = partyWithId(parties, 6);
  holder.decrypt().setInput(encrypted(*holder.he, VALUES));
  runAllRounds(parties);
  EXPECT_EQ(maxError(partyWithId(parties, 3).decrypt().getOutputVectorDouble(), VALUES), 0.0);
}

TEST(DecryptProtocol, RoundOneTakesNoInput)
{
  std::vector<Party> parties = decryptParties(SETTINGS[3]);
  Party& owner = partyWithId(parties, 1);
  // A message whose metadata fits round 1 still fails the round's assertion.
  std::vector<ProtocolMessage> inputs = {
      carried(ProtocolMessage(*partyWithId(parties, 2).he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 1),
              *owner.he)};
  // The message passes the metadata check for round 1, so the failure comes from the round itself.
  ASSERT_TRUE(owner.protocol->isInputMessageValidForCurrentRound(inputs[0]));
  std::vector<ProtocolMessage> outputs;
  // The assertion inputMessages.size() == 0 in executeRoundOne fires, and the round stays at 1.
  expectAssertion([&] { owner.protocol->executeNextRound(outputs, inputs); },
                  "hebase/impl/AbstractDecryptProtocol.cpp", "executeRoundOne",
                  "inputMessages.size() == 0");
  EXPECT_EQ(owner.protocol->getCurrentRound(), 1);
}

TEST(DecryptProtocol, RoundTwoNeedsTheEncryptedInput)
{
  std::vector<Party> parties = decryptParties(SETTINGS[3]);
  Party& owner = partyWithId(parties, 1);
  // Round 1 takes no messages, so every participant runs it with an empty list.
  for (Party& p : parties) {
    std::vector<ProtocolMessage> outputs;
    p.protocol->executeNextRound(outputs, {});
  }
  // bare carries round-2 metadata but no tile.
  ProtocolMessage bare(*partyWithId(parties, 2).he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  std::vector<ProtocolMessage> outputs;
  expectThrowWithMessage<std::invalid_argument>(
      [&] { owner.protocol->executeNextRound(outputs, {carried(bare, *owner.he)}); },
      invalidMessage("The message does not contain encrypted input.", 2, "KEY-OWNER", "DECRYPT",
                     2));
  // With no messages the owner's round 2 answers false and stays at round 2.
  EXPECT_FALSE(owner.protocol->executeNextRound(outputs, {}));
  // Two messages are refused by their count, since round 2 expects exactly one.
  expectThrowWithMessage<std::invalid_argument>(
      [&] { owner.protocol->executeNextRound(outputs, {bare, bare}); },
      "AbstractProtocol::validateNumMessages - too many input messages received. Expected: 1, "
      "received: 2");
  EXPECT_EQ(owner.protocol->getCurrentRound(), 2);
}

TEST(DecryptProtocol, IncompleteRoundThreeIsRetried)
{
  std::vector<Party> parties = decryptParties(SETTINGS[3]); // aggregator 3
  Party& holder = partyWithId(parties, 2);
  holder.decrypt().setInput(encrypted(*holder.he, VALUES));
  runRound(parties);
  runRound(parties);
  Party& aggregator = partyWithId(parties, 3);
  // After rounds 1 and 2, the aggregator's inbox holds the round-2 messages of the other two key
  // owners, 1 and 2.
  const std::vector<ProtocolMessage> full = aggregator.inbox;
  ASSERT_EQ(full.size(), 2u);
  std::vector<ProtocolMessage> outputs;
  // With only one of the two messages, the round answers false, stays at 3 and leaves the output
  // empty, so it can be run again.
  EXPECT_FALSE(aggregator.protocol->executeNextRound(outputs, {full[1]}));
  EXPECT_EQ(aggregator.protocol->getCurrentRound(), 3);
  EXPECT_TRUE(aggregator.decrypt().getOutputVectorDouble().empty());

  // A message of a participant that owns no key in place of a key owner's.
  auto outsider = mpContext(mpConfig(8, {1, 2, 3}, 1, 1));
  // Outsider 8 owns no key, so the key owner whose message it replaced is reported as missing.
  std::vector<ProtocolMessage> replaced = {
      full[1], carried(ProtocolMessage(*outsider, PROTOCOL_DECRYPT, MP_PLAINTEXT_AGGREGATOR, 3),
                       *aggregator.he)};
  expectThrowWithMessage<std::invalid_argument>(
      [&] { aggregator.protocol->executeNextRound(outputs, replaced); },
      "AbstractProtocol::validateMessagesFromAllKeyOwners - The input messages does not contain "
      "messages from all other key-owners. Missing key-owners: " +
          std::to_string(full[0].getSourceParticipantId()));

  // Given the full set, the same round completes.
  EXPECT_TRUE(aggregator.protocol->executeNextRound(outputs, full));
  EXPECT_EQ(maxError(aggregator.decrypt().getOutputVectorDouble(), VALUES), 0.0);
}

TEST(DecryptProtocol, ASecondRunAfterReset)
{
  const Setting& s = SETTINGS[4]; // holder 6 owns no key, aggregator 1
  std::vector<Party> parties = decryptParties(s);
  Party& holder = partyWithId(parties, s.holder);
  holder.decrypt().setInput(encrypted(*holder.he, VALUES));
  runAllRounds(parties);
  // Reset keeps each participant's aggregator id and role but drops the holder role and the input,
  // so the tile getter is refused again.
  for (Party& p : parties)
    p.protocol->resetProtocol();
  Party& aggregator = partyWithId(parties, 1);
  EXPECT_TRUE(aggregator.protocol->isRole(MP_PLAINTEXT_AGGREGATOR));
  EXPECT_EQ(aggregator.decrypt().getPlaintextAggregatorId(), 1);
  EXPECT_FALSE(holder.protocol->isRole(MP_CIPHERTEXT_HOLDER));
  expectThrowWithMessage<std::runtime_error>(
      [&] { aggregator.decrypt().getOutputVectorDouble(); }, NOT_TILE);

  // The second run has another holder.
  Party& newHolder = partyWithId(parties, 3);
  newHolder.decrypt().setInput(encrypted(*newHolder.he, OTHER_VALUES));
  runAllRounds(parties);
  EXPECT_EQ(maxError(aggregator.decrypt().getOutputVectorDouble(), OTHER_VALUES), 0.0);
}

TEST(DecryptProtocol, MessagesOfAnotherRunOrSenderAreRefused)
{
  std::vector<Party> parties = decryptParties(SETTINGS[3]); // holder 2, aggregator 3
  Party& holder = partyWithId(parties, 2);
  Party& owner = partyWithId(parties, 1);
  Party& aggregator = partyWithId(parties, 3);
  holder.decrypt().setInput(encrypted(*holder.he, VALUES));
  runRound(parties);
  // The holder's round-1 message as key owner 1 received it.
  const std::vector<ProtocolMessage> firstInput = owner.inbox;
  runRound(parties);
  // The round-2 messages of key owners 1 and 2 as the aggregator received them.
  const std::vector<ProtocolMessage> firstRoundTwo = aggregator.inbox;
  runRound(parties);

  for (Party& p : parties)
    p.protocol->resetProtocol();
  holder.decrypt().setInput(encrypted(*holder.he, OTHER_VALUES));
  runRound(parties);
  std::vector<ProtocolMessage> outputs;
  // The holder's message of the first run, replayed.
  expectThrowWithMessage<std::invalid_argument>(
      [&] { owner.protocol->executeNextRound(outputs, firstInput); },
      invalidMessage("The message belongs to an earlier run of the protocol.", 2, "KEY-OWNER",
                     "DECRYPT", 2));
  // The holder takes no input in round 2: a message claiming its role is forged.
  ProtocolMessage forged(*owner.he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  forged.getImpl()->setCTile(std::make_shared<CTile>(encrypted(*owner.he, OTHER_VALUES)));
  expectThrowWithMessage<std::invalid_argument>(
      [&] { holder.protocol->executeNextRound(outputs, {carried(forged, *holder.he)}); },
      invalidMessage("The message does not come from the CIPHERTEXT-HOLDER, which sends the "
                     "messages of this round. Expected source ID: 2",
                     1, "KEY-OWNER", "DECRYPT", 2));
  // The real round 2 of the second run.
  runRound(parties);

  // A key owner's round-2 message of the first run, replayed to the aggregator.
  std::vector<ProtocolMessage> mixed = aggregator.inbox;
  ASSERT_EQ(mixed.size(), 2u);
  // The slot that holds participant 1's message is looked up, not assumed.
  const size_t fromOwner = mixed[0].getSourceParticipantId() == 1 ? 0 : 1;
  for (const ProtocolMessage& old : firstRoundTwo)
    if (old.getSourceParticipantId() == 1)
      mixed[fromOwner] = old;
  expectThrowWithMessage<std::invalid_argument>(
      [&] { aggregator.protocol->executeNextRound(outputs, mixed); },
      invalidMessage("The message belongs to another run of the protocol.", 1,
                     "PLAINTEXT-AGGREGATOR", "DECRYPT", 3));
  // The unaltered round 3 then completes at all three participants and yields OTHER_VALUES.
  EXPECT_EQ(runRound(parties), std::vector<bool>(3, true));
  EXPECT_EQ(maxError(aggregator.decrypt().getOutputVectorDouble(), OTHER_VALUES), 0.0);
}

TEST(DecryptProtocol, TileTensorDecryptedJointly)
{
  const DoubleTensor values = tensorOf({6, 3}, -2);
  for (const Setting& s : SETTINGS) {
    std::vector<Party> parties = decryptParties(s);
    Party& holder = partyWithId(parties, s.holder);
    auto input = encryptedTensor(*holder.he, values);
    ASSERT_EQ(input->getNumUsedTiles(), 4);
    holder.decrypt().setInput(*input);
    runAllRounds(parties);
    for (Party& p : parties) {
      if (p.id == s.plaintextAggregator)
        expectEqualTensors(p.decrypt().getOutputDoubleTensor(), values);
      else if (p.protocol->isRole(MP_KEY_OWNER) || p.id == s.holder)
        EXPECT_EQ(p.decrypt().getOutputDoubleTensor().size(), 0) << p.id;
      else
        expectThrowWithMessage<std::runtime_error>(
            [&] { p.decrypt().getOutputDoubleTensor(); },
            "AbstractDecryptProtocol::getOutputDoubleTensor - protocol was not initialized "
            "with CTileTensor");
      // The unary + turns each capture-less lambda into a function pointer, so both share one type
      // in the braced list. The tile and data-set getters are refused at every participant of a
      // tensor run.
      for (auto getter : {+[](DecryptProtocol& d) { d.getOutputVectorDouble(); },
                          +[](DecryptProtocol& d) { d.getOutputVectorDoubleTensorCPtr(); }})
        EXPECT_THROW(getter(p.decrypt()), std::runtime_error);
    }
  }
}

TEST(DecryptProtocol, EncryptedDataDecryptedItemByItem)
{
  const std::vector<std::vector<DoubleTensor>> batches = {
      {tensorOf({6, 3}, 1), tensorOf({2, 2}, -3)}, {tensorOf({4, 1}, 7), tensorOf({9, 2}, 0.5)}};
  for (const Setting& s : SETTINGS) {
    std::vector<Party> parties = decryptParties(s);
    Party& holder = partyWithId(parties, s.holder);
    EncryptedData data(*holder.he);
    for (const auto& items : batches) {
      EncryptedBatch batch(*holder.he);
      for (const DoubleTensor& t : items)
        batch.addItem(encryptedTensor(*holder.he, t));
      data.addBatch(batch);
    }
    holder.decrypt().setInput(data);
    runAllRounds(parties);
    Party& aggregator = partyWithId(parties, s.plaintextAggregator);
    const auto outputs = aggregator.decrypt().getOutputVectorDoubleTensorCPtr();
    ASSERT_EQ(outputs.size(), 4u);
    // Outputs come batch by batch with the items in order, so batch b, item i is output 2b + i.
    for (size_t b = 0; b < 2; ++b)
      for (size_t i = 0; i < 2; ++i)
        expectEqualTensors(*outputs[2 * b + i], batches[b][i]);
    // A holder that is not also the aggregator reads an empty list.
    if (s.holder != s.plaintextAggregator) {
      EXPECT_TRUE(holder.decrypt().getOutputVectorDoubleTensorCPtr().empty());
    }
    expectThrowWithMessage<std::runtime_error>(
        [&] { aggregator.decrypt().getOutputDoubleTensor(); },
        "AbstractDecryptProtocol::getOutputDoubleTensor - protocol was not initialized with "
        "CTileTensor");
  }
  // A data set without batches and a tile tensor never packed are both refused as empty. With no
  // input set, the data-set getter is refused too.
  auto he = mpContext(mpConfig(1, {1}, 1, 1));
  DecryptProtocol empty(*he);
  expectThrowWithMessage<std::invalid_argument>([&] { empty.setInput(EncryptedData(*he)); },
                                                "AbstractDecryptProtocol::setInput - input is "
                                                "empty");
  DecryptProtocol unpacked(*he);
  expectThrowWithMessage<std::invalid_argument>([&] { unpacked.setInput(CTileTensor(*he)); },
                                                "AbstractDecryptProtocol::setInput - input is "
                                                "empty");
  expectThrowWithMessage<std::runtime_error>(
      [&] { unpacked.getOutputVectorDoubleTensorCPtr(); },
      "AbstractDecryptProtocol::getOutputVectorDoubleTensorCPtr - protocol was not initialized "
      "with EncryptedData");
}

TEST(DecryptProtocol, EncryptedDataInAStorageIsSentFromMemory)
{
  // The holder's message is saved whole, which a data set attached to a
  // storage cannot be: the protocol reads the batches into memory.
  const std::vector<DoubleTensor> values = {tensorOf({6, 3}, 1), tensorOf({2, 2}, -3)};
  // false hands the protocol the data set that wrote the storage, and true hands it a second data
  // set that reads the storage back; both must decrypt.
  for (const bool asInput : {false, true}) {
    TempDir dir;
    std::vector<Party> parties = decryptParties({{1, 2, 3}, {1, 2, 3}, 1, 3});
    Party& holder = partyWithId(parties, 1);
    auto storage = std::make_shared<FileStorage>(dir.file("store"), true);
    EncryptedData out(*holder.he);
    out.attachOutputStorage(storage);
    for (const DoubleTensor& t : values) {
      EncryptedBatch batch(*holder.he);
      batch.addItem(encryptedTensor(*holder.he, t));
      out.addBatch(batch);
    }
    out.flushToStorage();
    EncryptedData in(*holder.he);
    in.attachInputStorage(storage);
    holder.decrypt().setInput(asInput ? in : out);
    runAllRounds(parties);
    const auto outputs = partyWithId(parties, 3).decrypt().getOutputVectorDoubleTensorCPtr();
    ASSERT_EQ(outputs.size(), 2u) << asInput;
    for (size_t i = 0; i < 2; ++i)
      expectEqualTensors(*outputs[i], values[i]);

    // A batch the storage no longer has: the input is refused and not kept.
    std::filesystem::remove(dir.file("store") + "/batch-1");
    std::vector<Party> again = decryptParties({{1, 2, 3}, {1, 2, 3}, 1, 3});
    Party& second = partyWithId(again, 1);
    EncryptedData broken(*second.he);
    broken.attachInputStorage(std::make_shared<FileStorage>(dir.file("store"), false));
    const std::string file = dir.file("store") + "/batch-1";
    expectThrowWithMessage<std::runtime_error>(
        [&] { second.decrypt().setInput(broken); },
        "Cannot read batch 1 of the stored data set: FileStorage at path " + file +
            " failed to open file batch-1 for reading.");
    // The failed read leaves participant 1 without the holder role.
    EXPECT_FALSE(second.protocol->isRole(MP_CIPHERTEXT_HOLDER));
    // Given a data set that reads, the same participant is the holder after all.
    EncryptedData whole(*second.he);
    EncryptedBatch batch(*second.he);
    batch.addItem(encryptedTensor(*second.he, values[1]));
    whole.addBatch(batch);
    second.decrypt().setInput(whole);
    runAllRounds(again);
    const auto outputs2 = partyWithId(again, 3).decrypt().getOutputVectorDoubleTensorCPtr();
    ASSERT_EQ(outputs2.size(), 1u);
    expectEqualTensors(*outputs2[0], values[1]);
  }
}

TEST(DecryptProtocol, BuildPTileTensorChecksTheTileCount)
{
  auto he = mpContext(mpConfig(1, {1}, 1, 1));
  TTShape shape({4, 2});
  // Shape {4, 2} over the original sizes {6, 3} has 2 · 2 = 4 tiles, so three plaintexts are
  // refused with both counts in the message.
  shape.setOriginalSizes({6, 3});
  EXPECT_EQ(quietMessageOf<std::invalid_argument>(
                [&] { buildPTileTensor(*he, shape, std::vector<PTile>(3, PTile(*he))); }),
            "number of tiles in the given shape doesn't match the vector size. The given shape "
            "has 4 tiles. While the given vector is of size 3.");
}

namespace {

/// Checks that f throws exactly E (not a derived type) with the message.
template <typename E, typename F>
void expectExactThrow(F&& f, const std::string& message)
{
  try {
    f();
    ADD_FAILURE() << "no exception; expected: " << message;
  } catch (const std::exception& e) {
    // typeid of a reference to a polymorphic object yields its dynamic type, so a type derived
    // from E fails here. Exceptions not derived from std::exception pass through uncaught.
    EXPECT_EQ(typeid(e), typeid(E)) << e.what();
    EXPECT_EQ(std::string(e.what()), message);
  }
}

/// What a caller can read of a decryption protocol: its roles, plaintext
/// aggregator id, round, and what each output getter answers.
std::string observed(Party& p)
{
  DecryptProtocol& d = p.decrypt();
  std::ostringstream out;
  out << "roles";
  for (MultiPartyRole role : d.getRoles())
    out << " " << multiPartyRoleToString(role);
  out << "; aggregator " << d.getPlaintextAggregatorId() << "; round " << d.getCurrentRound()
      << " of " << d.getTotalNumberOfRounds() << "; another " << d.needsAnotherRound();
  // Each getter's answer, or its exception text after "refused: ", is appended, so a refused
  // getter shows up in the string instead of ending the comparison.
  const auto answer = [&](const std::function<std::string()>& getter) {
    std::string text;
    try {
      text = getter();
    } catch (const std::exception& e) {
      text = std::string("refused: ") + e.what();
    }
    out << "; " << text;
  };
  answer([&] { return ::testing::PrintToString(d.getOutputVectorDouble()); });
  answer([&] { return ::testing::PrintToString(d.getOutputDoubleTensor().getVals(false)); });
  answer([&] {
    std::string res;
    for (const auto& t : d.getOutputVectorDoubleTensorCPtr())
      res += ::testing::PrintToString(t->getVals(false));
    return res;
  });
  return out.str();
}

std::vector<std::string> observedAll(std::vector<Party>& parties)
{
  // One snapshot per participant, in the order of parties, so two worlds built alike compare entry
  // by entry.
  std::vector<std::string> res;
  for (Party& p : parties)
    res.push_back(observed(p));
  return res;
}

/// A packed tile tensor of the context with tile 0 emptied.
CTileTensor withEmptyTile(const HeContext& he)
{
  // A {6, 3} tensor packed into four tiles, with an empty CTile assigned over tile 0; setInput
  // refuses such a tensor and names that tile's index.
  CTileTensor t = *encryptedTensor(he, tensorOf({6, 3}, 1));
  static_cast<CTile&>(t.getMutableTile(0)) = CTile(he);
  return t;
}

EncryptedData dataSetOf(const HeContext& he, const std::vector<DoubleTensor>& items)
{
  // One batch per item, in the order given.
  EncryptedData data(he);
  for (const DoubleTensor& t : items) {
    EncryptedBatch batch(he);
    batch.addItem(encryptedTensor(he, t));
    data.addBatch(batch);
  }
  return data;
}

const std::string EMPTY_INPUT = "AbstractDecryptProtocol::setInput - input is empty";
// A context of key owners 1 and 2 has id 1 ^ 2; the participants' contexts, of
// key owners 1, 2 and 3, have 1 ^ 2 ^ 3.
const std::string OTHER_CONTEXT =
    "AbstractDecryptProtocol::setInput - the input belongs to another context (context id " +
    std::to_string(1 ^ 2) + ", expected " + std::to_string(1 ^ 2 ^ 3) + ")";

struct RefusedCall
{
  const char* name;
  /// The participant refused.
  int party;
  /// Makes that participant the holder of VALUES before the refused call.
  bool holdsInput;
  /// Makes the refused call, checking its exception.
  std::function<void(Party&)> refuse;
};

// Participant 7 owns no key, and participant 2 is a key owner; in the second-input case
// participant 2 is also the holder. Each refused call checks its own exception type and message
// through expectExactThrow.
const std::vector<RefusedCall> REFUSED_CALLS = {
    {"empty tile", 7, false,
     [](Party& p) {
       expectExactThrow<std::invalid_argument>([&] { p.decrypt().setInput(CTile(*p.he)); },
                                               EMPTY_INPUT);
     }},
    {"unpacked tile tensor", 7, false,
     [](Party& p) {
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setInput(CTileTensor(*p.he)); }, EMPTY_INPUT);
     }},
    {"data set without batches", 7, false,
     [](Party& p) {
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setInput(EncryptedData(*p.he)); }, EMPTY_INPUT);
     }},
    {"tile tensor holding an empty tile", 7, false,
     [](Party& p) {
       expectExactThrow<std::runtime_error>(
           [&] { p.decrypt().setInput(withEmptyTile(*p.he)); },
           "Tile 0 of the input is empty: it holds no values");
     }},
    {"tile of another context", 2, false,
     [](Party& p) {
       // A context of key owners 1 and 2 only, whose id differs from that of the participants'
       // contexts.
       auto stranger = mpContext(mpConfig(2, {1, 2}, 1, 1));
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setInput(encrypted(*stranger, VALUES)); }, OTHER_CONTEXT);
     }},
    {"tile tensor of another context", 2, false,
     [](Party& p) {
       auto stranger = mpContext(mpConfig(2, {1, 2}, 1, 1));
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setInput(*encryptedTensor(*stranger, tensorOf({6, 3}, 1))); },
           OTHER_CONTEXT);
     }},
    {"data set of another context", 2, false,
     [](Party& p) {
       auto stranger = mpContext(mpConfig(2, {1, 2}, 1, 1));
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setInput(dataSetOf(*stranger, {tensorOf({6, 3}, 1)})); },
           OTHER_CONTEXT);
     }},
    {"stored data set whose batch does not load", 7, false,
     [](Party& p) {
       // The storage is written with two batches and then batch-1 is deleted, so loading the
       // stored data set fails at batch 1.
       TempDir dir;
       auto storage = std::make_shared<FileStorage>(dir.file("store"), true);
       EncryptedData out(*p.he);
       out.attachOutputStorage(storage);
       out.addEncryptedData(dataSetOf(*p.he, {tensorOf({6, 3}, 1), tensorOf({2, 2}, -3)}));
       out.flushToStorage();
       std::filesystem::remove(dir.file("store") + "/batch-1");
       EncryptedData stored(*p.he);
       stored.attachInputStorage(storage);
       expectExactThrow<std::runtime_error>(
           [&] { p.decrypt().setInput(stored); },
           "Cannot read batch 1 of the stored data set: FileStorage at path " +
               dir.file("store") + "/batch-1 failed to open file batch-1 for reading.");
     }},
    {"second input", 2, true,
     [](Party& p) {
       expectExactThrow<std::runtime_error>(
           [&] { p.decrypt().setInput(encrypted(*p.he, OTHER_VALUES)); },
           "AbstractDecryptProtocol::validateNotInit - input is already set.");
     }},
    {"own id as plaintext aggregator without a key", 7, false,
     [](Party& p) {
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setPlaintextAggregatorId(7); },
           "AbstractProtocol::addRole - plaintext-aggregator which is a non-key-owner is not "
           "supported.");
     }},
    {"plaintext aggregator id of no key owner", 2, false,
     [](Party& p) {
       expectExactThrow<std::invalid_argument>(
           [&] { p.decrypt().setPlaintextAggregatorId(99); },
           "AbstractDecryptProtocol::setPlaintextAggregatorId - the plaintext-aggregator ID 99 "
           "is not a key-owner ID; the plaintext-aggregator must be one of the key-owners: 1, "
           "2, 3");
     }},
    {"verbosity of no member", 2, false,
     [](Party& p) {
       expectExactThrow<std::invalid_argument>(
           [&] { p.protocol->setVerbosity(9); },
           "verbosity is 9, not a member of Verbosity: VERBOSITY_NONE (0), VERBOSITY_LOW (1), "
           "VERBOSITY_REGULAR (2), VERBOSITY_DETAILED (3) or VERBOSITY_EXTRA_DETAILED (4)");
     }},
};

/// Participants 1, 2, 3 (the key owners) and 7; 1 is the plaintext aggregator.
std::vector<Party> refusalParties()
{
  std::vector<Party> parties = makeParties({1, 2, 3, 7}, {1, 2, 3}, 1, 1);
  addDecryptProtocols(parties, 1);
  return parties;
}

/// Runs every round, with participant 2 the holder of VALUES unless another
/// holds an input already; returns what the run printed.
std::string runWithHolder(std::vector<Party>& parties)
{
  // held is true when some participant already holds an input, as in the second-input case, so the
  // input is never set twice.
  bool held = false;
  for (Party& p : parties)
    held = held || p.protocol->isRole(MP_CIPHERTEXT_HOLDER);
  if (!held) {
    Party& holder = partyWithId(parties, 2);
    holder.decrypt().setInput(encrypted(*holder.he, VALUES));
  }
  // Standard output is captured so that the caller can require a run to print nothing.
  testing::internal::CaptureStdout();
  try {
    runAllRounds(parties);
  } catch (...) {
    // Ends the capture before rethrowing, so no capture is left open for the next run.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

} // namespace

// A refused call leaves everything a caller can read as it was, and a later
// run goes as it would have gone without the call.
TEST(DecryptProtocol, RefusedCallsChangeNothing)
{
  for (const RefusedCall& c : REFUSED_CALLS) {
    SCOPED_TRACE(c.name);
    std::vector<Party> parties = refusalParties();
    // A second world, built the same way, that never sees the refused call and serves as the
    // reference.
    std::vector<Party> untouched = refusalParties();
    if (c.holdsInput) {
      for (std::vector<Party>* world : {&parties, &untouched}) {
        Party& holder = partyWithId(*world, c.party);
        holder.decrypt().setInput(encrypted(*holder.he, VALUES));
      }
    }
    Party& refused = partyWithId(parties, c.party);
    // Everything readable at the refused participant must be the same before and after the call.
    const std::string before = observed(refused);
    c.refuse(refused);
    EXPECT_EQ(observed(refused), before);

    // The later run must print nothing and end in the same readable state at every participant as
    // the untouched world. It must also give aggregator 1 VALUES exactly. A throw here becomes a
    // failure, so the remaining cases still run.
    try {
      EXPECT_EQ(runWithHolder(parties), "");
      runWithHolder(untouched);
      EXPECT_EQ(observedAll(parties), observedAll(untouched));
      EXPECT_EQ(maxError(partyWithId(parties, 1).decrypt().getOutputVectorDouble(), VALUES),
                0.0);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the later run failed: " << e.what();
    }
  }
}

// A key owner whose round 2 is refused keeps no input from the message.
TEST(DecryptProtocol, RefusedRoundTwoKeepsNoInput)
{
  std::vector<Party> parties = refusalParties();
  Party& owner = partyWithId(parties, 3);
  std::vector<ProtocolMessage> outputs;
  // Round 1 completes without messages and moves key owner 3 to round 2.
  ASSERT_TRUE(owner.protocol->executeNextRound(outputs, {}));
  const std::string before = observed(owner);

  // A message in memory can carry what a loaded one cannot: a tensor holding
  // an empty tile.
  ProtocolMessage message(*partyWithId(parties, 2).he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  message.getImpl()->setCTileTensor(std::make_shared<CTileTensor>(withEmptyTile(*owner.he)));
  expectExactThrow<std::runtime_error>(
      [&] { owner.protocol->executeNextRound(outputs, {message}); },
      "Tile 0 of the input is empty: it holds no values");
  // Neither the round nor any output getter shows a trace of the refused message.
  EXPECT_EQ(observed(owner), before);
}
