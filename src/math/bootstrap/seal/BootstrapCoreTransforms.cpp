// The slot and coefficient transforms of the bootstrap core: CoeffToSlot and
// SlotToCoeff by encoded matrix diagonals or by FFT layers, the rotation tree,
// and the file cache of the encoded matrices and layers.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/FileUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/BootstrapCore.h"
#include "math/bootstrap/seal/FFTUtils.h"
#include "math/bootstrap/seal/FunctionalMatrix.h"
#include "math/bootstrap/seal/RotationWork.h"
#include "math/bootstrap/seal/TileRotations.h"

namespace quorvane {

namespace {

using Complex = std::complex<double>;

// Up to this many partial sums make up a diagonal product.
constexpr int MAX_JOBS = 32;

// The relative distance from the accurate scale within which an encoding
// product is set onto it (as the CoeffToSlot layers' result is); beyond it
// the input was not at the base scale and the product is refused.
constexpr double ENCODING_SCALE_EPSILON = 1e-10;

// The decoding matrix for the imaginary parts of complex data on a context
// whose slots take the powers of 5 but whose exact imaginary unit alternates
// (a debug context): input slot j arrives multiplied by (-1)^j, so column c
// is negated when odd.
class AlternatingDecodingMatrix : public DecodingMatrix
{
public:
  using DecodingMatrix::DecodingMatrix;
  // Fetches the base element and negates it for an odd column: column 3 yields -e and column 4
  // yields e. Rows are left untouched.
  std::complex<double> getElement(int row, int col) const override
  {
    std::complex<double> e = DecodingMatrix::getElement(row, col);
    return MathUtils::mod(col, 2) == 1 ? -e : e;
  }
};

// Refuses a ciphertext at another chain index than the transform's input.
void checkChainIndex(int expected, int actual)
{
  // A match returns silently. A mismatch prints both expected and actual indices with a hint
  // before throwing, so a misconfigured chain index shows up in the console as well as in the
  // exception.
  if (expected == actual)
    return;
  std::cout << "Expecting chain-index = " << expected << " and got " << actual << "."
            << std::endl;
  std::cout << "May need to fix default enc/decodingChainIndex indices in setEncodingMatrices()."
            << std::endl;
  throw std::runtime_error("Unexpected chain-index");
}

// A count of zero or less performs no rescale.
void rescaleRawTimes(CTile& c, int times)
{
  for (int i = 0; i < times; ++i)
    c.rescaleRaw();
}

// Raw rescales of a transform's result, then its scale set onto the accurate
// scale of its chain index, which the rounding of the factors misses by a few
// units in the last place. A single unit off, the first square leaves the
// accurate scaling (SEAL's closeness test fails on twice that), and a later
// operand meets "scale mismatch". Off by more than ENCODING_SCALE_EPSILON (an
// input not at the base scale), it is refused as "ERROR: <title>, wrong
// scale: ...". The mockup keeps no accurate scales.
void rescaleOntoAccurateScale(CTile& c, int times, const char* title, double warnEps)
{
  // The rescales come first, so the scale that is checked (and set when close enough) is the one
  // left after the last rescale.
  rescaleRawTimes(c, times);
  if (!c.getHeContext().getTraits().getIsMockup())
    c.checkScale(title, warnEps, ENCODING_SCALE_EPSILON, true, -1);
}

} // namespace

// ---- Rotation tree ----

void BootstrapCore::createRotationDependencyMap()
{
  // Builds a breadth-first tree over the rotation amounts 0..n-1, where each edge is a step of
  // plus or minus a power of two, and level is the number of such steps. Example with n = 8: level
  // 1 reaches 1, 2, 4 by +1, +2, +4 and 7, 6 by -1, -2. The later -4 to amount 4 does not replace
  // +4, because it is not strictly shorter. Level 2 reaches 3 from 1 by +2 and 5 from 1 by +4, and
  // the search stops there.
  SectionTimer timer("createRotationDependencyMap");
  // A second call keeps the tree already built, so callers may invoke this before every use.
  if (!rotationParent.empty())
    return;
  const int n = numSlots;
  rotationParent.assign(n, -1);
  rotationStep.assign(n, -1);
  rotationLevel.assign(n, -1);
  // The root 0 is its own parent, with step 0 and level 0. Every other entry stays -1 until it is
  // reached.
  rotationParent[0] = rotationStep[0] = rotationLevel[0] = 0;
  int found = 1;
  int levelNow = 0;
  // Sets (k, s, L + 1) for a when it is unreached, or reached at L + 1 by a larger step.
  auto tryReach = [&](int k, int s, int a) {
    // found grows only on the first reach of an amount. A replacement merely swaps the step and
    // parent, so the loop still ends once every amount is counted.
    if (rotationParent[a] == -1) {
      ++found;
    } else if (!(std::abs(s) < std::abs(rotationStep[a]) && rotationLevel[a] == levelNow + 1)) {
      return;
    }
    rotationParent[a] = k;
    rotationStep[a] = s;
    rotationLevel[a] = levelNow + 1;
  };
  // Steps of +1 alone reach every amount, so each level adds at least one amount and the loop ends
  // for any n of at least 1.
  while (found < n) {
    // Scanning stops the moment every amount is found. Parents at the same level that come later
    // in scan order then get no chance to offer a shorter step, so the chosen steps depend on this
    // order.
    for (int k = 0; k < n && found < n; ++k) {
      if (rotationLevel[k] != levelNow)
        continue;
      // The steps tried are 1, 2, 4, … up to the largest power of two below n.
      for (int s = 1; s < n && found < n; s *= 2) {
        tryReach(k, s, (k + s) % n);
        tryReach(k, -s, MathUtils::mod(k - s, n));
      }
    }
    ++levelNow;
  }
}

// Fills all numSlots rotations of x on the calling thread, starting from the root amount 0.
// rotations must already hold exactly numSlots tiles.
void BootstrapCore::getAllRotationsOf(const CTile& x, std::vector<CTile>& rotations) const
{
  SectionTimer timer("getAllRotationsOf");
  if (static_cast<int>(rotations.size()) != numSlots)
    throw std::invalid_argument("getAllRotationsOf needs " + std::to_string(numSlots) +
                                " ciphertexts to fill, got " + std::to_string(rotations.size()));
  const bool verbose = config.verbose > VERBOSITY_NONE;
  if (verbose)
    std::cout << "getAllRotationsOf:" << std::endl;
  // The queue is seeded with the root, and remaining counts every amount including 0 itself, which
  // is filled as a rotation of x by 0.
  std::deque<int> queue{0};
  int remaining = numSlots;
  if (verbose)
    std::cout << "max number of threads = " << 1 << std::endl;
  runRotations(x, rotations, queue, remaining);
  if (verbose)
    std::cout << std::endl << "done creating rotations" << std::endl;
}

// Resumes a rotation run from a caller-supplied queue and remaining count. The node list and a
// predicate marking which rotations are already non-empty are handed to checkRotationWork before
// the same loop as getAllRotationsOf continues.
void BootstrapCore::computeRotations(const CTile& x, std::vector<CTile>& rotations,
                                     std::deque<int>& queue, int& remaining) const
{
  if (static_cast<int>(rotations.size()) != numSlots)
    throw std::invalid_argument("computeRotations needs " + std::to_string(numSlots) +
                                " ciphertexts to fill, got " + std::to_string(rotations.size()));
  std::vector<RotationNode> nodes;
  for (int k = 0; k < numSlots; ++k)
    nodes.push_back({k, rotationParent[k], rotationLevel[k]});
  checkRotationWork("computeRotations", nodes, queue, remaining,
                    [&](int k) { return !rotations[k].isEmpty(); });
  runRotations(x, rotations, queue, remaining);
}

// Consumes the queue breadth-first: each popped amount is computed from its parent, and its
// children are then enqueued. The run returns once remaining reaches zero.
void BootstrapCore::runRotations(const CTile& x, std::vector<CTile>& rotations,
                                 std::deque<int>& queue, int& remaining) const
{
  // The amounts reached from each amount, in increasing order.
  std::vector<std::vector<int>> children(numSlots);
  // Children are appended in increasing amount order, because i ascends.
  for (int i = 1; i < numSlots; ++i)
    children[rotationParent[i]].push_back(i);
  // Siblings follow one another in the queue: they share their parent's
  // rotation decomposition.
  std::unique_ptr<TileRotations> fromParent;
  int currentParent = -1;
  while (true) {
    // remaining is read before the pop, so a pop and a finish can happen in the same pass.
    int left = remaining;
    int k = -1;
    if (!queue.empty()) {
      k = queue.front();
      queue.pop_front();
    }
    if (left == 0)
      return;
    // An empty queue while work remains waits 10 ms and polls again.
    if (k == -1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int p = rotationParent[k];
    // The TileRotations helper is rebuilt only when the parent changes. Siblings are enqueued
    // together, so they reuse one decomposition of their parent.
    if (p != currentParent || !fromParent) {
      // Amounts whose parent is 0 rotate x itself rather than rotations[0].
      fromParent = std::make_unique<TileRotations>(p != 0 ? rotations[p] : x);
      currentParent = p;
    }
    // Under parent 0 the rotation is by the amount k itself, which is congruent modulo n to its
    // step: amount 7 from step -1 rotates by 7. The root k = 0 rotates x by 0.
    rotations[k] = fromParent->rotate(p != 0 ? rotationStep[k] : k);
    for (int i : children[k])
      queue.push_back(i);
    --remaining;
    if (config.verbose > VERBOSITY_NONE && remaining % 256 == 0)
      std::cout << remaining << " " << std::flush;
  }
}

// ---- Products by encoded diagonals ----

std::shared_ptr<std::vector<PTile>>
BootstrapCore::getEncodedVectorsFromFunctionalMatrix(const FunctionalMatrix& matrix,
                                                     int chainIndex, double factor,
                                                     double scale) const
{
  // Encodes each row of the matrix window, scaled by factor, into one plaintext at chainIndex. A
  // scale of -1.0 keeps the encoder's default scale. The window sizes are formed in 64 bits so
  // that large ends cannot overflow an int before the range check. Example: crop(0, n, n-1, 2n-1)
  // gives n rows and n columns.
  SectionTimer timer("getEncodedVectorsFromFunctionalMatrix");
  const int64_t windowRows = static_cast<int64_t>(matrix.rowEnd) - matrix.rowBegin + 1;
  const int64_t windowCols = static_cast<int64_t>(matrix.colEnd) - matrix.colBegin + 1;
  // Up to 2n rows are accepted, so a window of twice the slot count is still encoded.
  if (windowRows < 1 || windowRows > 2 * static_cast<int64_t>(numSlots))
    throw std::invalid_argument("getEncodedVectorsFromFunctionalMatrix needs a window of 1 to " +
                                std::to_string(2 * static_cast<int64_t>(numSlots)) +
                                " rows, got " + std::to_string(windowRows));
  Encoder encoder(he);
  if (scale != -1.0)
    encoder.setDefaultScale(scale);
  const int rows = static_cast<int>(windowRows);
  const int64_t cols = windowCols;
  if (cols > numSlots)
    std::cout << "WARNING: Functional matrix is wider than number of slots. Ignoring finals "
                 "matrix row entries.";
  // Each entry starts as an empty PTile on he and is overwritten by encode.
  auto res = std::make_shared<std::vector<PTile>>(rows, PTile(he));
  std::vector<Complex> v(numSlots);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < numSlots; ++j) {
      // Columns past the window are zero-filled. Columns past numSlots are never read, because j
      // stops at numSlots.
      if (j >= cols) {
        v[j] = 0;
        continue;
      }
      v[j] = matrix.get(i, j);
      // A factor of exactly 1 skips the multiplication.
      if (factor != 1.0)
        v[j] *= factor;
    }
    // Progress is printed only for more than 256 rows, every 256th row.
    if (rows > 256 && i % 256 == 0)
      std::cout << i << " " << std::flush;
    encoder.encode((*res)[i], v, chainIndex);
  }
  if (rows > 256)
    std::cout << std::endl;
  return res;
}

// All numSlots rotations are computed even when fewer diagonals are given. Only rotation 0 is
// compared against the chain index of diagonal 0.
std::vector<CTile> BootstrapCore::getRotationsForProduct(const CTile& x,
                                                         const std::vector<PTile>& diagonals) const
{
  if (diagonals.empty() || static_cast<int>(diagonals.size()) > numSlots)
    throw std::invalid_argument("a product by 1 to " + std::to_string(numSlots) +
                                " diagonals, got " + std::to_string(diagonals.size()));
  std::vector<CTile> rotations(numSlots, CTile(he));
  getAllRotationsOf(x, rotations);
  const int c0 = rotations[0].getChainIndex();
  if (config.verbose > VERBOSITY_NONE)
    std::cout << "chainIndex = " << c0 << std::endl;
  {
    SectionTimer chainTimer("setChainIndex");
    checkChainIndex(diagonals[0].getChainIndex(), c0);
  }
  return rotations;
}

// Computes the sum over t of rotation t of x times diagonal t, using raw plaintext products with
// no rescale, which callers perform afterwards.
CTile BootstrapCore::getMulCipherWithDiagonalizedMatrix(const CTile& x,
                                                        const std::vector<PTile>& diagonals) const
{
  SectionTimer timer("getMulCipherWithDiagonalizedMatrix");
  const bool verbose = config.verbose > VERBOSITY_NONE;
  std::vector<CTile> rotations = getRotationsForProduct(x, diagonals);
  const int count = static_cast<int>(diagonals.size());
  // Example: 70 diagonals give jobs = 32, jobSize = 2 and longJobs = 6. Jobs 0..5 take 3 diagonals
  // each, starting at 0, 3, …, 15. Job 6 starts at 6·2+6 = 18, and job 31 covers 68 and 69, so 18
  // + 52 = 70 diagonals are used. Any count of 32 or fewer forms a single job.
  const int jobs = count <= MAX_JOBS ? 1 : MAX_JOBS;
  const int jobSize = count / jobs;
  // The first count mod jobs jobs take one diagonal more, so that every
  // diagonal is used.
  const int longJobs = count % jobs;
  std::vector<CTile> partial(jobs, CTile(he));
  if (verbose)
    std::cout << count << ": jobs=" << jobs << ", jobSize=" << jobSize << " : " << std::endl;
  for (int i = 0; i < jobs; ++i) {
    const int first = i * jobSize + std::min(i, longJobs);
    const int size = jobSize + (i < longJobs ? 1 : 0);
    for (int k = 0; k < size; ++k) {
      int t = first + k;
      CTile y(rotations[t]);
      y.multiplyPlainRaw(diagonals[t]);
      if (k == 0)
        partial[i] = std::move(y);
      else
        partial[i].add(y);
      if (i == 0 && verbose && k % 25 == 0)
        std::cout << " " << k << std::flush;
    }
    if (i == 0 && verbose)
      std::cout << std::endl;
  }
  // The partial sums are computed one after another here and then added in job order.
  CTile res = partial[0];
  for (int i = 1; i < jobs; ++i)
    res.add(partial[i]);
  return res;
}

std::pair<CTile, CTile>
BootstrapCore::getMulCipherWithDiagonalsByParity(const CTile& x,
                                                 const std::vector<PTile>& diagonals) const
{
  // Even-indexed diagonal products go to first and odd ones to second. With a single diagonal,
  // second stays an empty tile, which callers test with isEmpty.
  SectionTimer timer("getMulCipherWithDiagonalsByParity");
  std::vector<CTile> rotations = getRotationsForProduct(x, diagonals);
  std::pair<CTile, CTile> res{CTile(he), CTile(he)};
  for (size_t t = 0; t < diagonals.size(); ++t) {
    CTile& sum = t % 2 == 0 ? res.first : res.second;
    CTile y(rotations[t]);
    y.multiplyPlainRaw(diagonals[t]);
    if (sum.isEmpty())
      sum = std::move(y);
    else
      sum.add(y);
  }
  return res;
}

std::pair<CTile, CTile>
BootstrapCore::getMulCipherWithDiagonalizedEncodingMatrix(const CTile& x,
                                                          const std::vector<PTile>& diagonals) const
{
  // Three cases: complex data with an alternating unit of sign -1 takes the parity route. Other
  // complex data gives two halves. Real data gives one half plus an empty tile.
  SectionTimer timer("getMulCipherWithDiagonalizedEncodingMatrix");
  if (config.supportComplexData && getImaginaryUnitSign(1) == -1)
    return getMulCipherWithAlternatingEncodingMatrix(x, diagonals);
  // Each product is added to its own conjugate. Both halves are rescaled twice, matching the
  // plaintext scale chosen for two rescales in the encoding set-up.
  CTile y = getMulCipherWithDiagonalizedMatrix(x, diagonals);
  CTile z(y);
  z.conjugate();
  if (config.supportComplexData) {
    // Times -i; with the alternating unit the imaginary parts come out
    // negated in the odd slots, which the second decoding half undoes.
    CTile w(y);
    w.multiplyPlainRaw(encodeImaginaryUnit(-1, y.getChainIndex()));
    CTile w2(w);
    w2.conjugate();
    y.add(z);
    w.add(w2);
    rescaleOntoAccurateScale(y, 2, "coef2slot out", ENCODING_SCALE_EPSILON);
    rescaleOntoAccurateScale(w, 2, "coef2slot out", ENCODING_SCALE_EPSILON);
    return {std::move(y), std::move(w)};
  }
  y.add(z);
  rescaleOntoAccurateScale(y, 2, "coef2slot out", ENCODING_SCALE_EPSILON);
  return {std::move(y), CTile(he)};
}

std::pair<CTile, CTile>
BootstrapCore::getMulCipherWithAlternatingEncodingMatrix(const CTile& x,
                                                         const std::vector<PTile>& diagonals) const
{
  // The coefficients n .. 2n-1 take the encoding matrix after the input is
  // multiplied by D = zeta^(-n g^c) = -s_c i in slot c. With s_c = (-1)^c,
  // a rotation by k turns D into (-1)^k D, so that product is D times the
  // even diagonals' sum minus the odd ones': no further rotations.
  auto [even, odd] = getMulCipherWithDiagonalsByParity(x, diagonals);
  // y is the sum of the even and odd parts, and w is their difference, before the alternating unit
  // is applied. An empty odd part, from a single diagonal, leaves both equal to even.
  CTile y(even);
  if (!odd.isEmpty())
    y.add(odd);
  CTile w(even);
  if (!odd.isEmpty())
    w.sub(odd);
  w.multiplyPlainRaw(encodeAlternatingImaginaryUnit(-1, w.getChainIndex()));
  // Both halves receive the same conjugate-and-add step and the same two rescales.
  for (CTile* half : {&y, &w}) {
    CTile conjugated(*half);
    conjugated.conjugate();
    half->add(conjugated);
    rescaleOntoAccurateScale(*half, 2, "coef2slot out", ENCODING_SCALE_EPSILON);
  }
  return {std::move(y), std::move(w)};
}

CTile BootstrapCore::getMulCipherWithDiagonalizedDecodingMatrix(
    const CTile& x, const std::vector<PTile>& diagonals) const
{
  // Adds only a section timer around the generic diagonal product.
  SectionTimer timer("getMulCipherWithDiagonalizedDecodingMatrix");
  return getMulCipherWithDiagonalizedMatrix(x, diagonals);
}

// ---- CoeffToSlot and SlotToCoeff ----

std::pair<CTile, CTile> BootstrapCore::coef2slot(const CTile& x) const
{
  // The FFT route returns an empty second half, so its result carries a single half.
  SectionTimer timer("coef2slot");
  if (config.coef2slotViaFFT)
    return coef2slotFFT(x);
  return getMulCipherWithDiagonalizedEncodingMatrix(x, *encodingDiagonals);
}

std::pair<CTile, CTile> BootstrapCore::coef2slotFFT(const CTile& x) const
{
  if (!config.coef2slotViaFFT)
    throw std::runtime_error("coef2slotFFT needs the CoeffToSlot FFT layers, which this core "
                             "does not build");
  if (config.verbose > VERBOSITY_NONE)
    std::cout << "coef2slotFFT" << std::endl;
  // The layers are encoded at the encoding chain index; a ciphertext elsewhere
  // would meet re-encoded or lowered plaintexts of other scales.
  checkChainIndex(encodingChainIndex, x.getChainIndex());
  // The layers act on a copy. The result is added to its conjugate, then rescaled three times,
  // with a warning tolerance of 1e-20.
  CTile y(x);
  fftUtils->processCiphertextByLayers(fftUtils->getEncodingLayers(), y);
  CTile z(y);
  z.conjugate();
  y.add(z);
  rescaleOntoAccurateScale(y, 3, "coef2slot out", 1e-20);
  return {std::move(y), CTile(he)};
}

CTile BootstrapCore::slot2coef(const CTile& x1, const CTile& x2) const
{
  SectionTimer timer("slot2coef");
  // Complex data takes precedence: both halves go through their diagonal products even when
  // slot2coefViaFFT is set. A single raw rescale follows the sum.
  checkTransformOrder(config);
  if (config.supportComplexData) {
    CTile y1 = getMulCipherWithDiagonalizedDecodingMatrix(x1, *decodingDiagonals);
    CTile y2 = getMulCipherWithDiagonalizedDecodingMatrix(x2, *decodingSecondHalfDiagonals);
    y1.add(y2);
    y1.rescaleRaw();
    return y1;
  }
  if (config.slot2coefViaFFT)
    return slot2coefFFT(x1);
  CTile y = getMulCipherWithDiagonalizedDecodingMatrix(x1, *decodingRealsDiagonals);
  y.rescaleRaw();
  return y;
}

// Applies the decoding layers and the mirror layers to separate copies of x, sums them, rescales
// twice and checks the result against the accurate scale with no warning tolerance.
CTile BootstrapCore::slot2coefFFT(const CTile& x) const
{
  if (!config.slot2coefViaFFT)
    throw std::runtime_error("slot2coefFFT needs the SlotToCoeff FFT layers, which this core "
                             "does not build");
  const bool verbose = config.verbose > VERBOSITY_NONE;
  if (verbose)
    std::cout << "slot2coefFFT" << std::endl;
  checkChainIndex(decodingChainIndex, x.getChainIndex());
  CTile y1(x);
  CTile y2(x);
  fftUtils->processCiphertextByLayers(fftUtils->getDecodingLayers(), y1);
  fftUtils->processCiphertextByLayers(fftUtils->getDecodingMirrorLayers(), y2);
  if (verbose) {
    y1.debugPrint("FFT1", config.verbose, std::cout);
    y2.debugPrint("FFT2", config.verbose, std::cout);
  }
  y1.add(y2);
  if (verbose)
    y1.debugPrint("FFT1+FFT2", config.verbose, std::cout);
  rescaleRawTimes(y1, 2);
  y1.checkScale("bootstrap out", 0, 1e-10, true, -1);
  return y1;
}

// ---- Set-up and file cache ----

std::string BootstrapCore::getCacheDir() const
{
  // Colons in the context signature become underscores, so a signature x:y maps to ./output/x_y.
  std::string signature = he.getSignature();
  for (char& c : signature)
    if (c == ':')
      c = '_';
  return "./output/" + signature;
}

std::string BootstrapCore::getSlotOrderTag() const
{
  // The generator 5 adds nothing, so its file names carry no tag. Generator 3 would add _G3.
  return generator == 5 ? "" : "_G" + std::to_string(generator);
}

std::string BootstrapCore::getFactorTag(double factor)
{
  // Elsewhere the logarithm is not a number that an int can hold.
  if (!(factor > 0) || !std::isfinite(factor))
    throw std::invalid_argument("getFactorTag needs a positive finite factor, got " +
                                std::to_string(factor));
  // The tag is minus 1000 times the natural logarithm, truncated toward zero. A factor of 0.5
  // gives 693, 1 gives 0 and 2 gives -693. A NaN factor fails the check above, because NaN > 0 is
  // false.
  return std::to_string(static_cast<int32_t>(-1000 * std::log(factor)));
}

void BootstrapCore::setEncodingMatrices()
{
  const bool verbose = config.verbose > VERBOSITY_NONE;
  if (verbose)
    std::cout << "setEncodingMatrices" << std::endl;
  // Real-only data goes to the cached real set-up. The complex matrices below are built once per
  // object and never read from or written to files.
  if (!config.supportComplexData) {
    setEncodingRealsMatrices();
    return;
  }
  if (encodingDiagonals)
    return;
  SectionTimer timer("setEncodingMatrices");
  const int n = numSlots;
  EncodingMatrix encoding(*this, n);
  encoding.crop(0, 0, n - 1, n - 1);
  encoding.diagonalOrder = true;
  DecodingMatrix decoding(*this, n);
  decoding.crop(0, 0, n - 1, n - 1);
  decoding.diagonalOrder = true;
  DecodingMatrix plainSecondHalf(*this, n);
  AlternatingDecodingMatrix alternatingSecondHalf(*this, n);
  // On SEAL the encoding product gives the coefficients n .. 2n-1 themselves.
  const bool plain = hasExactImaginaryUnit() || getImaginaryUnitSign(1) == -1;
  // The cast gives both branches of the conditional a common reference type. The alternating
  // matrix is chosen only when the context has no exact imaginary unit and its unit sign is not
  // -1.
  FunctionalMatrix& secondHalf =
      plain ? static_cast<FunctionalMatrix&>(plainSecondHalf) : alternatingSecondHalf;
  secondHalf.crop(0, n, n - 1, 2 * n - 1);
  secondHalf.diagonalOrder = true;
  // Only the encoding diagonals take an explicit scale, fitted to the two rescales after
  // coef2slot. Both decoding sets keep the encoder default through -1.0.
  double encodingScale = getPlainScaleForTwoRescales(baseScale, encodingChainIndex);
  if (verbose) {
    std::cout << "EncodingFactor=" << encFactor << std::endl;
    std::cout << "EncodingScale =" << encodingScale << std::endl;
    std::cout << "DecodingFactor=" << decFactor << std::endl;
  }
  encodingDiagonals = getEncodedVectorsFromFunctionalMatrix(encoding, encodingChainIndex,
                                                            encFactor, encodingScale);
  decodingDiagonals =
      getEncodedVectorsFromFunctionalMatrix(decoding, decodingChainIndex, decFactor, -1.0);
  decodingSecondHalfDiagonals =
      getEncodedVectorsFromFunctionalMatrix(secondHalf, decodingChainIndex, decFactor, -1.0);
}

void BootstrapCore::setFftLayers(std::vector<FFTLayer>& layers,
                                 void (FFTUtils::*compute)(std::vector<FFTLayer>&, double) const,
                                 const std::string& path, int chainIndex, double factor,
                                 bool isEncoding, const std::string& computingMessage,
                                 const std::string& encodingMessage)
{
  const bool verbose = config.verbose > VERBOSITY_NONE;
  // A cache file is read only when loadEncMatrices is set. A failed read falls through to
  // computing the layers.
  bool loaded = config.loadEncMatrices && fftUtils->loadEncodedLayersFromFile(layers, path);
  if (loaded) {
    // Layers that the set-up would not make, or whose rotation trees cannot
    // be built, are recomputed.
    std::string problem = fftUtils->checkLoadedLayers(layers, chainIndex, isEncoding);
    // An empty string from checkLoadedLayers means the loaded layers are acceptable. A
    // runtime_error while building their rotation trees becomes the problem text instead of
    // escaping.
    if (problem.empty()) {
      try {
        fftUtils->createRotationDependencyMaps(layers);
      } catch (const std::runtime_error& e) {
        problem = e.what();
      }
    }
    if (!problem.empty()) {
      std::cout << "WARNING: ignoring the cache file " << path << ": " << problem << std::endl;
      loaded = false;
    }
  }
  // The layers are computed through the member pointer, then joined, encoded at chainIndex,
  // optionally stored, and only then given rotation trees. Each path therefore ends with the trees
  // built.
  if (!loaded) {
    if (verbose)
      std::cout << computingMessage << std::endl << "calculating layers" << std::endl;
    ((*fftUtils).*compute)(layers, factor);
    if (verbose)
      std::cout << "joining layers" << std::endl;
    fftUtils->joinLayers(layers);
    if (verbose)
      std::cout << encodingMessage << chainIndex << std::endl;
    fftUtils->encodeLayers(layers, chainIndex, isEncoding);
    if (config.storeEncMatrices)
      fftUtils->storeEncodedLayersToFile(layers, path);
    fftUtils->createRotationDependencyMaps(layers);
  }
}

std::shared_ptr<std::vector<PTile>> BootstrapCore::loadDiagonals(const std::string& path,
                                                                 int chainIndex, double scale,
                                                                 bool progress) const
{
  // Reading expects exactly numSlots plaintexts, each at exactly chainIndex and exactly this
  // scale, compared without tolerance, followed by end of file. Any exception returns nullptr, and
  // callers then recompute the diagonals.
  auto res = std::make_shared<std::vector<PTile>>();
  try {
    std::ifstream in = FileUtils::openFileForRead(path, std::ios::binary,
                                                  std::ios::failbit | std::ios::badbit);
    for (int i = 0; i < numSlots; ++i) {
      PTile p(he);
      p.load(in);
      if (p.getChainIndex() != chainIndex || p.getScale() != scale)
        throw std::runtime_error("a plaintext not at the chain index and scale expected");
      res->push_back(std::move(p));
      // Progress numbers start at 256, because index 0 is not printed.
      if (progress && i > 0 && i % 256 == 0)
        std::cout << i << " " << std::flush;
    }
    if (in.peek() != std::ifstream::traits_type::eof())
      throw std::runtime_error("data after the diagonals");
  } catch (const std::exception& e) {
    if (progress)
      std::cout << std::endl;
    std::cout << "WARNING: ignoring the cache file " << path << ": " << e.what() << std::endl;
    return nullptr;
  }
  if (progress)
    std::cout << std::endl;
  return res;
}

void BootstrapCore::storeDiagonals(const std::vector<PTile>& diagonals, const std::string& path,
                                   bool progressFromZero) const
{
  // commit is reached only after every diagonal has been saved. An exception from save leaves it
  // uncommitted.
  FileUtils::PendingFile out(path);
  for (size_t i = 0; i < diagonals.size(); ++i) {
    diagonals[i].save(out);
    // progressFromZero decides whether index 0 is printed. Later numbers appear every 256
    // diagonals.
    if ((i > 0 || progressFromZero) && i % 256 == 0)
      std::cout << i << " " << std::flush;
  }
  std::cout << std::endl;
  out.commit();
}

void BootstrapCore::setEncodingRealsMatrices()
{
  // Set-up is skipped when the decoding form in use already exists. Whether the encoding side
  // exists is not checked here.
  const bool done = config.slot2coefViaFFT ? !fftUtils->getDecodingLayers().empty()
                                           : decodingRealsDiagonals != nullptr;
  if (done)
    return;
  SectionTimer timer("setEncodingRealsMatrices");
  const bool verbose = config.verbose > VERBOSITY_NONE;
  const int n = numSlots;
  const int e = encodingChainIndex;
  const int d = decodingChainIndex;
  EncodingMatrix encoding(*this, n);
  encoding.crop(0, 0, n - 1, n - 1);
  encoding.diagonalOrder = true;
  DecodingRealsMatrix decoding(*this, n);
  decoding.rowBegin = 0;
  decoding.colBegin = 0;
  decoding.rowEnd = n - 1;
  decoding.colEnd = n - 1;
  decoding.diagonalOrder = true;
  // The decoding matrix takes bit-reversed columns exactly when CoeffToSlot runs by FFT layers.
  decoding.bitReversedColumns = config.coef2slotViaFFT;
  if (verbose) {
    std::cout << "EncodingFactor=" << encFactor << std::endl;
    std::cout << "DecodingFactor=" << decFactor << std::endl;
  }

  // The cache directory is needed only to store into it.
  const std::string dir = getCacheDir();
  if (config.storeEncMatrices) {
    FileUtils::createDir("./output");
    FileUtils::createDir(dir);
  }
  // File names combine the kind, the chain index, the factor tag and the slot-order tag. For
  // example, chain index 5 with factor 0.5 and generator 5 gives dir/ENC_CI5_F693.bin.
  const std::string encTag = "_F" + getFactorTag(encFactor);
  const std::string decTag = "_F" + getFactorTag(decFactor);
  const std::string bin = getSlotOrderTag() + ".bin";

  if (config.coef2slotViaFFT)
    setFftLayers(fftUtils->getEncodingLayers(), &FFTUtils::computeEncodingLayers,
                 dir + "/ENC_FFT_CI" + std::to_string(e) + encTag + bin, e, encFactor, true,
                 "computing encoding FFT layers", "encoding coef2slot layers at ");
  if (config.slot2coefViaFFT) {
    setFftLayers(fftUtils->getDecodingLayers(), &FFTUtils::computeDecodingLayers,
                 dir + "/DEC_FFT_CI" + std::to_string(d) + decTag + bin, d, decFactor, false,
                 "computing decoding FFT slot2coef layers", "encoding slot2coef layers at ");
    setFftLayers(fftUtils->getDecodingMirrorLayers(), &FFTUtils::computeDecodingMirrorLayers,
                 dir + "/DEC_FFT_CI_MIRROR" + std::to_string(d) + decTag + bin, d, decFactor,
                 false, "computing decoding FFT slot2coef mirror layers",
                 "encoding slot2coefMirror layers at ");
  }

  if (!config.coef2slotViaFFT) {
    const std::string path = dir + "/ENC_CI" + std::to_string(e) + encTag + bin;
    const double scale = getPlainScaleForTwoRescales(baseScale, e);
    // Loading is tried only for an existing file. A rejected file leaves encodingDiagonals null,
    // so the block below computes it, and stores it when storeEncMatrices is set.
    if (config.loadEncMatrices && FileUtils::pathExists(path)) {
      if (verbose)
        std::cout << "loading encoding matrix from " << path << std::endl;
      encodingDiagonals = loadDiagonals(path, e, scale, true);
    }
    // Diagonals already present from an earlier call are kept, and only missing ones are computed.
    if (!encodingDiagonals) {
      if (verbose) {
        std::cout << "EncodingScale =" << scale << std::endl;
        std::cout << "computing encoding matrix" << std::endl;
      }
      encodingDiagonals = getEncodedVectorsFromFunctionalMatrix(encoding, e, encFactor, scale);
      if (config.storeEncMatrices) {
        if (verbose)
          std::cout << "storing encoding matrix in " << path << std::endl;
        storeDiagonals(*encodingDiagonals, path, false);
        std::cout << "encoding matrix stored" << std::endl;
      }
    }
  }

  if (!config.slot2coefViaFFT) {
    // The bit-reversed matrix has a name of its own, apart from the decoding layers.
    const std::string path = dir + (config.coef2slotViaFFT ? "/DEC_FFT_CI" : "/DEC_CI") +
                             std::to_string(d) + decTag +
                             (config.coef2slotViaFFT ? "_MATRIX" : "") + bin;
    if (config.loadEncMatrices && FileUtils::pathExists(path)) {
      SectionTimer loadTimer("load decoding matrix");
      if (verbose)
        std::cout << "loading decoding matrix from " << path << std::endl;
      // The expected scale is the encoder default at d, the same scale used when the matrix is
      // computed with -1.0 below, so a stored file matches a fresh one.
      decodingRealsDiagonals = loadDiagonals(path, d, Encoder(he).getDefaultScale(d), false);
    }
    if (!decodingRealsDiagonals) {
      std::cout << "computing decoding matrix" << std::endl;
      decodingRealsDiagonals = getEncodedVectorsFromFunctionalMatrix(decoding, d, decFactor, -1.0);
      if (config.storeEncMatrices) {
        if (verbose)
          std::cout << "storing decoding matrix in " << path << std::endl;
        storeDiagonals(*decodingRealsDiagonals, path, true);
        std::cout << "decoding matrix stored" << std::endl;
      }
    }
  }
}

} // namespace quorvane
