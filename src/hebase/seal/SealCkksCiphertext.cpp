/*
 * Wraps one SEAL CKKS ciphertext and runs each homomorphic operation on it in place, through the
 * evaluator, keys and SEAL context of the SealCkksContext it was made with. Composite operations
 * (multiply, square, multiplyPlain, setChainIndex) are built from raw steps and routed through
 * runSteps. runSteps works on a copy when a later step is already known to refuse, so the refusal
 * does not leave a half-updated ciphertext. Chain index and scale are read back from the SEAL
 * ciphertext's parameter id and scale. Under accurate scaling, rescale and lowerTo snap the scale
 * onto the context's per-level table. The certainlyAccepts overloads predict from SEAL's own
 * checks whether an operation will go through, using scaleLoweredTo to model this ciphertext
 * lowered to an operand's level.
 */
#include "hebase/seal/SealCkksCiphertext.h"

#include <cmath>
#include <complex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <seal/context.h>
#include <seal/evaluator.h>
#include <seal/galoiskeys.h>
#include <seal/memorymanager.h>
#include <seal/relinkeys.h>
#include <seal/serialization.h>
#include <seal/util/common.h>
#include <seal/valcheck.h>

#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/ValueChecks.h"
#include "hebase/seal/SealObjectLoader.h"
#include "hebase/seal/SealObjectSaver.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/MathUtils.h"

namespace quorvane {

namespace {

// Timer labels, made once rather than on every call.
const std::string CIPHER_DO_CLONE = "SealCkksCipher::doClone";
const std::string CIPHER_SAVE = "SealCkksCipher::save";
const std::string CIPHER_LOAD = "SealCkksCipher::load";
const std::string CIPHER_ADD = "SealCkksCipher::add";
const std::string CIPHER_ADD_RAW = "SealCkksCipher::addRaw";
const std::string SEAL_ADD = "SEAL::add";
const std::string CIPHER_SUB = "SealCkksCipher::sub";
const std::string SEAL_SUB = "SEAL::sub";
const std::string CIPHER_MULTIPLY = "SealCkksCipher::multiply";
const std::string SEAL_MULTIPLY = "SEAL::multiply";
const std::string CIPHER_ADD_PLAIN = "SealCkksCipher::addPlain";
const std::string CIPHER_ADD_PLAIN_RAW = "SealCkksCipher::addPlainRaw";
const std::string CIPHER_SUB_PLAIN = "SealCkksCipher::subPlain";
const std::string CIPHER_SUB_PLAIN_RAW = "SealCkksCipher::subPlainRaw";
const std::string CIPHER_MULTIPLY_PLAIN = "SealCkksCipher::multiplyPlain";
const std::string CIPHER_MULTIPLY_PLAIN_RAW = "SealCkksCipher::multiplyPlainRaw";
const std::string CIPHER_SQUARE = "SealCkksCipher::square";
const std::string SEAL_SQUARE = "SEAL::square";
const std::string CIPHER_MULTIPLY_SCALAR_DOUBLE = "SealCkksCipher::multiplyScalar(double)";
const std::string CIPHER_MULTIPLY_SCALAR_INT = "SealCkksCipher::multiplyScalar(int)";
const std::string SEAL_RELINEARIZE = "SEAL::relinearize";
const std::string SEAL_RESCALE = "SEAL::rescale";
const std::string SEAL_RESCALE_RAW = "SEAL::rescaleRaw";
const std::string SEAL_CONJUGATE = "SEAL::conjugate";
const std::string CIPHER_NEGATE = "SealCkksCipher::negate";
const std::string CIPHER_ROTATE = "SealCkksCipher::rotate";
const std::string SEAL_ROTATE = "SEAL::rotate";
const std::string CIPHER_SET_CHAIN_INDEX = "SealCkksCipher::setChainIndex(int)";
const std::string CIPHERTEXT_IS_TRANSPARENT = "SealCkksCiphertext::isTransparent";
const std::string CIPHERTEXT_MULTIPLY_BY_ONE = "SealCkksCiphertext::multiplyByOneWithScale";
const std::string SEAL_MOD_SWITCH_TO = "SEAL::mod_switch_to";
const std::string CIPHERTEXT_DEBUG_PRINT = "SealCkksCiphertext::debugPrint";

// Both overloads cast to this backend's types; the reference dynamic_cast throws std::bad_cast
// when an operand comes from another backend.
const seal::Ciphertext& sealOf(const AbstractCiphertext& c)
{
  return dynamic_cast<const SealCkksCiphertext&>(c).getSealCiphertext();
}

const seal::Plaintext& sealOf(const AbstractPlaintext& p)
{
  return dynamic_cast<const SealCkksPlaintext&>(p).getSealPlaintext();
}

/// Whether relinearisation can bring a ciphertext of that many polynomials
/// back to two.
bool canRelinearize(const SealCkksContext& he, size_t polynomials)
{
  // A product of a and b polynomials has a + b - 1 of them, e.g. two fresh ciphertexts give 3,
  // which needs at least one relinearisation key. The keys are only looked up when the context
  // publishes relinearisation, because getRelinKeys throws when there are none.
  return he.getPublicFunctions().relinearize &&
         polynomials <= 2 + he.getRelinKeys().size();
}

} // namespace

// The SEAL ciphertext starts with size 0, which isEmpty reports and getChainIndex refuses; its
// memory comes from SEAL's global pool.
SealCkksCiphertext::SealCkksCiphertext(const SealCkksContext& he)
    : AbstractCiphertext(he), he(he), sealCiphertext(seal::MemoryManager::GetPool())
{
}

// Copies the SEAL ciphertext and refers to the same context; runSteps relies on this to try steps
// on a separate copy.
SealCkksCiphertext::SealCkksCiphertext(const SealCkksCiphertext& src)
    : AbstractCiphertext(src), he(src.he), sealCiphertext(src.sealCiphertext)
{
}

SealCkksCiphertext::~SealCkksCiphertext() {}

std::shared_ptr<AbstractCiphertext> SealCkksCiphertext::doClone() const
{
  LeafTimer timer(CIPHER_DO_CLONE);
  return std::make_shared<SealCkksCiphertext>(*this);
}

void SealCkksCiphertext::moveFrom(AbstractCiphertext& other)
{
  // Only the SEAL ciphertext moves, because the context reference cannot be rebound; the other
  // ciphertext keeps a moved-from SEAL ciphertext.
  sealCiphertext = std::move(dynamic_cast<SealCkksCiphertext&>(other).sealCiphertext);
}

int64_t SealCkksCiphertext::save(std::ostream& out) const
{
  LeafTimer timer(CIPHER_SAVE);
  if (isEmpty())
    throw std::runtime_error("Cannot save an empty ciphertext: nothing has been encrypted into it");
  // The byte count comes from the stream positions when the stream reports both of them; when
  // tellp fails (returns -1), SEAL's own count is used instead.
  std::streampos before = out.tellp();
  std::streamoff written =
      SealObjectSaver::save(out, sealCiphertext, seal::compr_mode_type::none);
  std::streampos after = out.tellp();
  if (before == std::streampos(-1) || after == std::streampos(-1))
    return written;
  return static_cast<int64_t>(after - before);
}

int64_t SealCkksCiphertext::load(std::istream& in)
{
  LeafTimer timer(CIPHER_LOAD);
  // Loading into a separate ciphertext and moving it in only after the checks keeps this one
  // unchanged when the blob is refused.
  seal::Ciphertext loaded(seal::MemoryManager::GetPool());
  // SEAL's validity check places the ciphertext at a chain index of this
  // context with its slot count.
  std::streamoff read = SealObjectLoader::loadCiphertext(in, he.getSealContext(), loaded);
  // A blob with no polynomials would leave an empty ciphertext, which save and getChainIndex
  // refuse.
  if (loaded.size() == 0)
    throw std::runtime_error("Invalid saved SEAL ciphertext: it holds no polynomials");
  sealCiphertext = std::move(loaded);
  return read;
}

void SealCkksCiphertext::add(const AbstractCiphertext& other)
{
  SectionTimer timer(CIPHER_ADD);
  // No relinearisation or rescale follows a sum, so the non-raw form only adds a timer section
  // around addRaw; sub, addPlain and subPlain follow the same pattern.
  addRaw(other);
}

void SealCkksCiphertext::addRaw(const AbstractCiphertext& other)
{
  SectionTimer timer(CIPHER_ADD_RAW);
  const seal::Ciphertext& o = sealOf(other);
  LeafTimer leaf(SEAL_ADD);
  // SEAL refuses operands at different levels or with scales that are not close; certainlyAccepts
  // mirrors these checks.
  he.getEvaluator().add_inplace(sealCiphertext, o);
}

void SealCkksCiphertext::sub(const AbstractCiphertext& other)
{
  SectionTimer timer(CIPHER_SUB);
  subRaw(other);
}

void SealCkksCiphertext::subRaw(const AbstractCiphertext& other)
{
  const seal::Ciphertext& o = sealOf(other);
  LeafTimer leaf(SEAL_SUB);
  he.getEvaluator().sub_inplace(sealCiphertext, o);
}

void SealCkksCiphertext::multiply(const AbstractCiphertext& other)
{
  SectionTimer timer(CIPHER_MULTIPLY);
  // Size of the product before relinearisation, e.g. 2 + 2 - 1 = 3, used to know in advance
  // whether relinearize will refuse.
  size_t product = sealCiphertext.size() + sealOf(other).size() - 1;
  // Works in place unless relinearisation or rescaling is already known to fail; in that case the
  // product is formed on a copy, so the throwing step leaves this ciphertext untouched.
  runSteps(!canRelinearize(he, product) || !canRescale(), [&](SealCkksCiphertext& target) {
    target.multiplyRaw(other);
    target.relinearize();
    target.rescale();
  });
}

void SealCkksCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  const SealCkksCiphertext& o = dynamic_cast<const SealCkksCiphertext&>(other);
  LeafTimer leaf(SEAL_MULTIPLY);
  try {
    he.getEvaluator().multiply_inplace(sealCiphertext, o.sealCiphertext,
                                       seal::MemoryManager::GetPool());
  } catch (const std::invalid_argument& e) {
    // Only SEAL's scale-bound refusal is rewritten, and only when an operand is at chain index 0,
    // where no prime is left to rescale by; other errors propagate unchanged.
    if (std::string(e.what()) != "scale out of bounds")
      throw;
    bool thisAtZero = getChainIndex() == 0;
    bool otherAtZero = o.getChainIndex() == 0;
    if (!thisAtZero && !otherAtZero)
      throw;
    // When both operands are at chain index 0, the message names 'this'.
    std::string who = thisAtZero ? "'this'" : "'other'";
    throw std::invalid_argument("SealCkksCiphertext::multiplyRaw - " + who +
                                " ciphertext is at chain index 0. Can't multiply ciphertexts "
                                "once they reach chain index 0.");
  }
}

void SealCkksCiphertext::addPlain(const AbstractPlaintext& plain)
{
  SectionTimer timer(CIPHER_ADD_PLAIN);
  addPlainRaw(plain);
}

void SealCkksCiphertext::addPlainRaw(const AbstractPlaintext& plain)
{
  const seal::Plaintext& p = sealOf(plain);
  LeafTimer leaf(CIPHER_ADD_PLAIN_RAW);
  // SEAL requires the plaintext at the ciphertext's level and with a close scale; subPlainRaw has
  // the same requirements.
  he.getEvaluator().add_plain_inplace(sealCiphertext, p);
}

void SealCkksCiphertext::subPlain(const AbstractPlaintext& plain)
{
  SectionTimer timer(CIPHER_SUB_PLAIN);
  subPlainRaw(plain);
}

void SealCkksCiphertext::subPlainRaw(const AbstractPlaintext& plain)
{
  const seal::Plaintext& p = sealOf(plain);
  LeafTimer leaf(CIPHER_SUB_PLAIN_RAW);
  he.getEvaluator().sub_plain_inplace(sealCiphertext, p);
}

void SealCkksCiphertext::multiplyPlain(const AbstractPlaintext& plain)
{
  SectionTimer timer(CIPHER_MULTIPLY_PLAIN);
  // After the product only rescaling can fail, and only at chain index 0, where canRescale is
  // false.
  runSteps(!canRescale(), [&](SealCkksCiphertext& target) {
    target.multiplyPlainRaw(plain);
    target.rescale();
  });
}

void SealCkksCiphertext::multiplyPlainRaw(const AbstractPlaintext& plain)
{
  const seal::Plaintext& p = sealOf(plain);
  LeafTimer leaf(CIPHER_MULTIPLY_PLAIN_RAW);
  he.getEvaluator().multiply_plain_inplace(sealCiphertext, p, seal::MemoryManager::GetPool());
}

void SealCkksCiphertext::square()
{
  SectionTimer timer(CIPHER_SQUARE);
  // Squaring a ciphertext of size s gives 2s - 1 polynomials, e.g. 3 from a fresh ciphertext of
  // size 2.
  size_t product = 2 * sealCiphertext.size() - 1;
  runSteps(!canRelinearize(he, product) || !canRescale(), [&](SealCkksCiphertext& target) {
    target.squareRaw();
    target.relinearize();
    target.rescale();
  });
}

void SealCkksCiphertext::squareRaw()
{
  LeafTimer leaf(SEAL_SQUARE);
  he.getEvaluator().square_inplace(sealCiphertext, seal::MemoryManager::GetPool());
}

void SealCkksCiphertext::multiplyScalar(double x)
{
  SectionTimer timer(CIPHER_MULTIPLY_SCALAR_DOUBLE);
  SealCkksEncoder encoder(he);
  SealCkksPlaintext plain(he);
  // x is encoded at this ciphertext's chain index so that both operands are at one level;
  // multiplyPlain then rescales, so this uses up a level.
  encoder.encode(plain, x, getChainIndex());
  multiplyPlain(plain);
}

void SealCkksCiphertext::multiplyScalar(int n)
{
  SectionTimer timer(CIPHER_MULTIPLY_SCALAR_INT);
  // Small factors are done with additions, which keep both scale and level; any other value, 0
  // included, goes through a plaintext product.
  if (n >= -4 && n <= 6 && n != 0) {
    if (n < 0) {
      // Negating first turns -4..-1 into 1..4.
      negate();
      n = -n;
    }
    // n = b + r, with b the largest power of two not above n. Each loop pass doubles the
    // ciphertext, and the multiple reached when k equals r is saved in temp. For n = 6: b = 4, r =
    // 2; k = 1 gives 2x, at k = 2 temp = 2x and then 4x, and the final sum is 6x. For n = 5, temp
    // = x is saved at k = 1.
    int b = static_cast<int>(MathUtils::roundDownToPowerOf2(static_cast<uint64_t>(n)));
    int r = n - b;
    seal::Ciphertext temp(seal::MemoryManager::GetPool());
    for (int k = 1; k < b; k *= 2) {
      if (k == r)
        temp = sealCiphertext;
      add(*this);
    }
    // Within -4..6, r is 0, 1 or 2, which the loop's k values reach; e.g. for n = 3, b = 2 and r =
    // 1, and temp = x is added to 2x.
    if (r > 0)
      he.getEvaluator().add_inplace(sealCiphertext, temp);
    return;
  }
  SealCkksEncoder encoder(he);
  // At scale 1 the product leaves the ciphertext's scale unchanged, so no rescale is run and no
  // level is used.
  encoder.setDefaultScale(1.0);
  SealCkksPlaintext plain(he);
  encoder.encode(plain, n, getChainIndex());
  multiplyPlainRaw(plain);
}

void SealCkksCiphertext::relinearize()
{
  LeafTimer leaf(SEAL_RELINEARIZE);
  // getRelinKeys throws when the context has no relinearisation keys.
  he.getEvaluator().relinearize_inplace(sealCiphertext, he.getRelinKeys(),
                                        seal::MemoryManager::GetPool());
}

void SealCkksCiphertext::rescale()
{
  LeafTimer leaf(SEAL_RESCALE);
  // Read before rescaleRaw drops the prime, because the divisor below is the bit count of the
  // prime at the current chain index.
  int chainIndex = getChainIndex();
  // After the prime is dropped, a scale close to the table value of the new chain index is set
  // exactly to that value; any other scale stays as SEAL's division left it.
  if (he.getUseAccurateScaling()) {
    rescaleRaw();
    if (followsAccurateScaling())
      alignWithAccurateScaling();
    return;
  }
  // The new scale is checked before the ciphertext changes.
  double scale = std::ldexp(getScale(), -he.getCoeffModulusBitCount(chainIndex));
  ValueChecks::checkScale(scale);
  rescaleRaw();
  setScale(scale);
}

void SealCkksCiphertext::rescaleRaw()
{
  LeafTimer leaf(SEAL_RESCALE_RAW);
  he.getEvaluator().rescale_to_next_inplace(sealCiphertext, seal::MemoryManager::GetPool());
}

void SealCkksCiphertext::setScale(double scale)
{
  ValueChecks::checkScale(scale);
  sealCiphertext.scale() = scale;
}

double SealCkksCiphertext::getScale() const { return sealCiphertext.scale(); }

void SealCkksCiphertext::conjugate() { conjugateRaw(); }

void SealCkksCiphertext::conjugateRaw()
{
  LeafTimer leaf(SEAL_CONJUGATE);
  he.getEvaluator().complex_conjugate_inplace(sealCiphertext, he.getGaloisKeys(),
                                              seal::MemoryManager::GetPool());
}

void SealCkksCiphertext::negate()
{
  LeafTimer leaf(CIPHER_NEGATE);
  he.getEvaluator().negate_inplace(sealCiphertext);
}

void SealCkksCiphertext::rotate(int n)
{
  LeafTimer leaf(CIPHER_ROTATE);
  // The context's public functions decide the path: default keys rotate by n in one SEAL call,
  // while custom keys need n split into steps the context holds keys for.
  switch (he.getPublicFunctions().rotate) {
  case NO_ROTATIONS:
    throw std::runtime_error("This SealCkksContext does not support rotations");
  case DEFAULT_ROTATIONS: {
    const seal::GaloisKeys& keys = he.getGaloisKeys();
    LeafTimer sealLeaf(SEAL_ROTATE);
    he.getEvaluator().rotate_vector_inplace(sealCiphertext, n, keys,
                                            seal::MemoryManager::GetPool());
    break;
  }
  case CUSTOM_ROTATIONS: {
    std::vector<int> steps;
    // decomposeRotation fills the steps that are applied in order; false means the custom set
    // cannot produce a rotation by n.
    if (!he.decomposeRotation(n, steps))
      throw std::runtime_error("The used SealCKKSContext does not support the required rotation.");
    const seal::GaloisKeys& keys = he.getGaloisKeys();
    for (int step : steps) {
      LeafTimer sealLeaf(SEAL_ROTATE);
      he.getEvaluator().rotate_vector_inplace(sealCiphertext, step, keys,
                                              seal::MemoryManager::GetPool());
    }
    break;
  }
  default:
    throw std::runtime_error("Unknown rotation set of the context");
  }
}

void SealCkksCiphertext::setChainIndex(int chainIndex)
{
  SectionTimer timer(CIPHER_SET_CHAIN_INDEX);
  // Raising is checked before a negative target, so going from 3 to -1 reports the zero bound and
  // going from 2 to 5 reports raising.
  int current = getChainIndex();
  if (current < chainIndex)
    throw std::runtime_error(
        "can only set the chain index down the prime chain, and asked to go from " +
        std::to_string(current) + " to " + std::to_string(chainIndex));
  if (chainIndex < 0)
    throw std::runtime_error("cannot set the chain index below zero, and asked to set to " +
                             std::to_string(chainIndex));
  if (chainIndex == current)
    return;
  // SEAL switches down one level at a time and checks the scale at each: the
  // lowering runs in place only when none of its steps can refuse it.
  runSteps(!scaleLoweredTo(chainIndex),
           [chainIndex](SealCkksCiphertext& target) { target.lowerTo(chainIndex); });
}

void SealCkksCiphertext::lowerTo(int chainIndex)
{
  // A ciphertext on the accurate scale is multiplied by 1 at scale above^2 / scale, so its scale
  // becomes above^2. It is then switched to the level just above the target, rescaled by that
  // level's last prime, and snapped to the target's table value. Any other ciphertext is only
  // mod-switched, which keeps its scale.
  if (he.getUseAccurateScaling() && followsAccurateScaling()) {
    double above = he.getAccurateScale(chainIndex + 1);
    multiplyByOneWithScale(above * above / getScale());
    modSwitchTo(he.getParmsIdForChainIndex(chainIndex + 1));
    rescaleRaw();
    alignWithAccurateScaling();
  } else {
    modSwitchTo(he.getParmsIdForChainIndex(chainIndex));
  }
}

int SealCkksCiphertext::getChainIndex() const
{
  // An empty ciphertext, or one from another context, has a parameter id this SEAL context does
  // not know, so the lookup returns null.
  auto contextData = he.getSealContext().get_context_data(sealCiphertext.parms_id());
  if (!contextData) {
    if (isEmpty())
      throw std::runtime_error("The ciphertext is empty: nothing has been encrypted into it");
    throw std::runtime_error("The ciphertext does not belong to this SealCkksContext");
  }
  return static_cast<int>(contextData->chain_index());
}

void SealCkksCiphertext::remod(uint64_t) {}

int SealCkksCiphertext::slotCount() const { return he.slotCount(); }

bool SealCkksCiphertext::isEmpty() const { return sealCiphertext.size() == 0; }

bool SealCkksCiphertext::isTransparent() const
{
  LeafTimer leaf(CIPHERTEXT_IS_TRANSPARENT);
  return sealCiphertext.is_transparent();
}

void SealCkksCiphertext::encryptZeroIfTransparent()
{
  if (isEmpty())
    return;
  AbstractCiphertext::encryptZeroIfTransparent();
}

int64_t SealCkksCiphertext::getEstimatedMemoryUsageBytes() const
{
  if (isEmpty())
    return 0;
  // Counts 16 bytes per slot and prime. With 8192 slots at chain index 2 this is 8192 * 3 * 16 =
  // 393216 bytes per polynomial, multiplied by the polynomial count.
  int32_t perPolynomial = slotCount() * (getChainIndex() + 1) * 16;
  return static_cast<int64_t>(perPolynomial) * static_cast<int64_t>(sealCiphertext.size());
}

bool SealCkksCiphertext::canRescale() const
{
  auto contextData = he.getSealContext().get_context_data(sealCiphertext.parms_id());
  // A ciphertext the context does not know is refused by the first step.
  return !contextData || contextData->next_context_data() != nullptr;
}

bool SealCkksCiphertext::isOperandAlongside(const seal::parms_id_type& parmsId) const
{
  // These are the NTT-form, metadata and buffer checks SEAL's evaluator makes on its operands.
  // Passing the ciphertext's own id reduces the call to a validity check.
  return sealCiphertext.parms_id() == parmsId && sealCiphertext.is_ntt_form() &&
         seal::is_metadata_valid_for(sealCiphertext, he.getSealContext()) &&
         seal::is_buffer_valid(sealCiphertext);
}

bool SealCkksCiphertext::productScaleFits(const seal::parms_id_type& parmsId, double scale,
                                          double otherScale) const
{
  // Both scales multiply; scaleFits keeps the result one bit below the level's total modulus bits.
  return he.scaleFits(parmsId, scale * otherScale);
}

std::optional<double> SealCkksCiphertext::scaleLoweredTo(int chainIndex) const
{
  // Targets at or above the current chain index, negative targets, and ciphertexts SEAL would
  // refuse give no answer.
  if (chainIndex < 0 || chainIndex >= getChainIndex() ||
      !isOperandAlongside(sealCiphertext.parms_id()))
    return std::nullopt;
  if (!he.getUseAccurateScaling() || !followsAccurateScaling()) {
    // Every level passed checks the scale; the lowest has the smallest modulus.
    if (!he.scaleFits(he.getParmsIdForChainIndex(chainIndex), getScale()))
      return std::nullopt;
    return getScale();
  }
  // lowerTo multiplies by 1 encoded at scale above^2 / scale here (a value
  // of 1 takes a bit more than its scale), switches down to the level above
  // the target and rescales onto the accurate scale.
  double above = he.getAccurateScale(chainIndex + 1);
  double one = above * above / getScale();
  double product = getScale() * one;
  const seal::parms_id_type& here = sealCiphertext.parms_id();
  const SealCkksContext::ParmsId aboveTarget = he.getParmsIdForChainIndex(chainIndex + 1);
  auto aboveData = he.getSealContext().get_context_data(aboveTarget);
  // Checks each SEAL step of lowerTo in turn: encoding 1 at scale one, the product scale at the
  // current level and after the mod switch, and the scale after division by the last prime of the
  // level above the target.
  if (!aboveData || !he.scaleFits(here, 2 * one) || !he.scaleFits(here, product) ||
      !he.scaleFits(aboveTarget, product) ||
      !he.scaleFits(he.getParmsIdForChainIndex(chainIndex),
                    product / static_cast<double>(
                                  aboveData->parms().coeff_modulus().back().value())))
    return std::nullopt;
  return he.getAccurateScale(chainIndex);
}

bool SealCkksCiphertext::certainlyAccepts(CipherOperation op, const AbstractCiphertext& other) const
{
  const auto* o = dynamic_cast<const SealCkksCiphertext*>(&other);
  // Both operands must use this exact context object and each must be a valid SEAL operand at its
  // own level.
  if (o == nullptr || &o->he != &he || !isOperandAlongside(sealCiphertext.parms_id()) ||
      !o->isOperandAlongside(o->sealCiphertext.parms_id()))
    return false;
  const seal::parms_id_type& level = o->sealCiphertext.parms_id();
  double scale = getScale();
  // An operand at another level is met by this ciphertext lowered to it; an operand at a higher
  // level makes scaleLoweredTo return none, so the answer is false.
  if (level != sealCiphertext.parms_id()) {
    std::optional<double> lowered = scaleLoweredTo(o->getChainIndex());
    if (!lowered)
      return false;
    scale = *lowered;
  }
  if (op == &AbstractCiphertext::add || op == &AbstractCiphertext::addRaw ||
      op == &AbstractCiphertext::sub || op == &AbstractCiphertext::subRaw)
    return seal::util::are_close(scale, o->getScale()) && he.getPublicFunctions().encrypt;
  if (op == &AbstractCiphertext::multiplyRaw)
    return productScaleFits(level, scale, o->getScale());
  if (op == &AbstractCiphertext::multiply)
    return productScaleFits(level, scale, o->getScale()) &&
           canRelinearize(he, sealCiphertext.size() + o->sealCiphertext.size() - 1) &&
           o->canRescale();
  // Operations with no prediction here are reported as not certain.
  return false;
}

bool SealCkksCiphertext::certainlyAccepts(PlainOperation op, const AbstractPlaintext& other) const
{
  const auto* p = dynamic_cast<const SealCkksPlaintext*>(&other);
  if (p == nullptr || !isOperandAlongside(sealCiphertext.parms_id()))
    return false;
  const seal::Plaintext& plain = p->getSealPlaintext();
  // Unlike the ciphertext overload, this does not lower for a plaintext at another level: the
  // plaintext must be at exactly this level and in NTT form.
  if (plain.parms_id() != sealCiphertext.parms_id() || !plain.is_ntt_form() ||
      !seal::is_metadata_valid_for(plain, he.getSealContext()) || !seal::is_buffer_valid(plain) ||
      !he.getPublicFunctions().encrypt)
    return false;
  if (op == &AbstractCiphertext::addPlain || op == &AbstractCiphertext::addPlainRaw ||
      op == &AbstractCiphertext::subPlain || op == &AbstractCiphertext::subPlainRaw)
    return seal::util::are_close(getScale(), plain.scale());
  if (op == &AbstractCiphertext::multiplyPlainRaw)
    return productScaleFits(sealCiphertext.parms_id(), getScale(), plain.scale());
  if (op == &AbstractCiphertext::multiplyPlain)
    return productScaleFits(sealCiphertext.parms_id(), getScale(), plain.scale()) &&
           canRescale();
  return false;
}

template <typename Steps>
void SealCkksCiphertext::runSteps(bool laterStepRefuses, Steps steps)
{
  if (!laterStepRefuses) {
    steps(*this);
    return;
  }
  // The steps run on a copy, so that the refusal leaves this ciphertext as it
  // was; the copy would be adopted if they all succeeded after all.
  SealCkksCiphertext copy(*this);
  steps(copy);
  // Reached only when every step succeeded on the copy; moving its SEAL ciphertext in leaves the
  // same result as running in place.
  sealCiphertext = std::move(copy.sealCiphertext);
}

bool SealCkksCiphertext::followsAccurateScaling() const
{
  QV_ASSERT(he.getUseAccurateScaling());
  // Uses SEAL's are_close tolerance rather than exact equality, because SEAL's rescale divides by
  // the real prime value.
  return seal::util::are_close(getScale(), he.getAccurateScale(getChainIndex()));
}

void SealCkksCiphertext::alignWithAccurateScaling()
{
  QV_ASSERT(he.getUseAccurateScaling());
  setScale(he.getAccurateScale(getChainIndex()));
}

void SealCkksCiphertext::multiplyByOneWithScale(double s)
{
  QV_ASSERT(he.getUseAccurateScaling());
  LeafTimer leaf(CIPHERTEXT_MULTIPLY_BY_ONE);
  SealCkksEncoder encoder(he);
  encoder.setDefaultScale(s);
  SealCkksPlaintext one(he);
  encoder.encode(one, 1, getChainIndex());
  // No rescale follows, so the scale becomes scale * s; lowerTo picks s = above^2 / scale so that
  // the product lands on above^2.
  multiplyPlainRaw(one);
}

void SealCkksCiphertext::modSwitchTo(const std::array<uint64_t, 4>& parmsId)
{
  // Already at that level: nothing to switch.
  if (parmsId == sealCiphertext.parms_id())
    return;
  LeafTimer leaf(SEAL_MOD_SWITCH_TO);
  int current = getChainIndex();
  // One level down uses SEAL's next-level switch; any other target goes through mod_switch_to,
  // which SEAL refuses for a higher level.
  if (current > 0 && parmsId == he.getParmsIdForChainIndex(current - 1))
    he.getEvaluator().mod_switch_to_next_inplace(sealCiphertext, seal::MemoryManager::GetPool());
  else
    he.getEvaluator().mod_switch_to_inplace(sealCiphertext, parmsId,
                                            seal::MemoryManager::GetPool());
}

void SealCkksCiphertext::debugPrint(const std::string& title, Verbosity verbosity,
                                    std::ostream& out) const
{
  LeafTimer leaf(CIPHERTEXT_DEBUG_PRINT);
  const PrintOptions& options = getPrintOptions();
  if (options.printEncryptedContent) {
    // In encrypted-content mode, raw words of the data buffer are printed, each cast to 32 bits.
    // The head and tail are chosen by printedElements, with " ... " between them when elements are
    // left out.
    const auto& words = sealCiphertext.dyn_array();
    int64_t count = static_cast<int64_t>(words.size());
    PrintedElements shown = PrintUtils::printedElements(count);
    out << "CIPHERTEXT [" << "[";
    for (int64_t i = 0; i < shown.headEnd; ++i) {
      if (i > 0)
        out << ",";
      out << static_cast<uint32_t>(words[i]);
    }
    if (shown.hasGap())
      out << " ... ";
    for (int64_t i = shown.tailStart; i < count; ++i) {
      if (i > 0)
        out << " ";
      out << static_cast<uint32_t>(words[i]);
    }
    out << "]" << " ]";
    return;
  }
  // An empty ciphertext cannot be decrypted, so only its title and EMPTY are printed, and nothing
  // at VERBOSITY_NONE.
  if (isEmpty()) {
    if (verbosity == VERBOSITY_NONE)
      return;
    PrintUtils::printTitle(out, "CTile", title);
    out << " EMPTY" << std::endl;
    return;
  }
  if (verbosity < VERBOSITY_DETAILED) {
    AbstractCiphertext::debugPrint(title, verbosity, out);
    return;
  }
  SealCkksEncoder encoder(he);
  std::vector<std::complex<double>> values = encoder.decryptDecodeComplex(*this);
  double maxValue = 0;
  for (const auto& v : values)
    maxValue = std::max(maxValue, std::abs(v));
  double scale = getScale();
  size_t n = sealCiphertext.poly_modulus_degree();
  size_t k = sealCiphertext.coeff_modulus_size();
  PrintUtils::printTitleWithSeparators(out, "SEAL-CKKS Ciphertext", title);
  out << "chain index         : " << getChainIndex() << std::endl;
  out << "max value           : " << maxValue << std::endl;
  // log2(scale * max) estimates the bits the scaled values take up, e.g. scale 2^40 with max 8
  // gives 43.
  out << "bit usage           : " << std::log2(scale * maxValue) << std::endl;
  out << "slots               : " << values.size() << std::endl;
  out << "size (polys)        : " << sealCiphertext.size() << std::endl;
  out << "scale               : " << scale << " = 2^" << std::log(scale) / std::log(2.0)
      << std::endl;
  out << "poly_modulus_degree_: " << n << std::endl;
  out << "coeff_modulus_size_ : " << k << std::endl;
  out << "is_ntt_form         : " << (sealCiphertext.is_ntt_form() ? 1 : 0) << std::endl;
  size_t polyWords = n * k;
  out << "data_               : size=" << sealCiphertext.dyn_array().size()
      << " capacity=" << (polyWords == 0 ? 0 : sealCiphertext.dyn_array().capacity() / polyWords)
      << std::endl;
  PrintUtils::printComplexVector(out, values);
  out << std::endl;
  if (options.factor != 1.0)
    PrintUtils::printFactoredComplexVector(out, values, options.factor);
  out << std::endl;
  if (verbosity >= VERBOSITY_EXTRA_DETAILED) {
    int limit = options.numPrintedElements;
    out << "ciphertext polynomials: " << std::endl;
    for (size_t i = 0; i < sealCiphertext.size(); ++i) {
      out << "Poly[" << i << "]:" << std::endl;
      const uint64_t* poly = sealCiphertext.data(i);
      // With a limit set, coefficients from index limit up to n - 2 are skipped after a ":" line.
      // For n = 8 and limit 3 this prints 0, 1, 2 and then 7.
      for (size_t j = 0; j < n; ++j) {
        if (limit != -1) {
          if (static_cast<int64_t>(j) == limit)
            out << ":" << std::endl;
          if (static_cast<int64_t>(j) >= limit && j + 2 <= n)
            continue;
        }
        out << "coef[" << j << "]=";
        for (size_t r = 0; r < k; ++r)
          out << " " << poly[r * n + j];
        out << std::endl;
      }
      out << std::endl;
    }
  }
  SealCkksPlaintext plain(he);
  encoder.decrypt(plain, *this);
  plain.debugPrint(title + ": plaintext", verbosity, out);
  PrintUtils::printSeparator(out);
}

} // namespace quorvane
