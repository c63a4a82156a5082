/*
 * Stands in for a CKKS context without real keys or encryption: it sets traits that advertise
 * CKKS-like features and creates mockup ciphertexts, plaintexts, encoders, multi-party utilities
 * and bootstrap evaluators bound to itself. init turns explicit chain indexes on and marks a
 * secret key as present. loadImpl instead reads the chain-index flag back, sets the traits to
 * match it, and leaves no secret key until loadSecretKey is called. Value tracking records the
 * largest magnitude seen at each chain index, and the largest seen at bootstrapping.
 * startValuesTracking must run after init, because trackValues indexes the vector that it sizes.
 */
#include "hebase/mockup/MockupContext.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "hebase/mockup/MockupCiphertext.h"
#include "hebase/mockup/MockupEncoder.h"
#include "hebase/mockup/MockupMultiPartyUtils.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/bootstrap/mockup/MockupBootstrapEvaluator.h"

namespace quorvane {

namespace {

// Returns the largest complex modulus, e.g. {3+4i, 1} gives 5. Empty input gives -1, the same
// "nothing seen" mark the trackers start from, so the std::max in the trackers leaves them
// unchanged.
double maxAbs(const std::vector<std::complex<double>>& values)
{
  if (values.empty())
    return -1.0;
  double m = 0;
  for (const std::complex<double>& v : values)
    m = std::max(m, std::hypot(v.real(), v.imag()));
  return m;
}

} // namespace

// These traits hold until loadImpl, which switches the chain-index related ones to match the saved
// flag.
MockupContext::MockupContext()
{
  traits.setSupportsCKKSBootstrapping(true);
  traits.setSupportsModSwitch(true);
  traits.setAutomaticallyManagesRescale(true);
  traits.setSupportsExplicitChainIndices(true);
  traits.setSupportsComplexNumbers(true);
  traits.setSupportsValuesLimitation(true);
  traits.setSupportsBsValuesLimitation(true);
  traits.setUsesDefaultScale(true);
  traits.setAutomaticallyManagesChainIndices(false);
}

MockupContext::~MockupContext() {}

void MockupContext::saveImpl(std::ostream& out, const PublicFunctions& publicFunctions) const
{
  HeContext::saveImpl(out, publicFunctions);
  // Written after the base data; loadImpl reads it back in the same order.
  BinIoUtils::writeBool(out, chainIndexesEnabled);
}

void MockupContext::loadImpl(std::istream& in)
{
  HeContext::loadImpl(in);
  // A saved requirement that init refuses is refused here too.
  const HeConfigRequirement& req = getHeConfigRequirement();
  // Same limits as init, so a hand-edited or corrupted stream cannot yield a context that init
  // would have refused.
  if (req.numSlots < 1 || req.multiplicationDepth < 0)
    throw std::runtime_error("Saved MockupContext is invalid: it asks for " +
                             std::to_string(req.numSlots) + " slots and multiplication depth " +
                             std::to_string(req.multiplicationDepth));
  chainIndexesEnabled = BinIoUtils::readBool(in);
  restoreBootstrapEvaluator();
  // A loaded context holds no secret key; loadSecretKey refuses to run once this flag is set.
  hasSecretKeyFlag = false;
  // With chain indexes off, the context hides them: no value limits and no modulus switching, and
  // chain indexes are reported as managed automatically.
  traits.setSupportsExplicitChainIndices(chainIndexesEnabled);
  traits.setSupportsValuesLimitation(chainIndexesEnabled);
  traits.setSupportsBsValuesLimitation(chainIndexesEnabled);
  traits.setSupportsModSwitch(chainIndexesEnabled);
  traits.setAutomaticallyManagesChainIndices(!chainIndexesEnabled);
}

void MockupContext::init(const HeConfigRequirement& req)
{
  if (!isConfigRequirementFeasible(req))
    throw std::runtime_error("Given configuration requirement is not feasible");
  if (req.numSlots < 1)
    throw std::invalid_argument("MockupContext requires at least 1 slot, but the requirement "
                                "asks for " +
                                std::to_string(req.numSlots));
  if (req.multiplicationDepth < 0)
    throw std::invalid_argument(
        "MockupContext requires a non-negative multiplication depth, but the requirement "
        "asks for " +
        std::to_string(req.multiplicationDepth));
  // A refusal of the bootstrapping set-up leaves the context as it was.
  bool hadSecretKey = hasSecretKeyFlag;
  bool hadChainIndexes = chainIndexesEnabled;
  runOrRestore([&] {
    try {
      HeContext::init(req);
      hasSecretKeyFlag = true;
      // init always enables chain indexes, even on a context loaded with them off.
      chainIndexesEnabled = true;
      if (req.bootstrappable)
        initBootstrap();
    } catch (...) {
      hasSecretKeyFlag = hadSecretKey;
      chainIndexesEnabled = hadChainIndexes;
      throw;
    }
  });
}

bool MockupContext::isConfigRequirementFeasible(const HeConfigRequirement& req) const
{
  // Only security level 0 is feasible; any other level makes init throw.
  return req.securityLevel == 0;
}

std::shared_ptr<AbstractCiphertext> MockupContext::createAbstractCiphertext() const
{
  return std::make_shared<MockupCiphertext>(*this);
}

std::shared_ptr<AbstractPlaintext> MockupContext::createAbstractPlaintext() const
{
  return std::make_shared<MockupPlaintext>(*this);
}

std::shared_ptr<AbstractEncoder> MockupContext::getEncoder() const
{
  return std::make_shared<MockupEncoder>(*this);
}

std::shared_ptr<MultiPartyUtils> MockupContext::getMultiPartyUtils() const
{
  return std::make_shared<MockupMultiPartyUtils>(*this);
}

std::shared_ptr<MultiPartyUtils> MockupContext::getMultiPartyUtils()
{
  return std::make_shared<MockupMultiPartyUtils>(*this);
}

std::shared_ptr<AbstractBootstrapEvaluator>
MockupContext::createAbstractBootstrapEvaluator(const BootstrapConfig& config) const
{
  return std::make_shared<MockupBootstrapEvaluator>(*this, config);
}

std::ostream& MockupContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
  if (isInitialized())
    out << "Slots = " << slotCount() << std::endl;
  return out;
}

std::shared_ptr<std::vector<uint64_t>> MockupContext::getModulusChain() const
{
  // Returns a copy, so changes made by the caller do not reach the stored chain.
  return std::make_shared<std::vector<uint64_t>>(modulusChain);
}

void MockupContext::setModulusChain(std::shared_ptr<std::vector<uint64_t>> chain)
{
  if (!chain)
    throw std::invalid_argument("MockupContext::setModulusChain: null modulus chain");
  modulusChain = *chain;
}

int64_t MockupContext::saveSecretKey(std::ostream& out, bool seedOnly) const
{
  if (!hasSecretKeyFlag)
    throw std::runtime_error("this HeContext does not have a secret key");
  return HeContext::saveSecretKey(out, seedOnly);
}

int64_t MockupContext::loadSecretKey(std::istream& in, bool seedOnly)
{
  if (hasSecretKeyFlag)
    throw std::runtime_error("this HeContext already has a secret key");
  int64_t read = HeContext::loadSecretKey(in, seedOnly);
  hasSecretKeyFlag = true;
  return read;
}

std::string MockupContext::getSignature() const
{
  // Ring degree is twice the slot count; e.g. 8 slots and top chain index 5 give
  // "<scheme>_DEG16_D5". The widening to int64_t keeps the doubling from overflowing int.
  return getSchemeName() + "_DEG" + std::to_string(2 * static_cast<int64_t>(slotCount())) +
         "_D" + std::to_string(getTopChainIndex());
}

std::vector<double> MockupContext::getMaxAllowedValues() const
{
  assertInitialized();
  QV_ASSERT(traits.getSupportsValuesLimitation());
  // With no limits set, every chain index from 0 to the top gets 100.0; e.g. top index 3 gives
  // four entries.
  if (maxAllowedValues.empty())
    return std::vector<double>(getTopChainIndex() + 1, 100.0);
  return maxAllowedValues;
}

double MockupContext::getMaxAllowedBsValue() const
{
  assertInitialized();
  QV_ASSERT(traits.getSupportsBsValuesLimitation());
  QV_ASSERT(getBootstrappable());
  // -1.0 marks an unset limit; the default is then 1.0.
  if (maxAllowedBsValue == -1.0)
    return 1.0;
  return maxAllowedBsValue;
}

std::shared_ptr<HeContext> MockupContext::clone() const
{
  // Returns a new default-constructed context, not a copy of this one's configuration or keys.
  return std::make_shared<MockupContext>();
}

// Every chain index uses the same default scale.
double MockupContext::getAccurateScale(int) const { return getDefaultScale(); }

bool MockupContext::publicFunctionsSupported(const PublicFunctions& publicFunctions) const
{
  // checkMembers may throw; any set of functions that passes it is accepted.
  publicFunctions.checkMembers();
  return true;
}

void MockupContext::trackValues(const std::vector<std::complex<double>>& values,
                                int chainIndex) const
{
  if (!valuesTracking)
    return;
  // -1, the index of a hidden chain, also throws here while tracking is on. The vector is sized by
  // startValuesTracking.
  if (chainIndex < 0 || chainIndex >= static_cast<int>(observedMaxValues.size()))
    throw std::out_of_range("MockupContext::trackValues: chain index " +
                            std::to_string(chainIndex) + " is out of range");
  double& observed = observedMaxValues[chainIndex];
  // Keeps the running maximum; e.g. an observed 2.0 and values peaking at 5 leave 5.
  observed = std::max(observed, maxAbs(values));
}

void MockupContext::trackBsValues(const std::vector<std::complex<double>>& values) const
{
  if (!bsValuesTracking)
    return;
  observedMaxBsValue = std::max(observedMaxBsValue, maxAbs(values));
}

void MockupContext::startValuesTracking()
{
  assertInitialized();
  // Each call discards earlier observations; -1 marks indexes not yet seen.
  observedMaxValues.assign(getTopChainIndex() + 1, -1.0);
  valuesTracking = true;
}

void MockupContext::startBsValuesTracking()
{
  observedMaxBsValue = -1.0;
  bsValuesTracking = true;
}

} // namespace quorvane
