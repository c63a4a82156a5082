/*
 * Implements the input, output and round-one parts of joint decryption. setInput on the ciphertext
 * holder, or setInputFromMessage on a key owner, stores one of three input kinds, which the
 * usingEncryptedData, usingCTileTensor and usingCTile flags mark. transformInputToCTileVector
 * flattens that input into a list of tiles, and transformPTileVectorToOutput decodes the matching
 * decrypted plaintexts into the output of the same kind, so both must walk the input in the same
 * order. executeRoundOne sends the holder's input to the key owners under a freshly drawn run id.
 * resetProtocol clears the input, the outputs and runId, but keeps usedRunIds.
 */
#include "hebase/impl/AbstractDecryptProtocol.h"

#include <set>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PTile.h"
#include "hebase/impl/ProtocolMessage.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/RandomId.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"

namespace quorvane {

namespace {

// Copies the tensor's used tiles in flat-index order, which is the order buildPTileTensor fills
// them back in. Each tile is read as a CTile.
void appendTiles(std::vector<CTile>& tiles, const CTileTensor& tensor)
{
  const int n = tensor.getNumUsedTiles();
  for (int i = 0; i < n; ++i)
    tiles.push_back(static_cast<const CTile&>(tensor.getTileByFlatIndex(i)));
}

} // namespace

PTileTensor buildPTileTensor(const HeContext& he, const TTShape& shape,
                             const std::vector<PTile>& plaintexts)
{
  const int count = shape.getNumUsedTiles();
  // The count is checked before any tensor is built; for example, a shape with 6 used tiles and a
  // vector of 5 plaintexts is reported here.
  if (static_cast<size_t>(count) != plaintexts.size())
    shape.reportError("number of tiles in the given shape doesn't match the vector size. The "
                      "given shape has " +
                      std::to_string(count) + " tiles. While the given vector is of size " +
                      std::to_string(plaintexts.size()) + ".");
  PTileTensor res(he, shape);
  // Flat tile i takes plaintext i, which mirrors appendTiles, so a tensor that is flattened and
  // rebuilt keeps every tile in its place.
  for (int i = 0; i < count; ++i)
    static_cast<PTile&>(res.getMutableTile(i)) = plaintexts[i];
  // setInput treats an unpacked tensor as empty, so the rebuilt tensor is marked packed.
  res.setPacked(true);
  return res;
}

AbstractDecryptProtocol::AbstractDecryptProtocol(const HeContext& he) : AbstractProtocol(he)
{
  // This is the type stamped into each message that executeRoundOne builds.
  protocolType = PROTOCOL_DECRYPT;
}

AbstractDecryptProtocol::~AbstractDecryptProtocol() {}

void AbstractDecryptProtocol::validateNotInit() const
{
  // Any one flag counts as set, so a second setInput is refused even when it has another input
  // kind.
  if (usingEncryptedData || usingCTileTensor || usingCTile)
    throw std::runtime_error("AbstractDecryptProtocol::validateNotInit - input is already set.");
}

void AbstractDecryptProtocol::validateInit() const
{
  if (!usingEncryptedData && !usingCTileTensor && !usingCTile)
    throw std::runtime_error("AbstractDecryptProtocol::validateInit - input is not set.");
}

namespace {

template <typename T>
std::shared_ptr<T> copyOfInput(const T& input)
{
  return std::make_shared<T>(input);
}

// The input travels inside a saved message, which cannot hold a data set
// attached to a storage: its batches are read into a data set in memory.
std::shared_ptr<EncryptedData> copyOfInput(const EncryptedData& input)
{
  // A data set attached to neither storage is copied as it is. Otherwise its batches are added
  // into a new in-memory set of the same context, and that step can fail while reading a stored
  // batch.
  if (!input.isInputStorageAttached() && !input.isOutputStorageAttached())
    return std::make_shared<EncryptedData>(input);
  auto res = std::make_shared<EncryptedData>(input.getHeContext());
  res->addEncryptedData(input);
  return res;
}

// A copy of the holder's input; an empty one, or one of another context, is
// refused.
template <typename T>
std::shared_ptr<T> checkedCopyOfInput(const HeContext& he, const T& input, bool empty)
{
  // Each caller computes empty in its own way: isEmpty for a tile, not packed for a tensor, and
  // zero batches for a data set.
  if (empty)
    throw std::invalid_argument("AbstractDecryptProtocol::setInput - input is empty");
  // Contexts are compared by id, not by object.
  if (input.getContextId() != he.getContextId())
    throw std::invalid_argument(
        "AbstractDecryptProtocol::setInput - the input belongs to another context (context id " +
        std::to_string(input.getContextId()) + ", expected " +
        std::to_string(he.getContextId()) + ")");
  return copyOfInput(input);
}

} // namespace

// Every check, and the copy (which reads a stored data set), comes before the
// role: a refused input leaves the protocol as it was.

void AbstractDecryptProtocol::setInput(const CTile& input)
{
  validateNotInit();
  std::shared_ptr<CTile> copy = checkedCopyOfInput(he, input, input.isEmpty());
  addRole(MP_CIPHERTEXT_HOLDER);
  inputCTile = std::move(copy);
  usingCTile = true;
}

void AbstractDecryptProtocol::setInput(const CTileTensor& input)
{
  validateNotInit();
  // The tiles are checked before the packed test, so a packed tensor that holds an emptied tile is
  // refused here.
  input.checkTilesHoldValues("the input");
  std::shared_ptr<CTileTensor> copy = checkedCopyOfInput(he, input, !input.isPacked());
  addRole(MP_CIPHERTEXT_HOLDER);
  inputCTileTensor = std::move(copy);
  usingCTileTensor = true;
}

void AbstractDecryptProtocol::setInput(const EncryptedData& input)
{
  validateNotInit();
  input.checkItemsHoldValues();
  std::shared_ptr<EncryptedData> copy =
      checkedCopyOfInput(he, input, input.getNumBatches() == 0);
  addRole(MP_CIPHERTEXT_HOLDER);
  inputEncryptedData = std::move(copy);
  usingEncryptedData = true;
}

void AbstractDecryptProtocol::setPlaintextAggregatorId(int id)
{
  const MultiPartyConfig& config = getMultiPartyConfig();
  // When this participant names itself, addRole makes the key-owner check. When it names another
  // participant, the check below runs against the config.
  if (id == config.participantId) {
    // A participant that owns no key is refused the role, and keeps the id it had.
    addRole(MP_PLAINTEXT_AGGREGATOR);
    plaintextAggregatorId = id;
    return;
  }
  // Only a key owner can take the role: any other id would leave the output
  // with nobody while every round reports complete.
  if (!config.isIdKeyOwner(id)) {
    // The owner ids go through a std::set, so the message lists them sorted and without
    // duplicates. For example, owners {3, 1, 3} give "1, 3", and an empty list gives "none".
    const std::set<int> keyOwners(config.keyOwnersIds.begin(), config.keyOwnersIds.end());
    std::string list;
    for (int owner : keyOwners)
      list += (list.empty() ? "" : ", ") + std::to_string(owner);
    throw std::invalid_argument(
        "AbstractDecryptProtocol::setPlaintextAggregatorId - the plaintext-aggregator ID " +
        std::to_string(id) +
        " is not a key-owner ID; the plaintext-aggregator must be one of the key-owners: " +
        (list.empty() ? "none" : list));
  }
  // Another participant's id is only recorded here. That participant takes the role when it makes
  // the same call with its own id.
  plaintextAggregatorId = id;
}

std::vector<double> AbstractDecryptProtocol::getOutputVectorDouble() const
{
  // Each getter answers only for its own input kind. Before the output is decoded it returns the
  // still-empty member and does not throw.
  if (!usingCTile)
    throw std::runtime_error("AbstractDecryptProtocol::getOutputVectorDouble - protocol was not "
                             "initialized with CTile");
  return outputVectorDouble;
}

DoubleTensor AbstractDecryptProtocol::getOutputDoubleTensor() const
{
  if (!usingCTileTensor)
    throw std::runtime_error("AbstractDecryptProtocol::getOutputDoubleTensor - protocol was not "
                             "initialized with CTileTensor");
  return outputDoubleTensor;
}

std::vector<std::shared_ptr<const DoubleTensor>>
AbstractDecryptProtocol::getOutputVectorDoubleTensorCPtr() const
{
  if (!usingEncryptedData)
    throw std::runtime_error("AbstractDecryptProtocol::getOutputVectorDoubleTensorCPtr - "
                             "protocol was not initialized with EncryptedData");
  return outputVectorDoubleTensor;
}

void AbstractDecryptProtocol::setInputFromMessage(
    const std::vector<ProtocolMessage>& inputMessages)
{
  // Only the first message is read. at(0) throws std::out_of_range on an empty list.
  const ProtocolMessage& message = inputMessages.at(0);
  const AbstractProtocolMessage& impl = *message.getImpl();
  if (!impl.getEncryptedData() && !impl.getCTileTensor() && !impl.getCTile())
    throwInvalidMessage(message, "The message does not contain encrypted input.");
  inputEncryptedData = impl.getEncryptedData();
  inputCTileTensor = impl.getCTileTensor();
  inputCTile = impl.getCTile();
  // The kinds have a priority: EncryptedData first, then CTileTensor, then CTile. When several
  // payloads are present only the first one counts, although all three pointers are kept.
  usingEncryptedData = inputEncryptedData != nullptr;
  usingCTileTensor = !usingEncryptedData && inputCTileTensor != nullptr;
  usingCTile = !usingEncryptedData && !usingCTileTensor;
}

void AbstractDecryptProtocol::clearInput()
{
  usingEncryptedData = false;
  inputEncryptedData.reset();
  usingCTileTensor = false;
  inputCTileTensor.reset();
  usingCTile = false;
  inputCTile.reset();
}

void AbstractDecryptProtocol::checkInputHoldsValues() const
{
  // Only tensor and data-set inputs are checked; a single tile passes through unchecked.
  if (usingEncryptedData)
    inputEncryptedData->checkItemsHoldValues();
  else if (usingCTileTensor)
    inputCTileTensor->checkTilesHoldValues("the input");
}

std::vector<CTile> AbstractDecryptProtocol::transformInputToCTileVector() const
{
  checkInputHoldsValues();
  std::vector<CTile> tiles;
  // The data-set branch runs before validateInit. It goes batch by batch and then item by item;
  // for example, items with 3, 2 and 4 used tiles give 9 tiles.
  if (usingEncryptedData) {
    for (size_t b = 0; b < inputEncryptedData->getNumBatches(); ++b) {
      const EncryptedBatch batch = inputEncryptedData->getBatch(b);
      for (size_t i = 0; i < batch.getNumItems(); ++i)
        appendTiles(tiles, *batch.getItem(i));
    }
    return tiles;
  }
  validateInit();
  if (usingCTileTensor) {
    appendTiles(tiles, *inputCTileTensor);
    return tiles;
  }
  QV_ASSERT(usingCTile);
  tiles.push_back(*inputCTile);
  return tiles;
}

void AbstractDecryptProtocol::transformPTileVectorToOutput(const std::vector<PTile>& plaintexts)
{
  if (usingEncryptedData) {
    TTEncoder encoder(he, 0);
    std::vector<std::shared_ptr<const DoubleTensor>> outputs;
    size_t offset = 0;
    for (size_t b = 0; b < inputEncryptedData->getNumBatches(); ++b) {
      const EncryptedBatch batch = inputEncryptedData->getBatch(b);
      for (size_t i = 0; i < batch.getNumItems(); ++i) {
        const CTileTensor& item = *batch.getItem(i);
        // The plaintexts needed up to and including this item.
        const size_t numTiles = offset + item.getNumUsedTiles();
        QV_ASSERT(plaintexts.size() >= numTiles);
        // For example, items of 3 and then 2 tiles take plaintexts [0,3) and then [3,5). offset
        // moves to numTiles, so the slices never overlap.
        const std::vector<PTile> itemTiles(plaintexts.begin() + offset,
                                           plaintexts.begin() + numTiles);
        // Each item is rebuilt with its own shape and decoded into its own const tensor.
        outputs.push_back(std::make_shared<const DoubleTensor>(
            encoder.decodeDouble(buildPTileTensor(he, item.getShape(), itemTiles))));
        offset = numTiles;
      }
    }
    // The output is assigned only after every item has decoded, so a failure leaves the previous
    // output as it was.
    outputVectorDoubleTensor = std::move(outputs);
    return;
  }
  validateInit();
  if (usingCTileTensor) {
    TTEncoder encoder(he, 0);
    outputDoubleTensor =
        encoder.decodeDouble(buildPTileTensor(he, inputCTileTensor->getShape(), plaintexts));
    return;
  }
  QV_ASSERT(usingCTile);
  QV_ASSERT(plaintexts.size() == 1);
  // A single tile is decoded with the plain Encoder into a vector of doubles.
  outputVectorDouble = Encoder(he).decodeDouble(plaintexts[0]);
}

bool AbstractDecryptProtocol::executeRoundOne(std::vector<ProtocolMessage>& outputMessages,
                                              const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  // Round one takes no input messages. The output list is cleared first, so a participant that
  // sends nothing returns an empty list.
  QV_ASSERT(inputMessages.size() == 0);
  // Every participant checks this, whether or not it holds the input.
  if (plaintextAggregatorId == -1)
    throw std::runtime_error(
        "AbstractDecryptProtocol::executeRoundOne - Plaintext aggregator ID is not set.");
  // Participants other than the holder finish round one at once and send nothing.
  if (!isRole(MP_CIPHERTEXT_HOLDER))
    return true;
  validateInit();
  checkInputHoldsValues();
  // The message is addressed to the key-owner role for the next round. Its payload pointer is
  // shared with this protocol's input and is not copied.
  ProtocolMessage message(he, protocolType, MP_KEY_OWNER, currentRound + 1);
  AbstractProtocolMessage& impl = *message.getImpl();
  if (usingEncryptedData) {
    impl.setEncryptedData(inputEncryptedData);
  } else if (usingCTileTensor) {
    impl.setCTileTensor(inputCTileTensor);
  } else {
    QV_ASSERT(usingCTile);
    impl.setCTile(inputCTile);
  }
  // The drawn id becomes the message's protocol id and this holder's runId, and it is added to
  // usedRunIds.
  const int32_t id = drawRandomId();
  impl.setProtocolId(id);
  outputMessages.push_back(message);
  runId = id;
  usedRunIds.insert(id);
  return true;
}

void AbstractDecryptProtocol::resetProtocol()
{
  // The base reset runs first. This class then drops only the aggregator and ciphertext-holder
  // roles, and leaves MP_PLAINTEXT_AGGREGATOR, plaintextAggregatorId and usedRunIds untouched.
  AbstractProtocol::resetProtocol();
  clearInput();
  outputVectorDoubleTensor.clear();
  outputDoubleTensor = DoubleTensor();
  outputVectorDouble.clear();
  runId = 0;
  roles.erase(MP_AGGREGATOR);
  roles.erase(MP_CIPHERTEXT_HOLDER);
}

} // namespace quorvane
