/*
 * Builds the butterfly stages of the CKKS special FFT as FFTLayer diagonal maps, multiplies them
 * into two layers, encodes those at per-layer scales, caches them in a file and applies them to
 * ciphertexts. Each stage comes from addButterflies, which writes one butterfly per block pair
 * into at most three diagonals (0, c and n - c). Twiddles are read from the core's root table at
 * powers of its slot-order generator. Layers must be encoded and given their rotation trees before
 * processCiphertextByLayers, which otherwise throws. Store and load handle exactly two layers, as
 * joinLayers leaves them.
 */
#include "math/bootstrap/seal/FFTUtils.h"

#include <array>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/FileUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/bootstrap/seal/BootstrapCore.h"

namespace quorvane {

namespace {

using Complex = std::complex<double>;

// Adds to the layer, for every block start s (a multiple of len) and every j
// below c = len / 2, the butterfly y[s+j] = a x[s+j] + b x[s+c+j] and
// y[s+c+j] = d x[s+j] + e x[s+c+j], its coefficients given by coefficients(j).
template <typename Coefficients>
void addButterflies(FFTLayer& layer, int numSlots, int len, Coefficients coefficients)
{
  // c is the half block. For len = numSlots, c and numSlots - c name the same diagonal n/2, but b
  // lands on the first half of the block and d on the second, so they never share a slot. Example:
  // n = 8, len = 4 gives c = 2 and the diagonals 0, 2 and 6.
  const int c = len / 2;
  for (int s = 0; s < numSlots; s += len) {
    for (int j = 0; j < c; ++j) {
      auto [a, b, d, e] = coefficients(j);
      // Diagonal r reads x rotated left by r, so at slot s + j diagonal c reads x[s + c + j], and
      // at slot s + c + j diagonal n - c reads x[s + j]. The += lets the butterflies of every
      // block share the same diagonals.
      layer.getDiagonal(0)[s + j] += a;
      layer.getDiagonal(c)[s + j] += b;
      layer.getDiagonal(numSlots - c)[s + c + j] += d;
      layer.getDiagonal(0)[s + c + j] += e;
    }
  }
}

using Butterfly = std::array<Complex, 4>;

// Refuses a block length that is not a power of two from 2 to the slot count.
void checkBlockLength(const char* caller, int blockLength, int numSlots)
{
  // x & (x - 1) clears the lowest set bit, so it is zero only for powers of two: 6 fails (6 & 5 =
  // 4) and 8 passes.
  if (blockLength < 2 || blockLength > numSlots || (blockLength & (blockLength - 1)) != 0)
    throw std::invalid_argument(std::string(caller) +
                                " needs a block length that is a power of two from 2 to " +
                                std::to_string(numSlots) + ", got " +
                                std::to_string(blockLength));
}

} // namespace

// Only a pointer to the core is kept, so the core must outlive this object. The slot count,
// generator and verbosity are copied once.
FFTUtils::FFTUtils(const BootstrapCore& core)
    : core(&core), numSlots(core.getNumSlots()), generator(core.getGenerator()),
      verbose(core.getConfig().verbose)
{
}

Complex FFTUtils::getTwiddle(int blockLength, int j) const
{
  checkBlockLength("getTwiddle", blockLength, numSlots);
  // g is below 4L, so g * (n / L) stays below 4n and cannot overflow. Example: n = 8, L = 2, j = 1
  // and generator 5 give g = 5 and the index 20 modulo M.
  int g = BootstrapCore::powMod(generator, j, 4 * blockLength);
  int index = (g * (numSlots / blockLength)) % core->getM();
  return core->getRoots()[index];
}

bool FFTUtils::hasOppositePairs(int blockLength) const
{
  checkBlockLength("hasOppositePairs", blockLength, numSlots);
  // For L = 2 the exponent is 1, so only a generator congruent to 5 mod 8 qualifies: 5 passes and
  // 3 fails.
  int g = BootstrapCore::powMod(generator, blockLength / 2, 4 * blockLength);
  return g == 2 * blockLength + 1;
}

void FFTUtils::computeEncodingLayers(Layers& layers, double factor) const
{
  layers.clear();
  // Stages run from the full block down to blocks of 2, log2(n) layers, pushed in the order they
  // are applied.
  for (int len = numSlots; len > 1; len /= 2) {
    const bool first = layers.empty();
    const bool opposite = hasOppositePairs(len);
    FFTLayer layer(*core);
    addButterflies(layer, numSlots, len, [&](int j) {
      // Half the conjugate transpose of the forward butterfly: its inverse
      // when the pair's roots are opposite.
      Complex w = getTwiddle(len, j);
      // The forward pair (x + w y, x - w y) is undone by half the sum and half the difference
      // divided by w, which is what u, d and e give here.
      Complex u = 0.5;
      Complex d = Complex(0.5, 0) / w;
      Complex e = -d;
      // Otherwise the two positions have unrelated roots, and the half conjugate transpose uses
      // the conjugate of each.
      if (!opposite) {
        d = 0.5 * std::conj(w);
        e = 0.5 * std::conj(getTwiddle(len, j + len / 2));
      }
      // The first stage applied takes the factor. u = 0.5 * factor / 2 = factor / 4, so every
      // coefficient of that layer is scaled by factor / 2.
      if (first) {
        u = factor / 4;
        d *= factor / 2;
        e *= factor / 2;
      }
      return Butterfly{u, u, d, e};
    });
    layers.push_back(std::move(layer));
  }
}

void FFTUtils::computeDecodingLayers(Layers& layers, double factor) const
{
  layers.clear();
  // Smallest block first, the reverse of the encoding order.
  for (int len = 2; len <= numSlots; len *= 2) {
    // The last stage carries the factor.
    const double e = len == numSlots ? factor : 1.0;
    const bool opposite = hasOppositePairs(len);
    FFTLayer layer(*core);
    addButterflies(layer, numSlots, len, [&](int j) {
      // The butterfly is y[s+j] = e x[s+j] + w x[s+c+j] and y[s+c+j] = e x[s+j] + v x[s+c+j]. w
      // carries e, and in the opposite case v = -w carries it too, so the whole last stage is
      // scaled by the factor.
      Complex w = e * getTwiddle(len, j);
      Complex v = opposite ? -w : e * getTwiddle(len, j + len / 2);
      return Butterfly{e, w, e, v};
    });
    layers.push_back(std::move(layer));
  }
}

void FFTUtils::computeDecodingMirrorLayers(Layers& layers, double factor) const
{
  layers.clear();
  FFTLayer first(*core);
  // getDiagonal starts from zeros and the loop starts at 1, so this layer clears slot 0 and
  // multiplies every other slot by -i.
  FFTLayer::Diagonal& d = first.getDiagonal(0);
  for (int k = 1; k < numSlots; ++k)
    d[k] = Complex(0, -1);
  layers.push_back(std::move(first));
  for (int len = 2; len <= numSlots; len *= 2) {
    const bool opposite = hasOppositePairs(len);
    FFTLayer layer(*core);
    addButterflies(layer, numSlots, len, [&](int j) {
      Complex w = getTwiddle(len, j);
      Complex v = opposite ? -w : getTwiddle(len, j + len / 2);
      // Here the twiddle multiplies the first input: y[s+j] = w x[s+j] + x[s+c+j] and y[s+c+j] = v
      // x[s+j] + x[s+c+j].
      return Butterfly{w, 1.0, v, 1.0};
    });
    layers.push_back(std::move(layer));
  }
  // Slot k gets factor zeta^(g^k) times the sign that turns -i zeta^(n g^k)
  // into 1.
  FFTLayer last(*core);
  FFTLayer::Diagonal& l = last.getDiagonal(0);
  for (int k = 0; k < numSlots; ++k)
    l[k] = factor * core->getRoot(k, 1) * static_cast<double>(core->getImaginaryUnitSign(k));
  layers.push_back(std::move(last));
}

void FFTUtils::joinLayers(Layers& layers) const
{
  LeafTimer timer("joinLayers");
  const int count = static_cast<int>(layers.size());
  QV_ASSERT(count >= 2);
  // half rounds down, so an odd count gives the extra stage to the second layer: 5 stages become
  // [0, 1] and [2, 4].
  const int half = count / 2;
  if (verbose > 0)
    std::cout << "Merging [" << 0 << "," << half - 1 << "], [" << half << "," << count - 1 << "]"
              << std::endl;
  // The stages first .. last - 1 multiplied in order.
  auto join = [&](int first, int last) {
    // composeInto refuses an out that is one of its inputs, so acc and scratch stay separate
    // objects and are swapped after each step. A range of one stage returns a copy of that stage.
    FFTLayer acc = layers[first];
    FFTLayer scratch(*core);
    for (int t = first + 1; t < last; ++t) {
      acc.composeInto(layers[t], scratch);
      std::swap(acc, scratch);
    }
    return acc;
  };
  FFTLayer a = join(0, half);
  FFTLayer b = join(half, count);
  layers.clear();
  layers.push_back(std::move(a));
  layers.push_back(std::move(b));
}

double FFTUtils::getLayerScale(int index, int chainIndex, bool isEncoding) const
{
  const HeContext& he = core->getHeContext();
  const bool mockup = he.getTraits().getIsMockup();
  const double scale = he.getDefaultScale();
  // The first encoding layer takes the default scale squared, on the mockup as well.
  if (index == 0 && isEncoding)
    return scale * scale;
  if (mockup)
    return scale;
  // The second encoding layer combines the accurate scale three levels down and the three moduli
  // up to chainIndex, divided by the default scale squared and by the accurate scale of level 0.
  if (index == 1 && isEncoding) {
    auto q = he.getModulusChain();
    return he.getAccurateScale(chainIndex - 3) * static_cast<double>(q->at(chainIndex - 2)) *
           static_cast<double>(q->at(chainIndex - 1)) * static_cast<double>(q->at(chainIndex)) /
           scale / scale / he.getAccurateScale(0);
  }
  // Other layers drop one level per index. Example: with chainIndex 10, layer 1 of a decoding set
  // takes the accurate scale of level 9.
  return he.getAccurateScale(chainIndex - index);
}

void FFTUtils::encodeLayers(Layers& layers, int chainIndex, bool isEncoding) const
{
  SectionTimer timer("encodeLayers");
  for (size_t i = 0; i < layers.size(); ++i)
    layers[i].encode(chainIndex, getLayerScale(static_cast<int>(i), chainIndex, isEncoding));
}

void FFTUtils::storeEncodedLayersToFile(const Layers& layers, const std::string& path) const
{
  if (verbose > 0)
    std::cout << "storing encoding FFT layers in " << path << std::endl << std::flush;
  // Only layers 0 and 1 are written, so the set should be joined first. commit comes only after
  // both saves.
  QV_ASSERT(layers.size() >= 2);
  FileUtils::PendingFile out(path);
  layers[0].save(out);
  layers[1].save(out);
  out.commit();
  if (verbose > 0)
    std::cout << "encoding FFT layers stored" << std::endl;
}

bool FFTUtils::loadEncodedLayersFromFile(Layers& layers, const std::string& path) const
{
  SectionTimer timer("loadEncodedLayersFromFile");
  if (!FileUtils::pathExists(path))
    return false;
  if (verbose > 0)
    std::cout << "loading encoding FFT layers from " << path << std::endl << std::flush;
  // Layers are read into a local vector, so a failure part way through leaves the caller's layers
  // as they were.
  Layers loaded;
  try {
    std::ifstream in = FileUtils::openFileForRead(path, std::ios::binary,
                                                  std::ios::failbit | std::ios::badbit);
    for (int i = 0; i < 2; ++i) {
      FFTLayer layer(*core);
      layer.load(in);
      loaded.push_back(std::move(layer));
    }
    // Trailing bytes mean the file is not exactly two layers, so it is refused like a malformed
    // one.
    if (in.peek() != std::ifstream::traits_type::eof())
      throw std::runtime_error("data after the two layers");
  } catch (const std::exception& e) {
    // Any std::exception from opening, reading or the check above becomes a warning and false, so
    // the caller can rebuild the layers.
    std::cout << "WARNING: ignoring the cache file " << path << ": " << e.what() << std::endl;
    return false;
  }
  layers = std::move(loaded);
  return true;
}

std::string FFTUtils::checkLoadedLayers(const Layers& layers, int chainIndex,
                                        bool isEncoding) const
{
  // The shape of both layers is checked before any scale, so a shape problem is the reason
  // reported first.
  if (layers.size() != 2)
    return std::to_string(layers.size()) + " layers instead of 2";
  for (const FFTLayer& layer : layers) {
    const auto& diagonals = layer.getEncodedDiagonals();
    if (diagonals.count(0) == 0)
      return "a layer without the rotation 0";
    for (const auto& entry : diagonals)
      if (entry.first < 0 || entry.first >= numSlots)
        return "rotation " + std::to_string(entry.first) + " out of range";
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    double scale = getLayerScale(static_cast<int>(i), chainIndex, isEncoding);
    for (const auto& entry : layers[i].getEncodedDiagonals())
      if (entry.second.getChainIndex() != chainIndex || entry.second.getScale() != scale)
        return "its plaintexts are not at the chain index and scales expected";
  }
  return "";
}

void FFTUtils::processCiphertextByLayers(const Layers& layers, CTile& x) const
{
  SectionTimer timer("processCiphertextByLayers");
  if (verbose > 0)
    std::cout << "Processing ciphertext by FT layers" << std::endl;
  // Layers are applied in vector order. An empty set leaves x unchanged, and a layer with nothing
  // encoded throws.
  for (size_t t = 0; t < layers.size(); ++t) {
    if (verbose > 0)
      std::cout << "Processing ciphertext by FT layer " << t << std::endl;
    layers[t].processCiphertextByLayer(x);
  }
  if (verbose > 0)
    std::cout << "Done processing ciphertext by FT layers" << std::endl;
}

void FFTUtils::createRotationDependencyMaps(Layers& layers) const
{
  // This is needed before processCiphertextByLayers, as a layer refuses to run without a tree that
  // matches its encoded diagonals.
  for (FFTLayer& layer : layers)
    layer.createRotationDependencyMap();
}

void FFTUtils::clearLayers(Layers& layers) const { layers.clear(); }

} // namespace quorvane
