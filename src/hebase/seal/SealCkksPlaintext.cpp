/*
 * Wraps a SEAL CKKS plaintext bound to a SealCkksContext. It covers cloning, sized save and load
 * through SealObjectSaver and SealObjectLoader, chain-index and scale queries and changes, and
 * diagnostic printing. A chain-index change either mod-switches the SEAL plaintext down or decodes
 * it with SealCkksEncoder and re-encodes it at the new level. Debug printing brings a copy of the
 * NTT-form words back to coefficient form, then prints per-prime residues, a two-prime
 * reconstruction check and CRT compositions over the context's modulus chain. An empty plaintext
 * (no coefficients, zero parms id) is handled apart.
 */
#include "hebase/seal/SealCkksPlaintext.h"

#include <cmath>
#include <complex>
#include <ostream>
#include <stdexcept>

#include <seal/context.h>
#include <seal/evaluator.h>
#include <seal/memorymanager.h>
#include <seal/serialization.h>
#include <seal/util/common.h>
#include <seal/util/ntt.h>
#include <seal/util/numth.h>
#include <seal/util/uintcore.h>

#include "hebase/ValueChecks.h"
#include "hebase/seal/CrtArithmetic.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealObjectLoader.h"
#include "hebase/seal/SealObjectSaver.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"

namespace quorvane {

namespace {

/// Decimal text of a 128-bit signed integer.
std::string int128ToString(__int128 value)
{
  // Zero is returned up front because the digit loop below would produce no digits for it.
  if (value == 0)
    return "0";
  bool negative = value < 0;
  // Negating the most negative __int128 would overflow, so -(value + 1) is taken first and 1 is
  // added after the unsigned cast: for -5 that gives 4, then 5.
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : value;
  std::string digits;
  while (magnitude > 0) {
    // Digits come out least significant first, so each is inserted at the front: 123 builds "3",
    // "23", then "123".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

/// The n * k words of the plaintext brought back to coefficient form, each
/// block r reduced modulo prime r.
seal::util::Pointer<uint64_t> toCoefficientForm(const seal::SEALContext& context,
                                                const seal::Plaintext& copy, size_t& n,
                                                size_t& k)
{
  // Null when the plaintext's parms id is not on this context's modulus chain, which includes an
  // empty plaintext.
  auto contextData = context.get_context_data(copy.parms_id());
  if (!contextData)
    throw std::runtime_error("The plaintext does not belong to this SealCkksContext");
  const auto& parms = contextData->parms();
  const auto& moduli = parms.coeff_modulus();
  k = moduli.size();
  n = parms.poly_modulus_degree();
  // mul_safe throws if n * k overflows instead of wrapping.
  size_t total = seal::util::mul_safe(n, k);
  if (copy.coeff_count() < total)
    throw std::runtime_error("The plaintext holds fewer coefficients than its level needs");
  // The words are k blocks of n, block r holding residues modulo prime r, so each block can be
  // transformed in place on this private copy.
  auto words = seal::util::allocate_uint(total, seal::MemoryManager::GetPool());
  std::copy_n(copy.data(), total, words.get());
  const seal::util::NTTTables* tables = contextData->small_ntt_tables();
  for (size_t r = 0; r < k; ++r) {
    uint64_t* block = words.get() + r * n;
    seal::util::inverse_ntt_negacyclic_harvey(block, tables[r]);
    uint64_t q = moduli[r].value();
    // One subtraction of q brings any word in [q, 2q) into [0, q).
    for (size_t j = 0; j < n; ++j)
      if (block[j] >= q)
        block[j] -= q;
  }
  return words;
}

} // namespace

// Starts with an empty SEAL plaintext from the global pool, so isEmpty holds until something is
// encoded or loaded.
SealCkksPlaintext::SealCkksPlaintext(const SealCkksContext& he)
    : AbstractPlaintext(he), heContext(he), sealPlaintext(seal::MemoryManager::GetPool())
{
}

SealCkksPlaintext::SealCkksPlaintext(const SealCkksPlaintext& src)
    : AbstractPlaintext(src), heContext(src.heContext), sealPlaintext(src.sealPlaintext)
{
}

SealCkksPlaintext::~SealCkksPlaintext() {}

std::shared_ptr<AbstractPlaintext> SealCkksPlaintext::doClone() const
{
  return std::make_shared<SealCkksPlaintext>(*this);
}

// Returns the distance tellp moved when both positions are known; tellp gives -1 on a failed or
// unseekable stream, and then SEAL's own byte count is returned.
int64_t SealCkksPlaintext::save(std::ostream& out) const
{
  std::streampos before = out.tellp();
  std::streamoff written =
      SealObjectSaver::save(out, sealPlaintext, seal::compr_mode_type::zstd);
  std::streampos after = out.tellp();
  if (before == std::streampos(-1) || after == std::streampos(-1))
    return written;
  return static_cast<int64_t>(after - before);
}

int64_t SealCkksPlaintext::load(std::istream& in)
{
  // Loading into a temporary means that an exception from the loader leaves this plaintext as it
  // was.
  seal::Plaintext loaded(seal::MemoryManager::GetPool());
  std::streamoff read = SealObjectLoader::loadPlaintext(in, heContext.getSealContext(), loaded);
  // SEAL's check leaves an encoded plaintext (NTT form at a chain index of
  // this context, one coefficient per slot and prime) or, for CKKS, an empty
  // one: a plaintext saved before anything was encoded into it.
  sealPlaintext = std::move(loaded);
  return read;
}

bool SealCkksPlaintext::isEmpty() const
{
  return sealPlaintext.coeff_count() == 0 && sealPlaintext.parms_id() == seal::parms_id_zero;
}

// The two errors are told apart so that an empty plaintext is reported as such rather than as
// foreign to the context.
int SealCkksPlaintext::getChainIndex() const
{
  auto contextData = heContext.getSealContext().get_context_data(sealPlaintext.parms_id());
  if (!contextData) {
    if (isEmpty())
      throw std::runtime_error("The plaintext is empty: nothing has been encoded into it");
    throw std::runtime_error("The plaintext does not belong to this SealCkksContext");
  }
  return static_cast<int>(contextData->chain_index());
}

bool SealCkksPlaintext::followsAccurateScaling() const
{
  // Precondition: the context uses accurate scaling. The scale is compared with are_close, not
  // exact equality.
  QV_ASSERT(heContext.getUseAccurateScaling());
  return seal::util::are_close(getScale(), heContext.getAccurateScale(getChainIndex()));
}

void SealCkksPlaintext::reencode(int chainIndex)
{
  SealCkksEncoder encoder(heContext);
  // A round trip through the encoder, so the result carries the encoder's rounding.
  std::vector<std::complex<double>> values = encoder.decodeComplex(*this);
  encoder.encode(*this, values, chainIndex);
}

void SealCkksPlaintext::setChainIndex(int chainIndex)
{
  // Accepted chain indices run from 0 to the context's top index inclusive.
  if (chainIndex < 0)
    throw std::runtime_error("cannot set the chain index below zero, and asked to set to " +
                             std::to_string(chainIndex));
  int top = heContext.getTopChainIndex();
  if (chainIndex > top)
    throw std::runtime_error("cannot set the chain index above the top chain index " +
                             std::to_string(top) + ", and asked to set to " +
                             std::to_string(chainIndex));
  int current = getChainIndex();
  if (chainIndex == current)
    return;
  // A plaintext that follows accurate scaling is re-encoded in either direction instead of
  // mod-switched.
  if (heContext.getUseAccurateScaling() && followsAccurateScaling()) {
    reencode(chainIndex);
  } else if (current > chainIndex) {
    // SEAL switches down one level at a time and checks the scale at each:
    // in place only when the lowest level, whose modulus is the smallest,
    // takes it; otherwise on a copy, so that a refusal leaves this one.
    const SealCkksContext::ParmsId target = heContext.getParmsIdForChainIndex(chainIndex);
    if (heContext.scaleFits(target, getScale())) {
      heContext.getEvaluator().mod_switch_to_inplace(sealPlaintext, target);
    } else {
      seal::Plaintext lowered(sealPlaintext);
      heContext.getEvaluator().mod_switch_to_inplace(lowered, target);
      sealPlaintext = std::move(lowered);
    }
  } else {
    // Mod switching only drops primes, so raising the chain index needs a fresh encoding.
    reencode(chainIndex);
  }
}

void SealCkksPlaintext::setScale(double scale)
{
  // The scale is checked by ValueChecks before it is stored.
  ValueChecks::checkScale(scale);
  sealPlaintext.scale() = scale;
}

double SealCkksPlaintext::getScale() const { return sealPlaintext.scale(); }

int SealCkksPlaintext::slotCount() const { return heContext.slotCount(); }

bool SealCkksPlaintext::isAllZeroes() const { return sealPlaintext.is_zero(); }

int64_t SealCkksPlaintext::getEstimatedMemoryUsageBytes() const
{
  if (isEmpty())
    return 0;
  // For example, 4096 slots at chain index 2 give 4096 * 3 * 16 = 196608 bytes.
  int32_t perPrime = slotCount() * (getChainIndex() + 1) * 16;
  return static_cast<int64_t>(perPrime);
}

void SealCkksPlaintext::debugPrint(const std::string& title, Verbosity verbosity,
                                   std::ostream& out) const
{
  if (isEmpty()) {
    if (verbosity == VERBOSITY_NONE)
      return;
    PrintUtils::printTitle(out, "PTile", title);
    out << " EMPTY" << std::endl;
    return;
  }
  // Below detailed verbosity the base class prints; decoding is done only from here on.
  if (verbosity < VERBOSITY_DETAILED) {
    AbstractPlaintext::debugPrint(title, verbosity, out);
    return;
  }
  SealCkksEncoder encoder(heContext);
  std::vector<std::complex<double>> values = encoder.decodeComplex(*this);
  double maxValue = 0;
  for (const auto& v : values)
    maxValue = std::max(maxValue, std::abs(v));
  double scale = getScale();
  PrintUtils::printTitleWithSeparators(out, "SEAL-CKKS Plaintext", title);
  out << "chain index        : " << getChainIndex() << std::endl;
  out << "max value          : " << maxValue << std::endl;
  // Bits the largest scaled value needs: a maximum of 3 at scale 2^40 gives about 41.58.
  out << "bit usage          : " << std::log2(maxValue * scale) << std::endl;
  out << "scale              : " << scale << "=2^" << std::log2(scale) << std::endl;
  out << "slots              : " << values.size() << std::endl;
  if (verbosity >= VERBOSITY_EXTRA_DETAILED) {
    out << "is_ntt_form : " << (sealPlaintext.is_ntt_form() ? 1 : 0) << std::endl;
    out << "coeff_count        : " << sealPlaintext.coeff_count() << std::endl;
    out << "data_.size         : " << sealPlaintext.dyn_array().size() << std::endl;
  }
  PrintUtils::printComplexVector(out, values);
  out << std::endl;
  // A copy is passed so that the coefficient printing works apart from the stored plaintext.
  seal::Plaintext copy = sealPlaintext;
  debugPrintCoefficients(copy, verbosity, out);
  printCoefsCRT(getPrintOptions().numPrintedElements, out);
  PrintUtils::printSeparator(out);
}

void SealCkksPlaintext::debugPrintCoefficients(const seal::Plaintext& copy, Verbosity verbosity,
                                               std::ostream& out) const
{
  heContext.debugPrint("", verbosity, out);
  size_t n = 0;
  size_t k = 0;
  auto coefWords = toCoefficientForm(heContext.getSealContext(), copy, n, k);
  std::vector<int64_t> coefs = castToLongArray(coefWords.get(), n * k);
  auto contextData = heContext.getSealContext().get_context_data(copy.parms_id());
  // Not null here: toCoefficientForm has already thrown for a plaintext foreign to the context.
  const auto& moduli = contextData->parms().coeff_modulus();

  // Statistics of the residues modulo q0, centred.
  uint64_t q0 = moduli[0].value();
  uint64_t maxCoef = 0;
  unsigned __int128 sumCoef = 0;
  for (size_t j = 0; j < n; ++j) {
    uint64_t v = static_cast<uint64_t>(coefs[j]);
    // Residues are centred before taking magnitudes: with q0 = 17, a residue of 15 counts as 2.
    uint64_t magnitude = v > q0 / 2 ? q0 - v : v;
    maxCoef = std::max(maxCoef, magnitude);
    sumCoef += magnitude;
  }
  out << "max  coef                    : " << maxCoef << std::endl;
  // The sum is 128-bit so that n magnitudes below 2^64 cannot overflow; n is the polynomial
  // degree, never zero.
  out << "mean coef                    : " << static_cast<uint64_t>(sumCoef / n) << std::endl;

  if (verbosity >= VERBOSITY_EXTRA_DETAILED) {
    out << "coefs (post-NTT):" << std::endl;
    // The raw words of the copy are still in NTT form; coefs holds them after the inverse
    // transform.
    printRnsPolynomial(castToLongArray(copy.data(), n * k), n, k, out);
  }
  out << "coefs (pre-NTT):" << std::endl;
  printRnsPolynomial(coefs, n, k, out);

  // Rebuilds each coefficient from its residues modulo q0 and q1 as M = a0 + q0 * G, with G = (a1
  // - a0) * q0^-1 mod q1, centred. It then checks M against every prime's residue. Example: q0 =
  // 5, q1 = 7, a0 = 3, a1 = 1: inverse of 5 mod 7 is 3, diff 5, G = 15 mod 7 = 1, M = 8, and 8 mod
  // 5 = 3, 8 mod 7 = 1.
  if (verbosity >= VERBOSITY_EXTRA_DETAILED && k > 1) {
    out << "post remod coefs:" << std::endl;
    uint64_t q1 = moduli[1].value();
    uint64_t w = 0;
    if (!seal::util::try_invert_uint_mod(q0 % q1, q1, w))
      throw std::logic_error("q0 is not invertible modulo q1");
    int limit = getPrintOptions().numPrintedElements;
    int64_t maxG = -1;
    for (size_t i = 0; i < n; ++i) {
      uint64_t a0 = static_cast<uint64_t>(coefs[i]);
      uint64_t a1 = static_cast<uint64_t>(coefs[n + i]);
      // Adding q1 before subtracting a0 mod q1 keeps the unsigned difference in [0, q1).
      uint64_t diff = (a1 + q1 - a0 % q1) % q1;
      uint64_t g = static_cast<uint64_t>(
          (static_cast<unsigned __int128>(diff) * w) % static_cast<unsigned __int128>(q1));
      // G is centred into (-q1/2, q1/2] so that small negative coefficients come out as small
      // negatives.
      int64_t G = g > q1 / 2 ? static_cast<int64_t>(g) - static_cast<int64_t>(q1)
                             : static_cast<int64_t>(g);
      __int128 M = static_cast<__int128>(q0) * G + a0;
      maxG = std::max<int64_t>(maxG, G < 0 ? -G : G);
      // maxG is updated before the skip, so it covers every coefficient. Rows from limit to n - 2
      // are neither printed nor checked; the last row always is.
      if (limit != -1) {
        if (static_cast<int64_t>(i) == limit)
          out << ":" << std::endl;
        if (static_cast<int64_t>(i) >= limit && i <= n - 2)
          continue;
      }
      int64_t c0 = a0 > q0 / 2 ? static_cast<int64_t>(a0) - static_cast<int64_t>(q0)
                               : static_cast<int64_t>(a0);
      out << " <" << int128ToString(M) << "=" << c0 << "+" << G << "q>" << std::endl;
      for (size_t j = 0; j < k; ++j) {
        __int128 qj = moduli[j].value();
        // C++ % keeps the sign of the dividend, so qj is added and reduced again to get a residue
        // in [0, qj).
        __int128 e = ((M % qj) + qj) % qj;
        uint64_t residue = static_cast<uint64_t>(coefs[j * n + i]);
        if (static_cast<uint64_t>(e) != residue) {
          out << std::endl << "ERROR:" << std::endl;
          out << int128ToString(e) << " = " << int128ToString(M) << " % "
              << moduli[j].value() << " => " << "[" << j << "]" << int128ToString(e) << "/"
              << residue << std::endl;
        }
      }
    }
    // Largest |G| over all n coefficients, skipped rows included.
    out << std::endl << "max abs(m)  :" << maxG << std::endl;
    out << "------------------------------------------------------------------" << std::endl;
  }
}

// Prints each coefficient's k residues, collapsing runs of equal neighbours: residues 5, 5, 5, 2
// print as "5, 5*3"… more exactly as "5*3, 2". If every block is constant it prints one line for
// all indices; if every block is zero past index 0, it prints coef[0] and one zero line for the
// rest.
void SealCkksPlaintext::printRnsPolynomial(const std::vector<int64_t>& values, size_t n,
                                           size_t k, std::ostream& out)
{
  if (n == 0)
    return;
  bool allSame = true;
  bool zeroTail = true;
  for (size_t r = 0; r < k; ++r) {
    for (size_t j = 1; j < n; ++j) {
      int64_t v = values[r * n + j];
      if (v != values[r * n])
        allSame = false;
      if (v != 0)
        zeroTail = false;
    }
  }
  int limit = getPrintOptions().numPrintedElements;
  for (size_t i = 0; i < n; ++i) {
    if (limit != -1) {
      if (static_cast<int64_t>(i) == limit)
        out << ":" << std::endl;
      // After limit rows a ":" marks the gap, and rows up to n - 2 are skipped, so the last row
      // still prints.
      if (static_cast<int64_t>(i) >= limit && i + 2 <= n)
        continue;
    }
    if (allSame)
      out << "  coef[0-" << n - 1 << "]=";
    else
      out << "  coef[" << i << "]=";
    size_t r = 0;
    bool first = true;
    while (r < k) {
      uint64_t v = static_cast<uint64_t>(values[r * n + i]);
      size_t run = 1;
      // Extends the run while the next prime's residue for the same coefficient is equal.
      while (r + run < k && static_cast<uint64_t>(values[(r + run) * n + i]) == v)
        ++run;
      if (!first)
        out << ", ";
      first = false;
      out << v;
      if (run >= 2)
        out << "*" << run;
      r += run;
    }
    out << std::endl;
    if (allSame)
      return;
    if (zeroTail) {
      out << "  coef[1-" << n - 1 << "]=0" << std::endl;
      return;
    }
  }
}

std::vector<std::vector<uint64_t>>
SealCkksPlaintext::getCoefficientResidues(const seal::SEALContext& context,
                                          const seal::Plaintext& copy)
{
  size_t n = 0;
  size_t k = 0;
  auto coefWords = toCoefficientForm(context, copy, n, k);
  std::vector<int64_t> coefs = castToLongArray(coefWords.get(), n * k);
  // Transposes the block layout so that res[j][r] is coefficient j modulo prime r.
  std::vector<std::vector<uint64_t>> res(n, std::vector<uint64_t>(k));
  for (size_t j = 0; j < n; ++j)
    for (size_t r = 0; r < k; ++r)
      res[j][r] = static_cast<uint64_t>(coefs[r * n + j]);
  return res;
}

void SealCkksPlaintext::printCoefsCRT(int limit, std::ostream& out) const
{
  std::shared_ptr<std::vector<uint64_t>> chain = heContext.getModulusChain();
  std::vector<std::vector<uint64_t>> residues =
      getCoefficientResidues(heContext.getSealContext(), sealPlaintext);
  size_t n = residues.size();
  out << "coefsCRT:" << std::endl;
  // A negative limit prints every coefficient. Otherwise the first limit are printed, then an
  // ellipsis and the last coefficient if at least two remain unprinted.
  size_t count = limit < 0 ? n : std::min(n, static_cast<size_t>(limit));
  for (size_t i = 0; i < count; ++i)
    out << "  coefCRT[" << i << "]=" << CrtArithmetic::crtCompose(residues[i], *chain)
        << std::endl;
  if (count + 1 < n) {
    out << " ... " << std::endl;
    out << "  coefCRT[" << n - 1 << "]=" << CrtArithmetic::crtCompose(residues[n - 1], *chain)
        << std::endl;
  }
}

std::vector<int64_t> SealCkksPlaintext::castToLongArray(const uint64_t* words, size_t count)
{
  std::vector<int64_t> res(count);
  // Words above INT64_MAX become negative here; casting back to uint64_t restores them, as the
  // printers do.
  for (size_t i = 0; i < count; ++i)
    res[i] = static_cast<int64_t>(words[i]);
  if (count > 0 && static_cast<uint64_t>(res[0]) != words[0])
    throw std::logic_error("problem casting array to long array");
  return res;
}

std::vector<int64_t> SealCkksPlaintext::castToLongArray(const seal::DynArray<uint64_t>& words,
                                                        size_t count)
{
  // The DynArray overload checks count against the array size before reading through its pointer.
  if (count > words.size())
    throw std::logic_error("problem casting array to long array");
  return castToLongArray(words.cbegin(), count);
}

} // namespace quorvane
