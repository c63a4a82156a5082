/*
 * Holds an AES key as HE ciphertexts: its expanded round keys, each one as an AesBitwiseKey, or
 * all their bits packed into one compressed tile. heEncrypt builds either form from a plain key,
 * and uncompress splits the tile into per-round keys. Each call that replaces the state builds a
 * local AesKey and only then takes over its state through takeStateFrom. A failure part way
 * therefore leaves this key as it was. A load always ends uncompressed, and validatePrepared,
 * which AES conversion calls, requires that form at the top chain index or one below.
 */
#include "math/aes/AesKey.h"

#include <istream>
#include <ostream>
#include <string>
#include <utility>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesUtils.h"

namespace quorvane {

namespace {

// Largest round-key count accepted from a saved key before the key size is checked.
constexpr uint64_t MAX_SAVED_ROUND_KEYS = 100000;

} // namespace

AesKey::AesKey(const HeContext& he) : he(he) {}

AesKey::~AesKey() {}

std::shared_ptr<Saveable> AesKey::createAndLoad(const HeContext& he, const SaveableHeader& header,
                                                std::istream& in)
{
  auto key = std::make_shared<AesKey>(he);
  key->load(in, header);
  return key;
}

int32_t AesKey::getContextId() const { return he.getContextId(); }

std::string AesKey::getClassName() const { return "AesKey"; }

void AesKey::heEncrypt(const std::vector<uint8_t>& plainKey, bool compress)
{
  // The key size is in bits: a 16-byte key gives 128.
  const int plainKeySize = static_cast<int>(AesUtils::numBitsInByte * plainKey.size());
  AesBitwiseKey::validateKeySize(plainKeySize);
  const std::vector<std::vector<uint8_t>> clearRoundKeys = AesUtils::expandKey(plainKey);

  // Encrypted into a new key, whose state this one takes over on success.
  AesKey encrypted(he);
  encrypted.keySize = plainKeySize;
  encrypted.initialized = true;
  encrypted.compressed = compress;
  if (compress) {
    // All round keys go into one tile; otherwise each round key is encrypted on its own.
    encrypted.compressRoundKeys(clearRoundKeys);
  } else {
    for (const std::vector<uint8_t>& clearRoundKey : clearRoundKeys) {
      auto roundKey = std::make_shared<AesBitwiseKey>(he);
      roundKey->heEncrypt(clearRoundKey);
      encrypted.roundKeys.push_back(std::move(roundKey));
    }
  }
  takeStateFrom(encrypted);
}

void AesKey::encryptBits(const std::vector<bool>& bits)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  // The concatenated bits of all round keys must fit in the slots of one tile.
  QV_ASSERT(bits.size() <= he.slotCount(), "bits.size()= " + std::to_string(bits.size()) +
                                               " while he.slotCount()= " +
                                               std::to_string(he.slotCount()));
#pragma GCC diagnostic pop
  // Each bool becomes 0 or 1 in its own slot.
  std::vector<int> values(bits.begin(), bits.end());
  auto tile = std::make_shared<CTile>(he);
  Encoder(he).encodeEncrypt(*tile, values, -1);
  compressedBits = std::move(tile);
}

void AesKey::compressRoundKeys(const std::vector<std::vector<uint8_t>>& roundKeys)
{
  std::vector<bool> bits;
  for (const std::vector<uint8_t>& roundKey : roundKeys) {
    // Round keys are laid end to end in expansion order, each byte's bits in getBitAt order.
    // uncompress reads round key i back from offset numBitsInAesRoundKey * i.
    std::vector<bool> keyBits = bytesToBits(roundKey);
    bits.insert(bits.end(), keyBits.begin(), keyBits.end());
  }
  encryptBits(bits);
}

std::vector<bool> AesKey::bytesToBits(const std::vector<uint8_t>& bytes)
{
  std::vector<bool> bits;
  bits.reserve(bytes.size() * AesUtils::numBitsInByte);
  for (uint8_t byte : bytes)
    for (int i = 0; i < AesUtils::numBitsInByte; ++i)
      bits.push_back(AesUtils::getBitAt(byte, i, true));
  return bits;
}

void AesKey::uncompress()
{
  QV_ASSERT(compressed);
  validateLegal();
  std::vector<std::shared_ptr<AesBitwiseKey>> expanded;
  // The round-key count comes from keySize, not from the tile.
  for (int i = 0; i < getNumRoundKeys(); ++i) {
    auto roundKey = std::make_shared<AesBitwiseKey>(he);
    roundKey->initFromCompressed(*compressedBits, AesUtils::numBitsInAesRoundKey,
                                 AesUtils::numBitsInAesRoundKey * i);
    expanded.push_back(std::move(roundKey));
  }
  roundKeys = std::move(expanded);
  // The tile is dropped only after every round key was built from it, leaving the uncompressed
  // form that validateLegal checks.
  compressedBits = nullptr;
  compressed = false;
  validateLegal();
}

int AesKey::getNumRoundKeys() const
{
  // Refuses an unset (-1) or unsupported key size before the table lookup.
  AesBitwiseKey::validateKeySize(keySize);
  return AesUtils::keySizeToNumRoundKeys.at(keySize);
}

int AesKey::getChainIndex() const
{
  validateLegal();
  // The compressed form reads the chain index off its tile, the other off round key 0.
  if (compressed)
    return compressedBits->getChainIndex();
  return roundKeys[0]->getChainIndex();
}

void AesKey::validateLegal() const
{
  QV_ASSERT(initialized);
  QV_ASSERT(keySize != -1);
  if (compressed) {
    // A key is in exactly one form: compressed with a non-empty tile and no round keys, or
    // uncompressed with no tile and one valid round key per round.
    QV_ASSERT(roundKeys.empty());
    QV_ASSERT(compressedBits != nullptr);
    QV_ASSERT(!compressedBits->isEmpty());
  } else {
    QV_ASSERT(compressedBits == nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    QV_ASSERT(roundKeys.size() == getNumRoundKeys());
#pragma GCC diagnostic pop
    for (const auto& key : roundKeys) {
      QV_ASSERT(key != nullptr);
      key->validateRoundKey();
    }
  }
}

void AesKey::validatePrepared() const
{
  validateLegal();
  QV_ASSERT(!compressed);
  QV_ASSERT(getChainIndex() == he.getTopChainIndex() ||
            getChainIndex() == (he.getTopChainIndex() - 1));
}

void AesKey::checkSavable() const
{
  validateLegal();
  // Round keys are present only when uncompressed and the tile only when compressed, so at most
  // one of these loops does work.
  for (const auto& roundKey : roundKeys)
    roundKey->checkSavable();
  if (compressedBits)
    compressedBits->checkSave();
}

void AesKey::saveImpl(std::ostream& out) const
{
  // checkSavable has checked the key, its round keys and its compressed
  // bits. The round-key count is that of the key size (validateLegal), far
  // below what a load accepts.
  BinIoUtils::writeBool(out, initialized);
  BinIoUtils::writeBool(out, compressed);
  BinIoUtils::writeInt32(out, keySize);
  // The count is written so a load knows how many round keys follow; a compressed key writes 0.
  BinIoUtils::writeSizeT(out, roundKeys.size());
  for (const auto& roundKey : roundKeys)
    roundKey->savePart(out);
  BinIoUtils::writeBool(out, compressedBits != nullptr);
  if (compressedBits)
    compressedBits->savePart(out);
}

void AesKey::loadImpl(std::istream& in)
{
  // Read into a new key, whose state this one takes over once it is complete
  // and valid.
  AesKey loaded(he);
  loaded.initialized = BinIoUtils::readBool(in);
  loaded.compressed = BinIoUtils::readBool(in);
  loaded.keySize = BinIoUtils::readInt32(in);
  // The count is bounded before any round key is allocated, even before the key size is known to
  // be valid.
  const uint64_t numRoundKeys = BinIoUtils::readSizeTChecked(in, MAX_SAVED_ROUND_KEYS);
  AesBitwiseKey::validateKeySize(loaded.keySize);
  // The round-key count of the key being loaded.
  auto getNumRoundKeys = [&loaded] { return static_cast<uint64_t>(loaded.getNumRoundKeys()); };
  // 0 stands for a compressed key; any other count must match the key size, so for example a key
  // size needing 11 round keys refuses a count of 10.
  QV_ASSERT(numRoundKeys == getNumRoundKeys() || numRoundKeys == 0);

  for (uint64_t i = 0; i < numRoundKeys; ++i) {
    auto roundKey = std::make_shared<AesBitwiseKey>(he);
    roundKey->load(in);
    loaded.roundKeys.push_back(std::move(roundKey));
  }
  if (BinIoUtils::readBool(in)) {
    auto tile = std::make_shared<CTile>(he);
    tile->load(in);
    loaded.compressedBits = std::move(tile);
  }
  loaded.validateLegal();
  // A compressed saved key is expanded here, so a loaded key is always uncompressed.
  if (loaded.compressed)
    loaded.uncompress();
  takeStateFrom(loaded);
}

void AesKey::takeStateFrom(AesKey& other)
{
  // Swapping hands this key's former pointers to other, which releases them when it is destroyed.
  roundKeys.swap(other.roundKeys);
  compressedBits.swap(other.compressedBits);
  initialized = other.initialized;
  compressed = other.compressed;
  keySize = other.keySize;
}

} // namespace quorvane
