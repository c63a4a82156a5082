/*
 * Holds AES data bit-sliced under HE. heEncrypt spreads up to slotCount blocks over byte rows of 8
 * ciphertexts, one block per slot, and marks the element packed; from then on validate guards
 * every reader. The chain-index helpers and bootstrap act on all tiles together. getBit and
 * getByte hand out the shared tiles by byte index or by AES state position, and debugPrint reports
 * progress, decrypting when asked. save writes a 14-byte field header and then every tile; load
 * reads into local storage and commits only once validate(true) passes, so encryption and loading
 * are each all-or-nothing.
 */
#include "math/aes/impl/AesElement.h"

#include <chrono>
#include <cmath>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <algorithm>
#include <utility>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/aes/impl/AesUtils.h"

namespace quorvane {

namespace {

// Bytes of the fields before the tiles: packed, numBlocks, lsbFirst,
// bytesSize, bitsSize.
constexpr std::streamoff FIELDS_SIZE = 1 + 4 + 1 + 4 + 4;

// Monotonic time for the gaps between detailed reports; a steady clock never goes back, so a gap
// is never negative.
int64_t steadyNanoseconds()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

AesElement::AesElement(const HeContext& he, Verbosity verbosity, std::ostream* out)
    : he(he), verbosity(verbosity), out(out)
{
  // out is kept as a raw pointer and every printStatus writes to it, so a null stream is refused
  // here rather than at the first report.
  QV_ASSERT(out != nullptr);
  checkMember(verbosity, "verbosity");
}

AesElement::AesElement(const AesElement& src)
    : SaveableBasic(src), he(src.he), packed(src.packed), numBlocks(src.numBlocks),
      lsbFirst(src.lsbFirst), verbosity(src.verbosity), out(src.out)
{
  // Each non-null tile gets its own new CTile, so lowering or bootstrapping the copy does not
  // touch the tiles of src; null entries stay null.
  tiles.reserve(src.tiles.size());
  for (const auto& row : src.tiles) {
    std::vector<std::shared_ptr<CTile>> copy;
    copy.reserve(row.size());
    for (const auto& bit : row)
      copy.push_back(bit ? std::make_shared<CTile>(*bit) : nullptr);
    tiles.push_back(std::move(copy));
  }
}

AesElement::~AesElement() {}

void AesElement::heEncrypt(const std::vector<std::vector<uint8_t>>& blocks, int chainIndex,
                           bool lsbFirst)
{
  // An element is encrypted only once; a packed element is refused before any work is done.
  if (packed)
    throw std::runtime_error("This AES element has already been packed");
  validateBlocks(blocks);

  // Encrypted into new rows first; the element changes only on success.
  const size_t numBytes = blocks.front().size();
  Encoder encoder(he);
  // Example: 3 blocks of 16 bytes give 16 rows of 8 tiles, 128 encryptions. Tile (i, j) holds bit
  // j of byte i of blocks 0, 1 and 2 in slots 0 to 2, and zero in every other slot. The order of
  // bits inside a byte follows lsbFirst through getBitAt.
  std::vector<std::vector<std::shared_ptr<CTile>>> encrypted(numBytes);
  for (size_t i = 0; i < numBytes; ++i) {
    for (int j = 0; j < AesUtils::numBitsInByte; ++j) {
      std::vector<int> bits(he.slotCount(), 0);
      for (size_t k = 0; k < blocks.size(); ++k)
        bits[k] = AesUtils::getBitAt(blocks[k][i], j, lsbFirst) ? 1 : 0;
      auto tile = std::make_shared<CTile>(he);
      encoder.encodeEncrypt(*tile, bits, chainIndex);
      encrypted[i].push_back(std::move(tile));
    }
  }
  // State is assigned only after every encryption has succeeded, so a throwing encodeEncrypt
  // leaves the element as it was.
  numBlocks = static_cast<int>(blocks.size());
  this->lsbFirst = lsbFirst;
  tiles = std::move(encrypted);
  packed = true;
  printStatus("encrypted under FHE");
}

void AesElement::validateBlocks(const std::vector<std::vector<uint8_t>>& blocks) const
{
  // Rules: at least one block, no more blocks than slots (one slot per block), no empty block, and
  // every block as long as the first. The length itself is not limited to 16 bytes here.
  if (blocks.empty())
    throw std::runtime_error("No data was given to encrypt in AES element");
  if (blocks.size() > static_cast<size_t>(he.slotCount()))
    throw std::runtime_error(
        "Number of AES blocks exceeds the maximal number (determined by the number of slots of "
        "the HeContext). Number of given AES blocks= " +
        std::to_string(blocks.size()) +
        ". Maximal possible number of AES blocks= " + std::to_string(he.slotCount()));
  const size_t firstSize = blocks.front().size();
  if (firstSize == 0)
    throw std::runtime_error("An empty AES block was given");
  for (const auto& block : blocks)
    if (block.size() != firstSize)
      throw std::runtime_error("All AES blocks should be of the same size. Received first block "
                               "of size " +
                               std::to_string(firstSize) +
                               " bytes and another block exists with size " +
                               std::to_string(block.size()) + " bytes");
}

void AesElement::validate(bool validateSameChainIndex) const
{
  if (!packed)
    throw std::runtime_error("This AES element has not been packed yet");
  QV_ASSERT(!tiles.empty());
  QV_ASSERT(tiles.at(0).size() == AesUtils::numBitsInByte);
  // The reference index comes from the first tile. A null first tile yields -1, and the null
  // assertion in the loop then fails on that same tile.
  const int chainIndex = tiles.at(0).at(0) ? tiles.at(0).at(0)->getChainIndex() : -1;
  for (const auto& vec : tiles) {
    QV_ASSERT(vec.size() == AesUtils::numBitsInByte);
    for (const auto& ptr : vec) {
      QV_ASSERT(ptr != nullptr);
      QV_ASSERT(!ptr->isEmpty());
      QV_ASSERT(!validateSameChainIndex || ptr->getChainIndex() == chainIndex);
    }
  }
}

int AesElement::getChainIndex() const
{
  // validate(true) guarantees that tiles[0][0] exists and that every tile shares its index, so the
  // first tile's index stands for the whole element.
  validate(true);
  return tiles[0][0]->getChainIndex();
}

void AesElement::setChainIndex(int chainIndex)
{
  // An element with mixed indexes is refused here; alignChainIndexes handles that case.
  validate(true);
  for (auto& row : tiles)
    for (auto& bit : row)
      bit->setChainIndex(chainIndex);
}

void AesElement::alignChainIndexes()
{
  // The first tile (checked indexing) starts the range; it is asserted like
  // every other tile before its chain index is read.
  (void)tiles.at(0).at(0);
  int minChainIndex = 0;
  int maxChainIndex = 0;
  // first lets the first tile seed both bounds, so no sentinel value is needed. Example: indexes
  // 5, 3 and 4 give min 3 and max 5, and every tile is then set to 3. Equal bounds return without
  // touching any tile.
  bool first = true;
  for (const auto& row : tiles)
    for (const auto& bit : row) {
      QV_ASSERT(bit != nullptr);
      const int chainIndex = bit->getChainIndex();
      minChainIndex = first ? chainIndex : std::min(minChainIndex, chainIndex);
      maxChainIndex = first ? chainIndex : std::max(maxChainIndex, chainIndex);
      first = false;
    }
  if (minChainIndex == maxChainIndex)
    return;
  for (auto& row : tiles)
    for (auto& bit : row) {
      QV_ASSERT(bit != nullptr);
      bit->setChainIndex(minChainIndex);
    }
}

void AesElement::bootstrap()
{
  validate(true);
  BootstrapEvaluator& evaluator = he.getBootstrapEvaluator();
  // j steps by 2 and bits j and j + 1 go together, giving pairs (0,1), (2,3), (4,5), (6,7). This
  // relies on an even bit count. operator[] is unchecked, but validate(true) has confirmed 8 tiles
  // per row.
  for (auto& row : tiles)
    for (int j = 0; j < AesUtils::numBitsInByte; j += 2)
      evaluator.bootstrap(*row[j], *row[j + 1]);
  printStatus("finished bootstrap");
}

std::shared_ptr<CTile> AesElement::getBit(int byteIndex, int bitIndex) const
{
  // Both indexes are checked by at(), so an out-of-range request throws std::out_of_range instead
  // of reading past the rows.
  return tiles.at(byteIndex).at(bitIndex);
}

std::shared_ptr<CTile> AesElement::getBit(int row, int column, int bitIndex) const
{
  // Bytes are stored column by column, as in the AES state. With 4 bytes per column, row 1, column
  // 2 maps to byte row 9.
  return getBit(row + AesUtils::numBytesInAesRow * column, bitIndex);
}

std::vector<std::shared_ptr<CTile>>& AesElement::getByte(int row, int column)
{
  return tiles.at(row + AesUtils::numBytesInAesRow * column);
}

std::vector<std::shared_ptr<CTile>> AesElement::getAllBits() const
{
  // validate(false) accepts tiles at different chain indexes, so callers can get the bits before
  // alignChainIndexes.
  validate(false);
  std::vector<std::shared_ptr<CTile>> bits;
  bits.reserve(tiles.size() * AesUtils::numBitsInByte);
  for (const auto& row : tiles)
    bits.insert(bits.end(), row.begin(), row.end());
  return bits;
}

void AesElement::debugPrint(const std::string& title, Verbosity verbosity, std::ostream& out) const
{
  // The element is validated before the verbosity test, so even a silent call throws on an
  // unpacked or mixed-index element.
  validate(true);
  if (verbosity <= VERBOSITY_LOW)
    return;
  if (verbosity > VERBOSITY_REGULAR)
    out << "\n";
  out << "AES " << title << ", chain index: " << getChainIndex() << "\n";
  if (verbosity == VERBOSITY_REGULAR)
    return;

  const int64_t now = steadyNanoseconds();
  // The first detailed report only starts the clock. Later reports print whole seconds, because
  // integer division drops the fraction: 2.9 s prints 2.
  if (lastPrintTimeSet)
    out << "Time since last print (s): " << (now - lastPrintTime) / 1000000000 << "\n";
  lastPrintTimeSet = true;
  lastPrintTime = now;
  out << "Memory used (MB): " << getMemoryUsedMb() << "\n";

  // Noise is each decoded value's distance to the nearest integer, since every slot encrypts 0 or
  // 1: a slot reading 0.98 adds 0.02. The average divides by every slot of every tile, including
  // the zero slots beyond numBlocks.
  if (he.hasSecretKey()) {
    Encoder encoder(he);
    double sum = 0;
    double maxNoise = 0;
    for (const auto& row : tiles)
      for (const auto& bit : row)
        for (double v : encoder.decryptDecodeDouble(*bit)) {
          double noise = std::abs(v - std::round(v));
          sum += noise;
          maxNoise = std::max(maxNoise, noise);
        }
    const double count =
        static_cast<double>(tiles.size()) * he.slotCount() * AesUtils::numBitsInByte;
    out << "Average noise: " << sum / count << "\n";
    out << "Max noise: " << maxNoise << "\n";
  }
  // Blocks are printed at every verbosity above VERBOSITY_REGULAR except VERBOSITY_DETAILED.
  if (verbosity != VERBOSITY_DETAILED)
    printDecryptedBlocks(false, false);
}

void AesElement::printStatus(const std::string& title) const { debugPrint(title, verbosity, *out); }

void AesElement::printDecryptedBlocks(bool asMatrix, bool binary) const
{
  Encoder encoder(he);
  // Only the first numBytesInAesBlock rows are decrypted, each tile once for all blocks. An
  // element with fewer rows throws from at().
  std::vector<std::vector<std::vector<int>>> values(AesUtils::numBytesInAesBlock);
  for (int i = 0; i < AesUtils::numBytesInAesBlock; ++i)
    for (int j = 0; j < AesUtils::numBitsInByte; ++j)
      values[i].push_back(encoder.decryptDecodeInt(*tiles.at(i).at(j)));
  for (int k = 0; k < numBlocks; ++k) {
    std::vector<uint8_t> bytes(AesUtils::numBytesInAesBlock, 0);
    // Bit j goes back to position j when lsbFirst, else to 7 - j, which inverts the encoding. The
    // positions differ, so ^= acts as OR. Example: msb-first with only bit 0 set gives 0x80.
    for (int i = 0; i < AesUtils::numBytesInAesBlock; ++i)
      for (int j = 0; j < AesUtils::numBitsInByte; ++j)
        bytes[i] ^= static_cast<uint8_t>(values[i][j][k] << (lsbFirst ? j : 7 - j));
    AesUtils::printBytes(bytes, asMatrix, binary);
  }
}

void AesElement::checkSavable() const
{
  validate(true);
  // A longer element could not be loaded back.
  if (tiles.size() > static_cast<size_t>(AesUtils::maxNumBytesInElement))
    throw std::runtime_error("Cannot save an AES element of " + std::to_string(tiles.size()) +
                             " bytes: at most " +
                             std::to_string(AesUtils::maxNumBytesInElement) +
                             " bytes can be saved");
  // Each tile checks its own save before save writes anything, so a refused tile cannot leave a
  // half-written stream.
  for (const auto& row : tiles)
    for (const auto& bit : row)
      bit->checkSave();
}

std::streamoff AesElement::save(std::ostream& out) const
{
  checkSavable();
  return savePart(out);
}

std::streamoff AesElement::savePart(std::ostream& out) const
{
  // The order and widths of these fields must stay in step with FIELDS_SIZE and with load. The bit
  // count is written so that load can check it.
  BinIoUtils::writeBool(out, packed);
  BinIoUtils::writeInt32(out, numBlocks);
  BinIoUtils::writeBool(out, lsbFirst);
  BinIoUtils::writeInt32Size(out, tiles.size(), "AES element rows");
  BinIoUtils::writeInt32(out, AesUtils::numBitsInByte);
  // The header bytes come from the constant rather than from measuring the stream; each tile then
  // adds the count its own savePart reports.
  std::streamoff written = FIELDS_SIZE;
  for (const auto& row : tiles)
    for (const auto& bit : row)
      written += bit->savePart(out);
  return written;
}

std::streamoff AesElement::load(std::istream& in)
{
  const bool loadedPacked = BinIoUtils::readBool(in);
  const int32_t loadedNumBlocks =
      BinIoUtils::readRecordField(in, "AES element", "numBlocks", 0, he.slotCount());
  const bool loadedLsbFirst = BinIoUtils::readBool(in);
  const int32_t bytesSize = BinIoUtils::readInt32(in);
  const int32_t bitsSize = BinIoUtils::readInt32(in);
  // The sizes are checked before any tile is read, so a zero row count, too many rows, or a bit
  // count other than 8 is refused before any tile is allocated.
  QV_ASSERT(bytesSize <= AesUtils::maxNumBytesInElement);
  QV_ASSERT(bytesSize > 0);
  QV_ASSERT(bitsSize == AesUtils::numBitsInByte);

  std::streamoff read = FIELDS_SIZE;
  // Tiles go into a local vector; if a tile load throws, that vector is discarded and the element
  // stays unchanged.
  std::vector<std::vector<std::shared_ptr<CTile>>> loadedTiles(bytesSize);
  for (auto& row : loadedTiles)
    for (int j = 0; j < bitsSize; ++j) {
      auto tile = std::make_shared<CTile>(he);
      read += tile->load(in);
      row.push_back(std::move(tile));
    }

  // The loaded fields replace the element's only when they pass validation.
  const bool oldPacked = packed;
  const int oldNumBlocks = numBlocks;
  const bool oldLsbFirst = lsbFirst;
  packed = loadedPacked;
  numBlocks = loadedNumBlocks;
  lsbFirst = loadedLsbFirst;
  // swap, not move, keeps the old tiles in loadedTiles, so the catch block can swap them back.
  tiles.swap(loadedTiles);
  try {
    validate(true);
  } catch (...) {
    packed = oldPacked;
    numBlocks = oldNumBlocks;
    lsbFirst = oldLsbFirst;
    tiles.swap(loadedTiles);
    throw;
  }
  // The count is the header bytes plus what each tile load reported.
  return read;
}

} // namespace quorvane
