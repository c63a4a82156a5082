/*
 * Runs CKKS bootstrapping on a SEAL context through a BootstrapCore. The constructor settles the
 * config and builds the core from it. bootstrap takes a copy of the ciphertext through input
 * (chain index 0), remod (up to the core's encoding chain index), CoeffToSlot, the modular
 * reduction and SlotToCoeff; bootstrapMockup runs only the last three. Complex data carries both
 * halves that CoeffToSlot returns through the reduction and SlotToCoeff, while real data keeps
 * only the first. With verbosity, each step also prints the ciphertext or its decryption.
 */
#include "math/bootstrap/seal/SealBootstrapEvaluator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/SectionTimer.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/BootstrapCore.h"

namespace quorvane {

namespace {

const char* const SEPARATOR = "=====================================================";
constexpr double PI = 3.14159265358979323846;

void printSeparator() { std::cout << SEPARATOR << std::endl; }

} // namespace

SealBootstrapEvaluator::SealBootstrapEvaluator(const HeContext& he,
                                               const BootstrapConfig& configIn)
    : AbstractBootstrapEvaluator(he, configIn), encoder(he), numSlots(he.slotCount()),
      firstMod(he.getModulusChain()->at(0))
{
  // The SEAL context declares no bootstrapping support; this needs one that does.
  if (!getHeContext().getTraits().getSupportsCKKSBootstrapping())
    throwAssertError("getHeContext().getTraits().getSupportsCKKSBootstrapping()", __FILE__,
                     __LINE__, __func__);
  // The config is adjusted here, before the core is built from it.
  if (config.range != BOOTSTRAP_RANGE_DEFAULT)
    throw std::invalid_argument("Seal supports only default BootstrapRange");
  // Complex data always takes CoeffToSlot by matrix.
  if (config.supportComplexData)
    config.coef2slotViaFFT = false;
  // The top minus the cost; on a shorter chain 0, which the core refuses
  // naming the chain the cost needs (-1 would stand for its own default).
  if (config.targetChainIndex == -1)
    config.targetChainIndex =
        std::max(0, he.getTopChainIndex() - BootstrapCore::getLevelCost(config, numSlots));
  BootstrapCore::checkTransformOrder(config);
  core = std::make_unique<BootstrapCore>(he, config, firstMod);
  if (isVerbose())
    core->printConfig();
}

// The core is released in the body, before the base evaluator it was built from is destroyed.
SealBootstrapEvaluator::~SealBootstrapEvaluator() { core.reset(); }

void SealBootstrapEvaluator::bootstrap(CTile& c)
{
  std::optional<SectionTimer> timer;
  if (isVerbose())
    timer.emplace("bootstrap");
  // With duplicateRealInput no step runs and c is returned as it came.
  if (!config.duplicateRealInput) {
    // The steps work on a copy, so that a refused step leaves the ciphertext as it was.
    CTile work(c);
    inputStep(work);
    remodStep(work);
    transformSteps(work);
    c = std::move(work);
  }
  if (isVerbose()) {
    c.debugPrint("final ciphertext", VERBOSITY_LOW, std::cout);
    // The timer is closed first, so the bootstrap section is complete in the printed tree and
    // summaries.
    timer.reset();
    SectionTimer::printTree(std::cout);
    SectionTimer::printFlatSummary(std::cout);
    SectionTimer::printSectionsNamed("bootstrap", std::cout);
  }
}

void SealBootstrapEvaluator::bootstrapMockup(CTile& c) { transformSteps(c); }

void SealBootstrapEvaluator::transformSteps(CTile& c)
{
  if (config.supportComplexData) {
    // Both halves, as bootstrap reduces and recombines them.
    auto [r, s] = coef2slotStep(c);
    modStep(r, s);
    if (isVerbose()) {
      printSeparator();
      std::cout << "5. Slot2Coef" << std::endl;
    }
    c = core->slot2coef(r, s);
    return;
  }
  // c is set only once every step succeeded.
  CTile r = coef2slotStep(c).first;
  modStep(r);
  slot2coefStep(r);
  c = std::move(r);
}

void SealBootstrapEvaluator::inputStep(CTile& c)
{
  // c is set to chain index 0, the level remod raises it from, whether or not printing is on.
  c.setChainIndex(0);
  if (!isVerbose())
    return;
  printSeparator();
  std::cout << "1. Input" << std::endl;
  printSeparator();
  PTile p(he);
  encoder.decrypt(p, c);
  c.debugPrint("c1 pre BS", config.verbose, std::cout);
  if (config.verbose == VERBOSITY_LOW)
    std::cout << std::endl;
  printSeparator();
  p.debugPrint("p1 pre BS", config.verbose, std::cout);
  if (config.verbose == VERBOSITY_LOW)
    std::cout << std::endl;
}

void SealBootstrapEvaluator::remodStep(CTile& c)
{
  if (isVerbose()) {
    printSeparator();
    std::cout << "2. Remod" << std::endl;
    std::cout << "raising chain-index from 0 to " << he.getTopChainIndex() << std::endl;
  }
  // The ciphertext is raised to the core's encoding chain index.
  c.getImpl().remod(static_cast<uint64_t>(core->getEncodingChainIndex()));
  if (isVerbose()) {
    PTile p(he);
    encoder.decrypt(p, c);
    p.debugPrint("p2: post remod to " + std::to_string(c.getChainIndex()),
                 VERBOSITY_EXTRA_DETAILED, std::cout);
  }
  // On a debug ciphertext, its c2 copy is brought in line with the remodded c1.
  if (auto* debug = dynamic_cast<DebugCiphertext*>(&c.getImpl()))
    debug->syncC2FromC1();
}

std::pair<CTile, CTile> SealBootstrapEvaluator::coef2slotStep(CTile& c)
{
  const Verbosity lower = PrintUtils::decreaseVerbosity(config.verbose);
  if (isVerbose()) {
    printSeparator();
    c.debugPrint("pre coef2slot", lower, std::cout);
    if (config.verbose == VERBOSITY_REGULAR)
      std::cout << std::endl;
    std::cout << "3. Coef2Slot" << std::endl;
  }
  auto res = core->coef2slot(c);
  if (isVerbose()) {
    getPrintOptions().factor = core->getBaseScale() / core->getEncFactor();
    res.first.debugPrint("post coef2slot", lower, std::cout);
    if (config.verbose <= VERBOSITY_REGULAR)
      std::cout << std::endl;
  }
  return res;
}

void SealBootstrapEvaluator::modStep(CTile& c)
{
  const bool verbose = isVerbose();
  if (verbose) {
    printSeparator();
    std::cout << "4. Mod firstMod=" << firstMod << " = " << std::log2(static_cast<double>(firstMod))
              << std::endl;
    std::cout << "Mod 1st part" << std::endl;
  }
  const int R = core->getR();
  // Clear modes decrypt, reduce the real part of each slot in the clear and re-encrypt at the
  // core's decoding chain index; the imaginary parts are kept.
  if (config.clearSineMod || config.clearExactMod) {
    std::vector<std::complex<double>> v = encoder.decryptDecodeComplex(c);
    for (int i = 0; i < numSlots; ++i) {
      double x = v[i].real();
      double y;
      if (config.clearSineMod) {
        // This approximates the exact mode: for R x = 2k + t with small t, 2 sin(R pi x) is about
        // 2 pi t.
        y = 2 * std::sin(R * (PI * x));
      } else {
        // The remainder of R x modulo 2 is brought into [-1, 1] whichever sign mod returns.
        // Example: R = 4 and x = 0.3 give 1.2, then -0.8, then about -5.03.
        y = MathUtils::mod(R * x, 2.0);
        if (y > 1)
          y -= 2;
        else if (y < -1)
          y += 2;
        y *= 2 * PI;
      }
      v[i] = std::complex<double>(y, v[i].imag());
    }
    encoder.encodeEncrypt(c, v, core->getDecodingChainIndex());
  } else {
    // Otherwise the core evaluates the reduction on the ciphertext, given the first modulus.
    core->modInPlaceForBootstrap(c, static_cast<double>(firstMod), verbose);
  }
  if (verbose) {
    printSeparator();
    getPrintOptions().factor =
        core->getBaseScale() / (core->getEncFactor() * 2 * PI * core->getR());
    c.debugPrint("post mod", PrintUtils::decreaseVerbosity(config.verbose), std::cout);
    if (config.verbose == VERBOSITY_REGULAR)
      std::cout << std::endl;
  }
}

void SealBootstrapEvaluator::modStep(CTile& r, CTile& s)
{
  const bool verbose = isVerbose();
  if (verbose) {
    printSeparator();
    std::cout << "4. Mod firstMod=" << firstMod << std::endl;
    std::cout << "Mod 1st part" << std::endl;
  }
  core->modInPlaceForBootstrap(r, static_cast<double>(firstMod), verbose);
  // Only the complex path calls this overload, so s is reduced whenever it runs.
  if (config.supportComplexData) {
    if (verbose)
      std::cout << "Mod 2nd part" << std::endl;
    core->modInPlaceForBootstrap(s, static_cast<double>(firstMod), verbose);
  }
  if (verbose) {
    printSeparator();
    r.debugPrint("post mod", PrintUtils::decreaseVerbosity(config.verbose), std::cout);
  }
}

void SealBootstrapEvaluator::slot2coefStep(CTile& c)
{
  if (isVerbose()) {
    printSeparator();
    std::cout << "5. Slot2Coef" << std::endl;
  }
  // Real data has no second half, so an empty ciphertext of the context takes its place.
  c = core->slot2coef(c, CTile(he));
  if (isVerbose())
    c.debugPrint("final", config.verbose, std::cout);
}

} // namespace quorvane
