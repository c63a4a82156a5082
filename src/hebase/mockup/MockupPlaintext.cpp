/*
 * Holds the clear slot values of a plaintext together with a chain index, scale and device. Its
 * static body helpers are also used by MockupCiphertext, a friend class. A body is an 8-byte
 * count, 16 bytes per value and a 4-byte chain index. loadBody checks a body against the context
 * before changing anything. load then reports non-empty values to the context's value tracking.
 */
#include "hebase/mockup/MockupPlaintext.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/BinIoUtils.h"

namespace quorvane {

MockupPlaintext::MockupPlaintext(const MockupContext& he)
    : AbstractPlaintext(he), mockupContext(&he)
{
}

MockupPlaintext::~MockupPlaintext() {}

std::shared_ptr<AbstractPlaintext> MockupPlaintext::doClone() const
{
  // Uses new because the copy constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<AbstractPlaintext>(new MockupPlaintext(*this));
}

void MockupPlaintext::checkBodySavable(size_t numValues, bool plaintext)
{
  BinIoUtils::checkSavedCount(plaintext ? "a mockup plaintext" : "a mockup ciphertext", numValues,
                              "values");
}

int64_t MockupPlaintext::saveBody(std::ostream& out,
                                  const std::vector<std::complex<double>>& values,
                                  int32_t chainIndex, bool plaintext)
{
  checkBodySavable(values.size(), plaintext);
  BinIoUtils::writeSizeT(out, values.size());
  for (const std::complex<double>& v : values) {
    BinIoUtils::writeDouble(out, v.real());
    BinIoUtils::writeDouble(out, v.imag());
  }
  BinIoUtils::writeInt32(out, chainIndex);
  if (!out)
    throw std::runtime_error("Failed to write a mockup ciphertext or plaintext");
  // Matches the bytes written; e.g. 4 values give 8 + 64 + 4 = 76.
  return static_cast<int64_t>(8 + 16 * values.size() + 4);
}

int64_t MockupPlaintext::loadBody(std::istream& in, const HeContext& he, bool plaintext,
                                  std::vector<std::complex<double>>& values, int32_t& chainIndex)
{
  // The count is capped before the vector below is allocated.
  uint64_t n = BinIoUtils::readSizeTChecked(in, BinIoUtils::MAX_ELEMENT_COUNT);
  uint64_t slots = static_cast<uint64_t>(he.slotCount());
  auto refuseCount = [&] {
    throw std::runtime_error("Invalid saved mockup tile: the value count is " +
                             std::to_string(n) + ", expected the context's slot count " +
                             std::to_string(slots));
  };
  // No values: an empty tile, saved as it was made.
  const bool empty = n == 0;
  if (n != slots && !empty)
    refuseCount();
  // Values are read into a local vector, so the outputs stay untouched if a later read or check
  // throws.
  std::vector<std::complex<double>> loaded(n);
  for (uint64_t i = 0; i < n; ++i) {
    double re = BinIoUtils::readDouble(in);
    double im = BinIoUtils::readDouble(in);
    loaded[i] = std::complex<double>(re, im);
  }
  int32_t loadedChainIndex = BinIoUtils::readInt32(in);
  // Tiles of a context that hides chain indexes carry -1; a bootstrap may
  // raise a tile to the context's target, which can lie above the top.
  int lowest = he.getTraits().getSupportsExplicitChainIndices() ? 0 : -1;
  int highest = he.getTopChainIndex();
  if (he.getBootstrappable())
    highest = std::max(highest, he.getChainIndexAfterBootstrapping());
  if (empty) {
    // An empty ciphertext is always at -1; an empty plaintext may have been
    // given a chain index.
    if (!plaintext && loadedChainIndex != -1)
      refuseCount();
    lowest = -1;
  }
  if (loadedChainIndex < lowest || loadedChainIndex > highest)
    throw std::runtime_error("Invalid saved mockup tile: the chain index is " +
                             std::to_string(loadedChainIndex) + ", expected a value in [" +
                             std::to_string(lowest) + ", " + std::to_string(highest) + "]");
  values = std::move(loaded);
  chainIndex = loadedChainIndex;
  return static_cast<int64_t>(8 + 16 * n + 4);
}

int64_t MockupPlaintext::save(std::ostream& out) const
{
  return saveBody(out, rawVals, chainIndex, true);
}

void MockupPlaintext::checkSavable() const { checkBodySavable(rawVals.size(), true); }

int64_t MockupPlaintext::load(std::istream& in)
{
  int64_t read = loadBody(in, he, true, rawVals, chainIndex);
  // Uses getChainIndex, not the field, so a context that hides chain indexes is passed -1.
  if (!rawVals.empty())
    mockupContext->trackValues(rawVals, getChainIndex());
  return read;
}

void MockupPlaintext::setChainIndex(int newChainIndex)
{
  // Ignored silently when the context hides chain indexes.
  if (!he.getTraits().getSupportsExplicitChainIndices())
    return;
  int top = he.getTopChainIndex();
  if (newChainIndex < 0 || newChainIndex > top)
    throw std::invalid_argument("Given chain index is out of range. Given chain index: " +
                                std::to_string(newChainIndex) + ", allowed range: [0, " +
                                std::to_string(top) + "]");
  chainIndex = newChainIndex;
  mockupContext->trackValues(rawVals, getChainIndex());
  mockupContext->trackChainIndex(newChainIndex);
}

int MockupPlaintext::getChainIndex() const
{
  // The stored index is kept while hidden and shows again if the traits change.
  return he.getTraits().getSupportsExplicitChainIndices() ? chainIndex : -1;
}

int MockupPlaintext::slotCount() const { return he.slotCount(); }

} // namespace quorvane
