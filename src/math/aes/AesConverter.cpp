/*
 * Turns AES-CTR encrypted blocks into HE ciphertexts of their numbers. decrypt cuts the blocks
 * into batches of slotCount, one block per slot. For each batch it runs AES homomorphically on the
 * counter blocks (encryptCounters) to get one ciphertext per keystream bit. It combines each with
 * the matching data bit (decryptBatch), and NumbersExtractor reads numbers off the result. When
 * the bootstrap levels d lie in 5..13, an explicit schedule of reduceNoise, bootstrap and
 * chain-index lowering runs between AES steps. Otherwise the context's automatic bootstrapping
 * must keep the states alive.
 */
#include "math/aes/AesConverter.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/Assert.h"
#include "math/aes/AesKey.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesState.h"
#include "math/aes/impl/AesUtils.h"
#include "math/aes/impl/NumbersExtractor.h"

namespace quorvane {

namespace {

/// Elements batchNumber x batchSize up to, not including, the next batch or the end.
template <typename T>
std::vector<T> getBatch(const std::vector<T>& v, size_t batchNumber, size_t batchSize)
{
  // Example: 10 elements, batchSize 4: batch 2 starts at 8 and holds elements 8 and 9; batch 3
  // starts at 12 and is refused.
  const size_t start = batchNumber * batchSize;
  if (start >= v.size())
    throw std::invalid_argument("Cannot get batch number " + std::to_string(batchNumber) +
                                " with batch size " + std::to_string(batchSize) +
                                ", vector contains only " + std::to_string(v.size()) +
                                "elements");
  return std::vector<T>(v.begin() + start, v.begin() + std::min(v.size(), start + batchSize));
}

} // namespace

AesConverter::AesConverter(const HeContext& he, const AesKey& aesKey, Verbosity verbosity,
                           std::ostream* out)
    : he(he), aesKey(aesKey), verbosity(verbosity), out(out)
{
  QV_ASSERT(out != nullptr);
  checkMember(verbosity, "verbosity");
  if (!he.getBootstrappable())
    throw std::runtime_error("AES converter requires bootstrappable HE context");
  aesKey.validatePrepared();
  // One round key precedes the rounds, so for example 11 round keys give 10 rounds.
  numRounds = static_cast<int>(aesKey.getRoundKeys().size()) - 1;

  // The schedule bootstraps to the target and XORs round keys into states
  // there or just below it; the key and the target must allow that.
  const int target = he.getChainIndexAfterBootstrapping();
  const int keyChainIndex = aesKey.getChainIndex();
  // Example: with the target at 12, the key must be at chain index 11 or above.
  if (keyChainIndex < target - 1)
    throw std::runtime_error("AES converter requires the AES key at chain index " +
                             std::to_string(target - 1) +
                             " or above (the chain index after bootstrapping minus one), but "
                             "the key is at chain index " +
                             std::to_string(keyChainIndex));
  if (target > he.getTopChainIndex())
    throw std::runtime_error("AES converter requires the chain index after bootstrapping (" +
                             std::to_string(target) + ") not to exceed the top chain index (" +
                             std::to_string(he.getTopChainIndex()) + ")");
}

std::vector<std::vector<std::shared_ptr<CTile>>>
AesConverter::decrypt(const std::vector<uint8_t>& iv,
                      const std::vector<std::vector<uint8_t>>& blocks,
                      const NumberConfig& numberConfig)
{
  AesUtils::validateIv(iv);
  AesUtils::validateAesBlocks(blocks);
  std::vector<std::vector<uint8_t>> counters;
  // One counter block per data block, in the same order, so batch i of both lists lines up slot by
  // slot.
  AesUtils::getCounterBlocks(counters, iv, static_cast<int>(blocks.size()), false);
  const size_t batchSize = he.slotCount();
  // Rounded up so the last, partial batch is kept: 10 blocks over 4 slots give 3 batches of 4, 4
  // and 2 blocks.
  const size_t numBatches =
      static_cast<size_t>(std::ceil(static_cast<double>(blocks.size()) / batchSize));
  std::vector<Batch> res;
  for (size_t i = 0; i < numBatches; ++i) {
    const Batch bits =
        decryptBatch(getBatch(blocks, i, batchSize), getBatch(counters, i, batchSize));
    res.push_back(NumbersExtractor::extract(bits, numberConfig));
  }
  return res;
}

std::vector<std::shared_ptr<CTile>>
AesConverter::decryptBatch(const std::vector<std::vector<uint8_t>>& dataBlocks,
                           const std::vector<std::vector<uint8_t>>& counterBlocks)
{
  // One ciphertext per bit of the AES block, at index numBitsInByte * byte + bit, which the loop
  // below reads by the same formula.
  std::vector<std::shared_ptr<CTile>> ks = encryptCounters(counterBlocks);
  Encoder encoder(he);
  for (int b = 0; b < AesUtils::numBytesInAesBlock; ++b)
    for (int i = 0; i < AesUtils::numBitsInByte; ++i) {
      // Slots past the last block stay 0.
      std::vector<int> bits(he.slotCount(), 0);
      for (size_t j = 0; j < dataBlocks.size(); ++j)
        bits.at(j) = AesUtils::getBitAt(dataBlocks[j].at(b), i, true) ? 1 : 0;
      PTile p(he);
      encoder.encode(p, bits, -1);
      CTile& x = *ks[AesUtils::numBitsInByte * b + i];
      // For bits of 0 and 1, (x - p) squared equals x XOR p, so the subtraction and the square
      // below give the data bit XOR the keystream bit.
      x.subPlain(p);
      // The square uses a level; a state already at the minimum chain index for bootstrapping is
      // bootstrapped first.
      if (hasExplicitSchedule() && x.getChainIndex() == he.getMinChainIndexForBootstrapping())
        x.bootstrap();
      x.square();
    }
  return ks;
}

std::vector<std::shared_ptr<CTile>>
AesConverter::encryptCounters(const std::vector<std::vector<uint8_t>>& counterBlocks)
{
  const bool explicitSchedule = hasExplicitSchedule();
  if (!explicitSchedule && !he.getAutomaticBootstrapping())
    throw std::runtime_error(
        "AES converter requires HE context with automatic bootstrapping for the given HE "
        "context");
  const std::vector<std::shared_ptr<AesBitwiseKey>>& roundKeys = aesKey.getRoundKeys();
  auto banner = [&](int round) {
    if (verbosity != VERBOSITY_NONE)
      *out << "*** Starting AES round " << round << " ***" << std::endl;
  };

  AesState state(he, true, verbosity, out);
  // Counters are encrypted at the chain index that the schedule starts from (getCiToEncrypt).
  state.heEncrypt(counterBlocks, getCiToEncrypt());
  state.addRoundKey(*roundKeys.at(0));
  for (int r = 1; r < numRounds; ++r) {
    banner(r);
    state.subBytes();
    handleNoiseAfterSubBytes(state);
    state.shiftRows();
    state.mixColumns();
    if (explicitSchedule)
      handleNoiseAfterMixColumns(state);
    state.addRoundKey(*roundKeys.at(r));
    if (explicitSchedule)
      handleNoiseAfterAddRoundKey(state);
  }
  // The last round has no mixColumns and none of the noise handlers. Under the explicit schedule
  // it bootstraps before its round key.
  banner(numRounds);
  state.subBytes();
  state.shiftRows();
  if (explicitSchedule)
    state.bootstrap();
  state.addRoundKey(*roundKeys.at(numRounds));
  state.reduceNoise();
  return state.getAllBits();
}

int AesConverter::getCiToEncrypt() const
{
  // Without an explicit schedule the counters simply match the key's chain index.
  const int keyCi = aesKey.getRoundKeys().at(0)->getChainIndex();
  if (!hasExplicitSchedule())
    return keyCi;
  const int m = he.getMinChainIndexForBootstrapping();
  const int k = keyCi - m;
  const int d = getBootstrapLevels();
  if (d == 8) {
    QV_ASSERT(isAboveMinBsCi(keyCi, 7));
    // Example for d = 8: a key at m + 9 gives k = 9 and encryption at m + 8; a key at m + 7 gives
    // m + 7.
    return k >= 8 ? m + 8 : m + 7;
  }
  QV_ASSERT(isAboveMinBsCi(keyCi, 4));
  // Example: d = 12 and a key at m + 11 give m + 10; d = 6 and a key at m + 9 give m + 7; d = 5 or
  // 9 always give m + 4.
  if (k >= 10 && (d == 12 || d == 13))
    return m + 10;
  if (k >= 7 && (d == 6 || d == 7 || d == 12 || d == 13))
    return m + 7;
  return m + 4;
}

void AesConverter::handleNoiseAfterSubBytes(AesState& state)
{
  if (!hasExplicitSchedule())
    return;
  const int d = getBootstrapLevels();
  // With d = 8 and two levels left, the states are reduced, bootstrapped and moved down to m + 7
  // in one step, skipping the switch.
  if (d == 8 && getLevelsAboveMin(state) == 2) {
    state.reduceNoise();
    state.bootstrap();
    state.setChainIndex(he.getMinChainIndexForBootstrapping() + 7);
    return;
  }
  // fresh tells the cases below whether the states sit at the chain index after bootstrapping,
  // where some values of d first spend levels.
  const bool fresh = openNoiseStep(state);
  switch (d) {
  case 5:
  case 9:
    state.reduceNoise();
    break;
  case 6:
  case 12:
    if (fresh)
      state.reduceNoise();
    break;
  case 7:
  case 13:
    if (fresh) {
      lower(state, 1);
      state.reduceNoise();
    }
    break;
  case 8:
    if (fresh) {
      lower(state, 2);
      state.reduceNoise();
    }
    break;
  case 10:
    lower(state, 1);
    state.reduceNoise();
    break;
  case 11:
    lower(state, 2);
    state.reduceNoise();
    break;
  }
}

void AesConverter::handleNoiseAfterMixColumns(AesState& state)
{
  const int d = getBootstrapLevels();
  const int r0 = getLevelsAboveMin(state);
  // The same shortcut as after subBytes, except that the states stay at the chain index the
  // bootstrap gives.
  if (d == 8 && r0 == 2) {
    state.reduceNoise();
    state.bootstrap();
    return;
  }
  const bool fresh = openNoiseStep(state);
  switch (d) {
  case 5:
    lower(state, 1);
    break;
  case 6:
  case 8:
    if (fresh)
      state.reduceNoise();
    break;
  case 7:
    if (fresh) {
      lower(state, 1);
      state.reduceNoise();
    }
    break;
  case 12:
    // With d = 12 noise is also reduced when three levels are left above the minimum, not only on
    // fresh states.
    if (fresh || r0 == 3)
      state.reduceNoise();
    break;
  case 13:
    if (fresh) {
      lower(state, 1);
      state.reduceNoise();
    } else if (r0 == 3) {
      state.reduceNoise();
    }
    break;
  }
}

void AesConverter::handleNoiseAfterAddRoundKey(AesState& state)
{
  const int d = getBootstrapLevels();
  const int r0 = getLevelsAboveMin(state);
  const bool fresh = openNoiseStep(state);
  switch (d) {
  case 7:
    if (fresh)
      lower(state, 1);
    break;
  case 8:
    if (fresh || r0 == 2)
      state.reduceNoise();
    break;
  case 12:
    if (fresh)
      state.reduceNoise();
    break;
  }
  // A state left at the minimum is bootstrapped now, so the next round's subBytes starts with
  // levels to spend.
  if (getLevelsAboveMin(state) == 0)
    state.bootstrap();
}

bool AesConverter::openNoiseStep(AesState& state) const
{
  if (getLevelsAboveMin(state) == 0)
    state.bootstrap();
  // True both right after the bootstrap above and for states that were already at that chain
  // index.
  return state.getChainIndex() == he.getChainIndexAfterBootstrapping();
}

int AesConverter::getLevelsAboveMin(const AesState& state) const
{
  return state.getChainIndex() - he.getMinChainIndexForBootstrapping();
}

int AesConverter::getBootstrapLevels() const
{
  return he.getChainIndexAfterBootstrapping() - he.getMinChainIndexForBootstrapping();
}

bool AesConverter::hasExplicitSchedule() const
{
  const int d = getBootstrapLevels();
  // Outside this range no schedule is written, and encryptCounters then requires automatic
  // bootstrapping.
  return d >= 5 && d <= 13;
}

bool AesConverter::isAboveMinBsCi(int chainIndex, int n) const
{
  return chainIndex - he.getMinChainIndexForBootstrapping() >= n;
}

void AesConverter::lower(AesState& state, int n)
{
  // Moves every ciphertext of the state n chain indices down.
  state.setChainIndex(state.getChainIndex() - n);
}

} // namespace quorvane
