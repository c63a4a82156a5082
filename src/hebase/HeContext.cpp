/*
 * Holds the backend-independent state of an HE context and the default behaviour its backends
 * override. init validates a requirement, fills in bootstrap chain indexes, builds the rotation
 * map and assigns a context id, all inside runOrRestore, so a throw leaves the base fields as they
 * were. Backends supply the pure virtual queries and replace the stubs here that throw "not
 * implemented"; they call initBootstrap at the end of their own init. A static registry maps
 * getRegistryKey() to uninitialised prototypes, and create clones one and can initialise it.
 * checkSameContext tells contexts apart by identity, or by context id together with dynamic type.
 */
#include "hebase/HeContext.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <typeinfo>

#include "hebase/AbstractFunctionEvaluator.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/StartupRegistration.h"
#include "hebase/ValueChecks.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/QuorvaneVersion.h"
#include "hebase/utils/RandomId.h"

namespace quorvane {

HeContext::HeContext() {}

HeContext::~HeContext() {}

void HeContext::debugPrint(const std::string& title, Verbosity verbosity, std::ostream& out) const
{
  // At VERBOSITY_NONE nothing is written, not even the title; every other verbosity prints the
  // same signature, since printSignature takes no verbosity.
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << std::endl;
  printSignature(out);
}

void HeContext::checkSameContext(const HeContext& operandContext) const
{
  // Passes for the same object, or for the same context id with the same most-derived type; a
  // context of another backend is refused even when its id matches.
  if (&operandContext == this ||
      (operandContext.contextId == contextId && typeid(operandContext) == typeid(*this)))
    return;
  // Each side is described by registry key and id, so the message shows which backend and which
  // context differ.
  auto describe = [](const HeContext& he) {
    return he.getRegistryKey() + ", context id " + std::to_string(he.contextId);
  };
  throw std::invalid_argument("The operand belongs to another HE context (" +
                              describe(operandContext) + ") than this object (" +
                              describe(*this) + ")");
}

// ---- Initialisation ----

void HeContext::init(const HeConfigRequirement& req)
{
  // A second init is refused before any validation, so an initialised context is never
  // reconfigured in place.
  assertNotInitialized();
  // Refused here, before anything changes, rather than at the first
  // multiplication; the condition is the one initBootstrap asserts.
  if (req.automaticBootstrapping && !req.bootstrappable)
    throwAssertError("!getAutomaticBootstrapping()", __FILE__, __LINE__, __func__,
                     "Automatic bootstrapping requires a bootstrappable requirement: "
                     "automaticBootstrapping is set while bootstrappable is not");
  // The verbose level of a supplied bootstrap configuration is checked up front, outside
  // runOrRestore, because the check changes no state.
  if (req.bootstrapConfig.has_value())
    checkMember(req.bootstrapConfig->verbose, "verbose");
  // If validation, publicFunctionsSupported or initRotationMap throws, runOrRestore puts back the
  // requirement, contextId, rotation map and initialized, so the context stays uninitialised and
  // init can be retried.
  runOrRestore([&] {
    // Stores the adjusted requirement, not req; for a bootstrappable req without bootstrapConfig
    // this calls getBootstrapChainIndexes, whose base version throws, so such backends must
    // override it.
    requirement = getActualConfigRequirement(req);
    requirement.publicFunctions.validate();
    if (!publicFunctionsSupported(requirement.publicFunctions))
      throw std::invalid_argument(
          "the given PublicFunctions object is not supported by this HeContext");
    // Only CUSTOM_ROTATIONS needs the map, and building it reads requirement.numSlots, so the slot
    // count must already be set.
    if (requirement.publicFunctions.rotate == CUSTOM_ROTATIONS)
      initRotationMap();
    if (requirement.multiPartyConfig.has_value()) {
      // Every party with the same key owners gets the same id.
      int32_t id = 0;
      // XOR does not depend on the order of the owner list, e.g. owners {1, 2, 4} and {4, 1, 2}
      // both give id 7.
      for (int owner : requirement.multiPartyConfig->keyOwnersIds)
        id ^= owner;
      contextId = id;
    } else {
      contextId = drawRandomId();
    }
    // Set last, so initialized becomes true only when every earlier step has returned.
    initialized = true;
  });
}

void HeContext::runOrRestore(const std::function<void()>& steps)
{
  // Snapshot of every field of this base class, taken by copy; fields added by a derived class are
  // not part of it.
  struct
  {
    int32_t defaultDevice;
    double defaultScale;
    int32_t contextId;
    std::shared_ptr<BootstrapEvaluator> bootstrapEvaluator;
    HeConfigRequirement requirement;
    RotateDependencyMapper rotateDependencyMapper;
    HeTraits traits;
    bool initialized;
  } saved{defaultDevice,          defaultScale, contextId, bootstrapEvaluator, requirement,
          rotateDependencyMapper, traits,       initialized};
  try {
    steps();
  } catch (...) {
    defaultDevice = saved.defaultDevice;
    defaultScale = saved.defaultScale;
    contextId = saved.contextId;
    // Moving out of the snapshot is fine because it is discarded right after the rethrow.
    bootstrapEvaluator = std::move(saved.bootstrapEvaluator);
    requirement = std::move(saved.requirement);
    rotateDependencyMapper = std::move(saved.rotateDependencyMapper);
    traits = saved.traits;
    initialized = saved.initialized;
    // Rethrows the original exception unchanged, so callers see the same type and message.
    throw;
  }
}

HeConfigRequirement HeContext::getActualConfigRequirement(const HeConfigRequirement& req) const
{
  HeConfigRequirement actual = req;
  // A caller-supplied bootstrapConfig is kept as given; only a missing one is computed.
  if (req.bootstrappable && !req.bootstrapConfig.has_value())
    actual.bootstrapConfig = getBootstrapChainIndexes(req);
  return actual;
}

void HeContext::initBootstrap()
{
  if (requirement.bootstrappable) {
    // A bootstrappable requirement is accepted only on a backend whose traits support CKKS
    // bootstrapping; otherwise the assertion fails.
    QV_ASSERT(traits.getSupportsCKKSBootstrapping());
    if (!requirement.bootstrapConfig.has_value())
      requirement.bootstrapConfig = BootstrapConfig();
    // Built from the configuration before the chain indexes below are written.
    bootstrapEvaluator = std::make_shared<BootstrapEvaluator>(*this, *requirement.bootstrapConfig);
    // Both chain indexes are overwritten with the backend's own values through virtual calls; the
    // base versions throw, so a bootstrappable backend must override both.
    requirement.bootstrapConfig->minChainIndexForBootstrapping =
        getMinChainIndexForBootstrapping();
    requirement.bootstrapConfig->targetChainIndex = getChainIndexAfterBootstrapping();
  } else {
    // A non-bootstrappable requirement must not ask for automatic bootstrapping; init already
    // refuses this combination before changing anything.
    QV_ASSERT(!getAutomaticBootstrapping());
  }
}

void HeContext::restoreBootstrapEvaluator()
{
  // A non-bootstrappable context keeps a null bootstrapEvaluator.
  if (!requirement.bootstrappable)
    return;
  QV_ASSERT(getHeConfigRequirement().bootstrapConfig.has_value());
  // Unlike initBootstrap, this uses the chain indexes in the stored configuration as they are and
  // does not recompute them.
  bootstrapEvaluator = std::make_shared<BootstrapEvaluator>(*this, *requirement.bootstrapConfig);
}

void HeContext::initRotationMap()
{
  // -1 marks an unset slot count, from which the rotation map cannot be sized.
  if (requirement.numSlots == -1)
    throw std::runtime_error("Internal error: invalid numSlots: -1");
  rotateDependencyMapper.init(requirement.numSlots, requirement.publicFunctions.rotationSteps);
}

void HeContext::initForGenericPacking(bool light)
{
  init(getConfigRequirementForGenericPacking(light));
}

HeConfigRequirement HeContext::getConfigRequirementForGenericPacking(bool light) const
{
  HeConfigRequirement req;
  req.securityLevel = 128;
  req.fractionalPartPrecision = 40;
  req.integerPartPrecision = 10;
  // Light uses a fixed depth of 10 and then the smallest feasible slot count for it; full takes
  // the largest slot count, turns on bootstrapping when the traits allow it, and only then asks
  // for the best depth, so getBestFeasibleMulDepth sees the slots and bootstrap flags already set.
  if (light) {
    req.multiplicationDepth = 10;
    req.numSlots = getMinFeasibleNumSlots(req);
  } else {
    req.numSlots = getMaxSupportedNumSlots();
    if (traits.getSupportsCKKSBootstrapping()) {
      req.bootstrappable = true;
      req.automaticBootstrapping = true;
    }
    req.multiplicationDepth = getBestFeasibleMulDepth(req);
  }
  // A requirement the backend does not accept is never returned; it ends in the runtime_error
  // below.
  if (isConfigRequirementFeasible(req))
    return req;
  throw std::runtime_error("Internal error: no feasible HE context for generic packing for " +
                           getRegistryKey());
}

int HeContext::getMinFeasibleNumSlots(const HeConfigRequirement& req) const
{
  // -1 marks an unset field; numSlots is not checked because the loop overwrites it.
  if (req.fractionalPartPrecision == -1 || req.integerPartPrecision == -1 ||
      req.multiplicationDepth == -1)
    throw std::invalid_argument("getMinFeasibleNumSlots() expects all of the requirement's "
                                "parametrs aside from \"numSlots\" to be set.");
  HeConfigRequirement candidate = req;
  // Tries the powers of two 4, 8, ..., 65536 (15 candidates) in rising order, so the first
  // feasible one is the smallest; if none is feasible, -1 is returned.
  for (int slots = 4; slots <= 65536; slots *= 2) {
    candidate.numSlots = slots;
    if (isConfigRequirementFeasible(candidate))
      return slots;
  }
  return -1;
}

// ---- State ----

void HeContext::assertInitialized() const
{
  if (!initialized)
    throw std::runtime_error("HE context has not been initialized yet");
}

void HeContext::assertNotInitialized() const
{
  if (initialized)
    throw std::runtime_error("HE context has already been initialized");
}

void HeContext::setAutomaticBootstrapping(bool value)
{
  // Turning it off is always allowed; turning it on needs a bootstrappable requirement, the same
  // condition init enforces.
  if (value && !getBootstrappable())
    throw std::runtime_error("This HeContext does not support bootstrapping.");
  requirement.automaticBootstrapping = value;
}

const BootstrapConfig& HeContext::getBootstrapConfig() const
{
  if (!getBootstrappable())
    throw std::runtime_error("This HE context does not support bootstrap");
  // After init, a bootstrappable requirement holds a configuration, filled in by
  // getActualConfigRequirement when the caller gave none.
  QV_ASSERT(getHeConfigRequirement().bootstrapConfig.has_value());
  return *requirement.bootstrapConfig;
}

BootstrapEvaluator& HeContext::getBootstrapEvaluator() const
{
  if (!getBootstrappable())
    throw std::runtime_error("This HE context does not support bootstrap");
  // Non-null only after initBootstrap or restoreBootstrapEvaluator has run.
  QV_ASSERT(bootstrapEvaluator != nullptr);
  return *bootstrapEvaluator;
}

std::string HeContext::getRegistryKey() const { return getLibraryName() + "_" + getSchemeName(); }

bool HeContext::decomposeRotation(int rotation, std::vector<int>& steps) const
{
  // Delegates to the rotation map, which init builds only for CUSTOM_ROTATIONS.
  return rotateDependencyMapper.decompose(rotation, steps);
}

// ---- Operation defaults ----

int HeContext::getBestFeasibleFractionalPartPrecision(const HeConfigRequirement&) const
{
  throw std::runtime_error("getBestFeasibleFractionalPartPrecision is not implemented");
}

int HeContext::getBestFeasibleMulDepth(const HeConfigRequirement&) const
{
  throw std::runtime_error("getBestFeasibleMulDepth is not implemented");
}

std::shared_ptr<AbstractFunctionEvaluator> HeContext::getFunctionEvaluator() const
{
  // A new base evaluator bound to this context is made on each call.
  return std::make_shared<AbstractFunctionEvaluator>(*this);
}

std::shared_ptr<BitwiseEvaluator> HeContext::getBitwiseEvaluator() const
{
  throw std::runtime_error("This HeContext cannot provide BitwiseEvaluator");
}

std::shared_ptr<MultiPartyUtils> HeContext::getMultiPartyUtils() const
{
  throw std::runtime_error("This HeContext cannot provide MultiPartyUtils");
}

std::shared_ptr<MultiPartyUtils> HeContext::getMultiPartyUtils()
{
  throw std::runtime_error("This HeContext cannot provide MultiPartyUtils");
}

std::shared_ptr<AbstractBootstrapEvaluator>
HeContext::createAbstractBootstrapEvaluator(const BootstrapConfig&) const
{
  throw std::runtime_error("This HE context does not support bootstrap");
}

std::ostream& HeContext::printSignature(std::ostream& out) const
{
  // Writes the version first, then on a new line the library and scheme names; the scheme is left
  // out when it equals the library name, e.g. library X with scheme X prints just "X context".
  currentVersion.debugPrint("", VERBOSITY_REGULAR, out);
  out << std::endl;
  std::string library = getLibraryName();
  std::string scheme = getSchemeName();
  out << library;
  if (scheme != library)
    out << " " << scheme;
  out << " context. Context id=" << contextId;
  // hasSecretKey is called only after init; an uninitialised context prints "(not initialized)"
  // instead.
  if (initialized)
    out << (hasSecretKey() ? " (WITH SECRET KEY)" : " (NO SECRET KEY)");
  else
    out << " (not initialized)";
  out << std::endl;
  return out;
}

std::shared_ptr<std::vector<uint64_t>> HeContext::getModulusChain() const
{
  throw std::runtime_error("getModulusChain() not implemented");
}

void HeContext::setModulusChain(std::shared_ptr<std::vector<uint64_t>>)
{
  throw std::runtime_error("setModulusChain() not implemented");
}

// Stored as int32_t and cast back; setDefaultDevice checks the value before storing it.
DeviceType HeContext::getDefaultDevice() const { return static_cast<DeviceType>(defaultDevice); }

void HeContext::setDefaultDevice(DeviceType device)
{
  checkMember(device, "device");
  defaultDevice = device;
}

double HeContext::getDefaultScale() const { return defaultScale; }

void HeContext::setDefaultScale(double scale)
{
  // The scale is checked before assignment, so a refused value leaves the old scale in place.
  ValueChecks::checkScale(scale);
  defaultScale = scale;
}

std::string HeContext::getSignature() const { return getSchemeName(); }

std::map<std::string, int64_t> HeContext::getEstimatedMeasures() const
{
  throw std::runtime_error("HeContext::getEstimatedMeasures is not implemented");
}

std::vector<double> HeContext::getMaxAllowedValues() const
{
  throw std::runtime_error("HeContext::getMaxAllowedValues not implemented");
}

double HeContext::getMaxAllowedValue(int highChainIndex, int lowChainIndex) const
{
  // The order of the indexes is checked first, then the bounds, e.g. values {10, 20, 5} with high
  // 2 and low 1 return 20, while high 3 throws out_of_range.
  if (lowChainIndex > highChainIndex)
    throw std::runtime_error("When getting max allowed values by range, the lower chain index "
                             "must not be higher than the higher chain index");
  std::vector<double> values = getMaxAllowedValues();
  if (lowChainIndex < 0 || highChainIndex >= static_cast<int>(values.size()))
    throw std::out_of_range("Chain index range [" + std::to_string(lowChainIndex) + ", " +
                            std::to_string(highChainIndex) +
                            "] is outside the chain indexes of the max allowed values [0, " +
                            std::to_string(static_cast<int>(values.size()) - 1) + "]");
  // The end iterator is highChainIndex + 1, so both ends of the range are included.
  return *std::max_element(values.begin() + lowChainIndex, values.begin() + highChainIndex + 1);
}

double HeContext::getMaxAllowedValue(int chainIndex) const
{
  // A one-index range, which returns that index's value and still goes through the bounds check.
  return getMaxAllowedValue(chainIndex, chainIndex);
}

double HeContext::getMaxAllowedBsValue() const
{
  throw std::runtime_error("HeContext::getMaxAllowedBsValue not implemented");
}

std::shared_ptr<HeContext> HeContext::clone() const
{
  throw std::runtime_error("clone not implemented for this context");
}

double HeContext::getAccurateScale(int) const
{
  throw std::runtime_error("getAccurateScale not implemented for this context");
}

int HeContext::getMinChainIndexForBootstrapping() const
{
  throw std::runtime_error("getMinChainIndexForBootstrapping is not implemented");
}

int HeContext::getChainIndexAfterBootstrapping() const
{
  throw std::runtime_error("getChainIndexAfterBootstrapping is not implemented");
}

BootstrapConfig HeContext::getBootstrapChainIndexes(const HeConfigRequirement&) const
{
  throw std::runtime_error("getBootstrapChainIndexes given HeConfigRequirement is not implemented");
}

int HeContext::getMinSupportedNumSlots() const
{
  throw std::runtime_error("getMinSupportedNumSlots is not implemented");
}

int HeContext::getMaxSupportedNumSlots() const
{
  throw std::runtime_error("HeContext::getMaxSupportedNumSlots is not implemented");
}

// Saving and loading contexts and secret keys: SavedContext.cpp.

// ---- Registry ----

HeContext::ContextRegistry& HeContext::getContextRegistry()
{
  // A function-local static built on first call, so registrations made during static
  // initialisation of other files do not depend on initialisation order.
  static ContextRegistry registry;
  return registry;
}

bool HeContext::registerContext(HeContext* prototype)
{
  // Ownership is taken before any check, so a prototype refused as a duplicate is deleted here.
  std::unique_ptr<HeContext> owned(prototype);
  if (!owned)
    throw std::invalid_argument("Cannot register a null HE context prototype");
  std::string key = owned->getRegistryKey();
  ContextRegistry& registry = getContextRegistry();
  // Keys are unique; a second prototype with the same library and scheme names is refused.
  if (registry.count(key) != 0)
    throw std::runtime_error("Duplicate context " + key);
  registry[key] = std::shared_ptr<HeContext>(owned.release());
  return true;
}

bool HeContext::isRegisteredContext(const std::string& name)
{
  return getContextRegistry().count(name) != 0;
}

std::shared_ptr<HeContext> HeContext::createFromRegistry(const std::string& name)
{
  ContextRegistry& registry = getContextRegistry();
  auto it = registry.find(name);
  if (it == registry.end())
    throw std::runtime_error("No registered HE context under the name " + name);
  // Returns a clone, never the prototype itself, so the registered prototypes stay uninitialised;
  // the base clone throws, so every registered backend must override it.
  return it->second->clone();
}

std::shared_ptr<HeContext> HeContext::create(const std::string& name,
                                             const HeConfigRequirement& req)
{
  std::shared_ptr<HeContext> context = createFromRegistry(name);
  // If init throws, the clone is released with the shared pointer and the registry is left as it
  // was.
  context->init(req);
  return context;
}

std::shared_ptr<HeContext> HeContext::create(const std::vector<std::string>& prioritizedNames)
{
  // Names are tried in list order and the first registered one wins; the result is not
  // initialised.
  for (const std::string& name : prioritizedNames)
    if (isRegisteredContext(name))
      return createFromRegistry(name);
  throw std::invalid_argument("No suitable HE context found");
}

namespace {

// Keeps the start-up registrations (loaders and built-in prototypes) linked
// into every program that uses a context, even from a static archive.
[[maybe_unused]] const bool builtInsLinked = startupRegistrationLinked();

} // namespace

} // namespace quorvane
