/*
 * Wraps a backend ciphertext held in impl and forwards operations to it, adding management steps
 * around them. Two-ciphertext operations go through applyWithCiphertext, which may bootstrap at
 * the minimal chain index, lowers whichever operand sits higher, and then calls applyTo. Plaintext
 * operations go through applyAligned, which swaps in a re-encoded or lowered plaintext. Tile-typed
 * members dispatch twice: addTile calls other.addTo(*this), which for a CTile operand lands in
 * add. reencryptIfTransparent runs after several operations and before saving.
 */
#include "hebase/CTile.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "hebase/AbstractCiphertext.h"
#include "hebase/AbstractPlaintext.h"
#include "hebase/DeviceType.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/ValueChecks.h"
#include "math/MathUtils.h"

namespace quorvane {

namespace {

std::string formatFixed(double value)
{
  char text[64];
  // Fixed notation with six decimals, so the scales in checkScale's error message never appear in
  // exponent form.
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

/// Runs the backend operation on target with a plaintext operand, replaced by
/// a re-encoded or lowered copy where the chain indexes differ (target itself
/// is never changed by that).
void applyAligned(CTile& target, const PTile& other,
                  void (AbstractCiphertext::*op)(const AbstractPlaintext&))
{
  // A null result means the chain indexes already match, or the plaintext is kept as it is; the
  // original operand is then passed.
  std::unique_ptr<PTile> aligned = target.alignPlainChainIndex(other);
  (target.getImpl().*op)((aligned ? *aligned : other).getImpl());
}

} // namespace

CTile::CTile(const HeContext& he) : impl(he.createAbstractCiphertext()) {}

// Clones the backend ciphertext so the copy owns its own data; a source without one yields a copy
// without one.
CTile::CTile(const CTile& src) : Tile(src), impl(src.impl ? src.impl->clone() : nullptr) {}

CTile::CTile(CTile&& src) noexcept : Tile(src), impl(std::move(src.impl)) {}

CTile& CTile::operator=(const CTile& src)
{
  if (this != &src)
    impl = src.impl ? src.impl->clone() : nullptr;
  return *this;
}

CTile& CTile::operator=(CTile&& src) noexcept
{
  if (this != &src)
    impl = std::move(src.impl);
  return *this;
}

CTile::~CTile() {}

std::shared_ptr<Saveable> CTile::createAndLoad(const HeContext& he, const SaveableHeader& header,
                                               std::istream& in)
{
  // An empty ciphertext of he is created first, so the body is read into a backend object of this
  // context.
  auto tile = std::make_shared<CTile>(he);
  tile->load(in, header);
  return tile;
}

void CTile::debugPrint(const std::string& title, Verbosity verbosity, std::ostream& out) const
{
  impl->debugPrint(title, verbosity, out);
}

int32_t CTile::getContextId() const { return getHeContext().getContextId(); }

void CTile::checkSavable() const { impl->checkSavable(); }

void CTile::saveImpl(std::ostream& out) const
{
  // This const call may replace the ciphertext's content, so saving a transparent tile changes the
  // tile in memory too, while its values stay.
  reencryptIfTransparent();
  impl->save(out);
}

void CTile::loadImpl(std::istream& in)
{
  impl->load(in);
  // The loaded ciphertext is moved to the context's default device before any operation uses it.
  impl->toDevice(getHeContext().getDefaultDevice());
}

std::string CTile::getClassName() const { return "CTile"; }

std::unique_ptr<Tile> CTile::clone() const { return std::make_unique<CTile>(*this); }

int64_t CTile::getEstimatedMemoryUsageBytes() const
{
  return impl->getEstimatedMemoryUsageBytes();
}

void CTile::reduceChainIndex() { impl->reduceChainIndex(); }

void CTile::setChainIndex(int chainIndex) { impl->setChainIndex(chainIndex); }

int CTile::getChainIndex() const { return impl->getChainIndex(); }

void CTile::setScale(double scale)
{
  // Validated before the backend sees it; checkScale with fix also goes through this check.
  ValueChecks::checkScale(scale);
  impl->setScale(scale);
}

double CTile::getScale() const { return impl->getScale(); }

void CTile::moveToDevice(DeviceType device) { impl->toDevice(device); }

DeviceType CTile::getCurrentDevice() const { return impl->getCurrentDevice(); }

int CTile::slotCount() const { return impl->slotCount(); }

// This is the second half of the double dispatch: target.addTile(*this) arrives here and runs
// target.add, so the management steps of add apply.
void CTile::addTo(CTile& target) const { target.add(*this); }

void CTile::addToRaw(CTile& target) const { target.addRaw(*this); }

void CTile::subFrom(CTile& target) const { target.sub(*this); }

void CTile::subFromRaw(CTile& target) const { target.subRaw(*this); }

void CTile::multiplyToRaw(CTile& target) const { target.multiplyRaw(*this); }

void CTile::multiplyTo(CTile& target) const { target.multiply(*this); }

const HeContext& CTile::getHeContext() const { return impl->getContext(); }

void CTile::checkOperand(const CTile& other) const
{
  getHeContext().checkSameContext(other.getHeContext());
}

void CTile::checkOperand(const PTile& other) const
{
  getHeContext().checkSameContext(other.getHeContext());
}

bool CTile::isEmpty() const { return !impl || impl->isEmpty(); }

// ---- Management steps ----

void CTile::reencryptIfTransparent() const
{
  // An empty ciphertext has nothing to re-encrypt and is left alone.
  if (impl->isEmpty() || !impl->isTransparent())
    return;
  // A fresh encryption of zero at the same scale and chain index, made the
  // backend's way, added to the transparent ciphertext: the result is no
  // longer transparent and keeps the values (a transparent ciphertext may hold
  // more than zero, for example after a plaintext was added to it).
  std::shared_ptr<AbstractCiphertext> zero = impl->clone();
  // The clone keeps the chain index and scale, so adding its fresh encryption of zero leaves the
  // values and scale unchanged while ending transparency.
  zero->encryptZeroIfTransparent();
  impl->addRaw(*zero);
}

void CTile::autoBootstrapThis()
{
  const HeContext& he = getHeContext();
  // Triggers only at exactly the minimal chain index; a tile already below it is not bootstrapped
  // here.
  if (he.getAutomaticBootstrapping() && getChainIndex() == he.getMinChainIndexForBootstrapping())
    bootstrap();
}

std::unique_ptr<CTile> CTile::autoBootstrap(const CTile& other)
{
  checkOperand(other);
  autoBootstrapThis();
  // When other is this tile, it has just left the bootstrapping chain index.
  const HeContext& he = getHeContext();
  if (he.getAutomaticBootstrapping() &&
      other.getChainIndex() == he.getMinChainIndexForBootstrapping()) {
    // other is const, so its bootstrap runs on a copy, which the caller then uses in its place.
    auto copy = std::make_unique<CTile>(other);
    other.getHeContext().getBootstrapEvaluator().bootstrap(*copy);
    return copy;
  }
  return nullptr;
}

std::unique_ptr<CTile> CTile::alignChainIndexes(const CTile& other)
{
  checkOperand(other);
  // Without modulus switching the chain indexes are left as they are, and the backend sees them
  // unaligned.
  if (!getHeContext().getTraits().getSupportsModSwitch())
    return nullptr;
  return alignTo(other, getChainIndex(), other.getChainIndex());
}

// Example: a = 5, b = 3 lowers this tile to 3 and returns null; a = 3, b = 5 returns a copy of
// other at 3; equal indexes return null and change nothing.
std::unique_ptr<CTile> CTile::alignTo(const CTile& other, int a, int b)
{
  if (a < b) {
    auto copy = std::make_unique<CTile>(other);
    copy->setChainIndex(a);
    return copy;
  }
  if (b < a)
    setChainIndex(b);
  return nullptr;
}

std::unique_ptr<PTile> CTile::alignPlainChainIndex(const PTile& other) const
{
  checkOperand(other);
  int a = getChainIndex();
  int b = other.getChainIndex();
  // Also taken on contexts without modulus switching, since re-encoding does not need it.
  if (b < a) {
    // A plaintext is never raised by relabelling: encode its values anew.
    auto res = std::make_unique<PTile>(getHeContext());
    other.reencode(*res, a);
    return res;
  }
  if (a < b && getHeContext().getTraits().getSupportsModSwitch()) {
    auto copy = std::make_unique<PTile>(other);
    copy->setChainIndex(a);
    return copy;
  }
  // Equal chain indexes, or a higher plaintext on a context that cannot switch moduli, keep the
  // original plaintext.
  return nullptr;
}

// ---- Two-ciphertext operations ----

void CTile::applyWithCiphertext(const CTile& other, CipherOperation op, bool bootstraps,
                                bool reencrypts)
{
  checkOperand(other);
  // Bootstrapping happens before the chain indexes are read, so the alignment below sees the
  // bootstrapped indexes.
  std::unique_ptr<CTile> bootstrapped = bootstraps ? autoBootstrap(other) : nullptr;
  const CTile& operand = bootstrapped ? *bootstrapped : other;
  std::unique_ptr<CTile> lowered;
  if (getHeContext().getTraits().getSupportsModSwitch()) {
    const int a = getChainIndex();
    const int b = operand.getChainIndex();
    if (b < a && !impl->certainlyAccepts(op, operand.getImpl())) {
      // The operation might be refused once this tile is lowered: the
      // lowering and the operation run on a copy that replaces it on success.
      CTile work(*this);
      work.setChainIndex(b);
      work.applyTo(operand, op, reencrypts);
      // Assigned only after the operation has returned; a throw leaves impl untouched and drops
      // the copy.
      impl = std::move(work.impl);
      return;
    }
    // Here either this tile is not above the operand, or the backend certainly accepts the
    // operand, so lowering this tile in place is kept.
    lowered = alignTo(operand, a, b);
  }
  applyTo(lowered ? *lowered : operand, op, reencrypts);
}

void CTile::applyTo(const CTile& operand, CipherOperation op, bool reencrypts)
{
  ((*impl).*op)(operand.getImpl());
  // True for sums and differences; the products pass false.
  if (reencrypts)
    reencryptIfTransparent();
}

void CTile::add(const CTile& other)
{
  // Sums skip automatic bootstrapping (bootstraps is false) but re-encrypt a transparent result.
  applyWithCiphertext(other, &AbstractCiphertext::add, false, true);
}

void CTile::addRaw(const CTile& other)
{
  applyWithCiphertext(other, &AbstractCiphertext::addRaw, false, true);
}

void CTile::sub(const CTile& other)
{
  applyWithCiphertext(other, &AbstractCiphertext::sub, false, true);
}

void CTile::subRaw(const CTile& other)
{
  applyWithCiphertext(other, &AbstractCiphertext::subRaw, false, true);
}

void CTile::multiply(const CTile& other)
{
  // Products run automatic bootstrapping first and skip re-encryption.
  applyWithCiphertext(other, &AbstractCiphertext::multiply, true, false);
}

void CTile::multiplyRaw(const CTile& other)
{
  applyWithCiphertext(other, &AbstractCiphertext::multiplyRaw, true, false);
}

CTile CTile::getMultiply(const CTile& other) const
{
  // Works on a copy, so this tile, including any automatic bootstrap, stays unchanged.
  CTile res(*this);
  res.multiply(other);
  return res;
}

// ---- Plaintext operations ----

void CTile::addPlain(const PTile& other)
{
  checkOperand(other);
  applyAligned(*this, other, &AbstractCiphertext::addPlain);
}

void CTile::addPlainRaw(const PTile& other)
{
  checkOperand(other);
  applyAligned(*this, other, &AbstractCiphertext::addPlainRaw);
  reencryptIfTransparent();
}

void CTile::subPlain(const PTile& other)
{
  checkOperand(other);
  applyAligned(*this, other, &AbstractCiphertext::subPlain);
}

void CTile::subPlainRaw(const PTile& other)
{
  checkOperand(other);
  applyAligned(*this, other, &AbstractCiphertext::subPlainRaw);
}

void CTile::multiplyPlain(const PTile& other)
{
  checkOperand(other);
  // Only this tile is bootstrapped; the plaintext operand has no bootstrapping step.
  autoBootstrapThis();
  applyAligned(*this, other, &AbstractCiphertext::multiplyPlain);
  reencryptIfTransparent();
}

void CTile::multiplyPlainRaw(const PTile& other)
{
  checkOperand(other);
  autoBootstrapThis();
  applyAligned(*this, other, &AbstractCiphertext::multiplyPlainRaw);
  reencryptIfTransparent();
}

// ---- Any tile ----

void CTile::addTile(const Tile& other) { other.addTo(*this); }

void CTile::addTileRaw(const Tile& other) { other.addToRaw(*this); }

void CTile::subTile(const Tile& other) { other.subFrom(*this); }

void CTile::subTileRaw(const Tile& other) { other.subFromRaw(*this); }

void CTile::multiplyTile(const Tile& other) { other.multiplyTo(*this); }

void CTile::multiplyTileRaw(const Tile& other) { other.multiplyToRaw(*this); }

namespace {

typedef void (CTile::*TileOperation)(const Tile&);

/// The backend operation that op runs: the entry of backendOps at op's place
/// among addTile, addTileRaw, subTile, subTileRaw, multiplyTile and
/// multiplyTileRaw; none for another member.
template <typename BackendOp>
BackendOp backendOperation(TileOperation op, const std::array<BackendOp, 6>& backendOps)
{
  // The order must match the backendOps arrays passed in by certainlyAccepts: add, addRaw, sub,
  // subRaw, multiply, multiplyRaw.
  const std::array<TileOperation, 6> members = {&CTile::addTile,      &CTile::addTileRaw,
                                                &CTile::subTile,      &CTile::subTileRaw,
                                                &CTile::multiplyTile, &CTile::multiplyTileRaw};
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i] == op)
      return backendOps[i];
  // Any other member gives null, which certainlyAccepts turns into false.
  return nullptr;
}

} // namespace

bool CTile::certainlyAccepts(void (CTile::*op)(const Tile&), const Tile& other) const
{
  const bool product = op == &CTile::multiplyTile || op == &CTile::multiplyTileRaw;
  // A tile paired with itself, an empty tile, or a product that automatic bootstrapping might
  // precede is answered false without asking the backend.
  if (&other == this || !impl || impl->isEmpty() ||
      (product && getHeContext().getAutomaticBootstrapping()))
    return false;
  // What cannot be read (an operand holding nothing, say) leaves it untold.
  try {
    if (const auto* c = dynamic_cast<const CTile*>(&other)) {
      const auto backendOp = backendOperation<AbstractCiphertext::CipherOperation>(
          op, {&AbstractCiphertext::add, &AbstractCiphertext::addRaw, &AbstractCiphertext::sub,
               &AbstractCiphertext::subRaw, &AbstractCiphertext::multiply,
               &AbstractCiphertext::multiplyRaw});
      // The contexts are compared by address, and the chain indexes must already match, because
      // any alignment would change a tile first.
      return backendOp != nullptr && c->impl && !c->impl->isEmpty() &&
             &c->getHeContext() == &getHeContext() && c->getChainIndex() == getChainIndex() &&
             impl->certainlyAccepts(backendOp, *c->impl);
    }
    if (const auto* p = dynamic_cast<const PTile*>(&other)) {
      const auto backendOp = backendOperation<AbstractCiphertext::PlainOperation>(
          op, {&AbstractCiphertext::addPlain, &AbstractCiphertext::addPlainRaw,
               &AbstractCiphertext::subPlain, &AbstractCiphertext::subPlainRaw,
               &AbstractCiphertext::multiplyPlain, &AbstractCiphertext::multiplyPlainRaw});
      return backendOp != nullptr && &p->getHeContext() == &getHeContext() &&
             p->getChainIndex() == getChainIndex() &&
             impl->certainlyAccepts(backendOp, p->getImpl());
    }
  } catch (const std::exception&) {
  }
  // Reached for a tile that is neither a CTile nor a PTile, and after a caught exception.
  return false;
}

// ---- One-operand operations ----

void CTile::square()
{
  autoBootstrapThis();
  impl->square();
}

void CTile::squareRaw()
{
  autoBootstrapThis();
  impl->squareRaw();
}

void CTile::addScalar(int scalar) { impl->addScalar(scalar); }

void CTile::addScalar(double scalar) { impl->addScalar(scalar); }

void CTile::multiplyScalar(int scalar) { impl->multiplyScalar(scalar); }

void CTile::multiplyScalar(double scalar)
{
  autoBootstrapThis();
  impl->multiplyScalar(scalar);
}

void CTile::conjugate() { impl->conjugate(); }

void CTile::conjugateRaw() { impl->conjugateRaw(); }

void CTile::negate() { impl->negate(); }

void CTile::multiplyImaginaryUnit() { impl->multiplyImaginaryUnit(); }

void CTile::nullifyImaginaryPart() { impl->nullifyImaginaryPart(); }

void CTile::relinearize() { impl->relinearize(); }

void CTile::rescale() { impl->rescale(); }

void CTile::rescaleRaw() { impl->rescaleRaw(); }

void CTile::multiplyByChangingScale(double factor) { impl->multiplyByChangingScale(factor); }

void CTile::rotate(int n)
{
  // Example with s = 8: n = 16 gives r = 0 and returns at once, n = 10 is folded to 2, and n = 5
  // or -5 is passed unchanged.
  int s = slotCount();
  int r = MathUtils::mod(n, s);
  if (r == 0)
    return;
  // Offsets within -s .. s reach the backend as they are; others are folded.
  if (n > s)
    n = r;
  else if (n < -s)
    n = r - s;
  impl->rotate(n);
}

void CTile::innerSum(int rot1, int rot2, bool reverse) { impl->innerSum(rot1, rot2, reverse); }

void CTile::sumExpBySquaringLeftToRight(int n) { impl->sumExpBySquaringLeftToRight(n); }

void CTile::sumExpBySquaringRightToLeft(int n) { impl->sumExpBySquaringRightToLeft(n); }

void CTile::bootstrap() { getHeContext().getBootstrapEvaluator().bootstrap(*this); }

void CTile::checkScale(const std::string& title, double warnEps, double errorEps, bool fix,
                       double expectedScale)
{
  // A negative expectedScale selects the context's accurate scale for the current chain index.
  double expected =
      expectedScale < 0 ? getHeContext().getAccurateScale(getChainIndex()) : expectedScale;
  double actual = getScale();
  double diff = std::abs(actual - expected);
  // The error test runs first, so a scale off by more than errorEps throws without also printing a
  // warning.
  if (!MathUtils::isEqual(actual, expected, errorEps))
    throw std::runtime_error("ERROR: " + title + ", wrong scale: actual=" + formatFixed(actual) +
                             " expected=" + formatFixed(expected) + " diff=" + formatFixed(diff) +
                             " epsilon=" + formatFixed(errorEps));
  if (!MathUtils::isEqual(actual, expected, warnEps))
    std::cout << "WARNING: " << title << ", wrong scale: actual=" << actual
              << " expected=" << expected << " diff=" << diff << " epsilon=" << warnEps
              << std::endl;
  // Setting goes through setScale, so ValueChecks also validates the expected value.
  if (fix)
    setScale(expected);
}

} // namespace quorvane
