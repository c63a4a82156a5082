/*
 * Wraps two HE contexts so that each computation runs on both, and forwards lifecycle calls (init,
 * load, save, secret keys, device, scale) to the pair in the order h1, then h2. Property queries
 * are answered by h1 alone. Ciphertexts and plaintexts made here pair one object from each inner
 * context. A saved record is this context's common part followed by h1's and then h2's records, so
 * load must read them in that same order.
 */
#include "hebase/mockup/DebugContext.h"

#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugEncoder.h"
#include "hebase/mockup/DebugPlaintext.h"
#include "hebase/utils/Assert.h"

namespace quorvane {

// Traits are taken from h1. The assertion runs before anything is initialised. When both inner
// contexts are already initialised, only the base HeContext::init runs with h1's requirement; this
// class's init would refuse, because its inner contexts are initialised.
DebugContext::DebugContext(HeContext& h1, HeContext& h2, double diffThreshold, bool verbose)
    : h1(h1), h2(h2), diffThreshold(diffThreshold), verbose(verbose)
{
  traits = h1.getTraits();
  QV_ASSERT(h1.isInitialized() == h2.isInitialized());
  if (h1.isInitialized())
    HeContext::init(h1.getHeConfigRequirement());
}

DebugContext::~DebugContext() {}

void DebugContext::debugPrint(const std::string& title, Verbosity verbosity,
                              std::ostream& out) const
{
  h1.debugPrint("HE context 1: " + title, verbosity, out);
  h2.debugPrint("HE context 2: " + title, verbosity, out);
}

void DebugContext::saveImpl(std::ostream& out, const PublicFunctions& publicFunctions) const
{
  // checkSavable has checked both.
  HeContext::saveImpl(out, publicFunctions);
  // The order h1 then h2 must match the order in which loadImpl reads the records.
  h1.savePart(out, publicFunctions);
  h2.savePart(out, publicFunctions);
}

void DebugContext::checkSavable(const PublicFunctions& publicFunctions) const
{
  // All three are checked before saveImpl writes anything, so a refusal leaves the stream
  // untouched.
  HeContext::checkSavable(publicFunctions);
  h1.checkSavable(publicFunctions);
  h2.checkSavable(publicFunctions);
}

void DebugContext::assertInnerContextsNotInitialized() const
{
  h1.assertNotInitialized();
  h2.assertNotInitialized();
}

namespace {

/// An uninitialised context of the same backend, or null when it cannot be cloned.
std::shared_ptr<HeContext> cloneOrNull(const HeContext& he)
{
  // A clone that throws becomes null, which makes loadImpl skip the trial read instead of failing.
  try {
    return he.clone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

} // namespace

void DebugContext::loadImpl(std::istream& in)
{
  // Both refusals come before any byte is read from the stream.
  assertNotInitialized();
  assertInnerContextsNotInitialized();
  HeContext::loadImpl(in);
  // Initialised only once both inner contexts are loaded; a failure below
  // leaves this context uninitialised (HeContext::load restores the rest).
  initialized = false;
  // Both inner records are first read into scratch contexts of the same
  // kinds, so that a bad second record leaves the first context untouched.
  std::streampos start = in.tellg();
  // tellg returns -1 on a stream that cannot report its position; in that case no trial read can
  // be undone.
  std::shared_ptr<HeContext> scratch1 = cloneOrNull(h1);
  std::shared_ptr<HeContext> scratch2 = cloneOrNull(h2);
  // Without a known start or without both clones, the records load straight into h1 and h2. A bad
  // second record can then leave h1 loaded.
  if (start != std::streampos(-1) && scratch1 && scratch2) {
    scratch1->load(in);
    scratch2->load(in);
    // Rewinding makes the real loads below read the same bytes that the trial loads accepted.
    in.seekg(start);
    if (!in)
      throw std::runtime_error("Cannot return to the start of the inner contexts");
  }
  // Same order as saveImpl.
  h1.load(in);
  h2.load(in);
  // Reached only when both inner loads returned without throwing.
  initialized = true;
}

void DebugContext::init(const HeConfigRequirement& req)
{
  assertNotInitialized();
  assertInnerContextsNotInitialized();
  // A refusal leaves this context as it was (an inner context that accepted
  // the requirement before the other refused it stays initialised).
  runOrRestore([&] {
    HeContext::init(req);
    // The base init may have marked this context initialised. It is reset so that a throw from h1
    // or h2 leaves the flag false.
    initialized = false;
    h1.init(req);
    h2.init(req);
    initialized = true;
  });
}

bool DebugContext::isConfigRequirementFeasible(const HeConfigRequirement& req) const
{
  // Feasibility, precision and depth are judged by h1 alone; h2 is not consulted.
  return h1.isConfigRequirementFeasible(req);
}

int DebugContext::getBestFeasibleFractionalPartPrecision(const HeConfigRequirement& req) const
{
  return h1.getBestFeasibleFractionalPartPrecision(req);
}

int DebugContext::getBestFeasibleMulDepth(const HeConfigRequirement& req) const
{
  return h1.getBestFeasibleMulDepth(req);
}

std::shared_ptr<AbstractCiphertext> DebugContext::createAbstractCiphertext() const
{
  // One inner ciphertext from each context, in the order h1, h2, matching the halves that
  // DebugCiphertext expects.
  return std::make_shared<DebugCiphertext>(*this, h1.createAbstractCiphertext(),
                                           h2.createAbstractCiphertext());
}

std::shared_ptr<AbstractPlaintext> DebugContext::createAbstractPlaintext() const
{
  return std::make_shared<DebugPlaintext>(*this, h1.createAbstractPlaintext(),
                                          h2.createAbstractPlaintext());
}

std::shared_ptr<AbstractEncoder> DebugContext::getEncoder() const
{
  // The encoder is built on this context rather than on either inner one.
  return std::make_shared<DebugEncoder>(*this);
}

// This query and the three after it report h1's values.
bool DebugContext::hasSecretKey() const { return h1.hasSecretKey(); }

int DebugContext::slotCount() const { return h1.slotCount(); }

int DebugContext::getTopChainIndex() const { return h1.getTopChainIndex(); }

int DebugContext::getSecurityLevel() const { return h1.getSecurityLevel(); }

std::ostream& DebugContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
  out << "Comparing two contexts with eps=" << diffThreshold << std::endl;
  out << "HE context 1:" << std::endl;
  h1.printSignature(out);
  out << "HE context 2:" << std::endl;
  h2.printSignature(out);
  return out;
}

std::shared_ptr<std::vector<uint64_t>> DebugContext::getModulusChain() const
{
  return h1.getModulusChain();
}

int64_t DebugContext::saveSecretKey(std::ostream& out, bool seedOnly) const
{
  // The returned count is the sum of both records. h2's key follows h1's in the stream, and
  // loadSecretKey reads them in that order.
  int64_t count = h1.saveSecretKey(out, seedOnly);
  return count + h2.saveSecretKey(out, seedOnly);
}

int64_t DebugContext::loadSecretKey(std::istream& in, bool seedOnly)
{
  int64_t count = h1.loadSecretKey(in, seedOnly);
  return count + h2.loadSecretKey(in, seedOnly);
}

void DebugContext::setDefaultDevice(DeviceType device)
{
  // The base records the device first, so this context reports the same device as both inner ones.
  HeContext::setDefaultDevice(device);
  h1.setDefaultDevice(device);
  h2.setDefaultDevice(device);
}

double DebugContext::getDefaultScale() const { return h1.getDefaultScale(); }

void DebugContext::setDefaultScale(double scale)
{
  // Set on this context and both inner ones; getDefaultScale reads only h1's.
  HeContext::setDefaultScale(scale);
  h1.setDefaultScale(scale);
  h2.setDefaultScale(scale);
}

std::string DebugContext::getLibraryName() const
{
  // For inner library names A and B this gives "DEBUG:A:B".
  return "DEBUG:" + h1.getLibraryName() + ":" + h2.getLibraryName();
}

std::string DebugContext::getSchemeName() const
{
  return "DEBUG:" + h1.getSchemeName() + ":" + h2.getSchemeName();
}

// Unlike the names above, only h1's signature appears.
std::string DebugContext::getSignature() const { return "DEBUG_" + h1.getSignature(); }

std::vector<double> DebugContext::getMaxAllowedValues() const { return h1.getMaxAllowedValues(); }

double DebugContext::getMaxAllowedValue(int highChainIndex, int lowChainIndex) const
{
  return h1.getMaxAllowedValue(highChainIndex, lowChainIndex);
}

double DebugContext::getMaxAllowedValue(int chainIndex) const
{
  return h1.getMaxAllowedValue(chainIndex);
}

double DebugContext::getMaxAllowedBsValue() const { return h1.getMaxAllowedBsValue(); }

double DebugContext::getAccurateScale(int chainIndex) const
{
  return h1.getAccurateScale(chainIndex);
}

int DebugContext::getMinChainIndexForBootstrapping() const
{
  return h1.getMinChainIndexForBootstrapping();
}

int DebugContext::getChainIndexAfterBootstrapping() const
{
  return h1.getChainIndexAfterBootstrapping();
}

BootstrapConfig DebugContext::getBootstrapChainIndexes(const HeConfigRequirement& req) const
{
  return h1.getBootstrapChainIndexes(req);
}

int DebugContext::getMinSupportedNumSlots() const { return h1.getMinSupportedNumSlots(); }

int DebugContext::getMaxSupportedNumSlots() const { return h1.getMaxSupportedNumSlots(); }

bool DebugContext::publicFunctionsSupported(const PublicFunctions& publicFunctions) const
{
  return h1.publicFunctionsSupported(publicFunctions);
}

void checkLoadedHalves(bool firstEmpty, bool secondEmpty)
{
  // Throws only when exactly one half is empty; two empty halves or two filled ones pass. The
  // message names the half that is empty.
  if (firstEmpty != secondEmpty)
    throw std::runtime_error(std::string("Invalid saved debug tile: the ") +
                             (firstEmpty ? "first" : "second") +
                             " half is empty, the other holds values");
}

} // namespace quorvane
