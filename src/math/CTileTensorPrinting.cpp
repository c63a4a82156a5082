// Debug printing of CTileTensor.

#include <cmath>
#include <cstdint>
#include <iomanip>

#include "hebase/HeContext.h"
#include "hebase/utils/PrintUtils.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"

namespace quorvane {

void CTileTensor::debugPrint(const std::string& title, Verbosity verbosity,
                             std::ostream& out) const
{
  // An unpacked tensor prints as an unpacked PTileTensor does.
  if (!packed) {
    if (verbosity != VERBOSITY_NONE)
      printHeadline(out, "CTileTensor", title);
    return;
  }
  // Checked before the VERBOSITY_NONE return, so even a silent print of a packed tensor validates
  // it.
  validatePacked();
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "CTileTensor", title);
  out << " " << shape;
  const HeTraits& traits = he->getTraits();
  if (traits.getSupportsExplicitChainIndices())
    out << " CI=" << getChainIndex();
  // The first tile's scale stands for the whole tensor; a scale of 2^40 prints logscale=40.
  if (traits.getSupportsScaledEncoding())
    out << " logscale=" << std::log2(tiles[0].getScale()) << " ";
  out << " tiles=" << getNumUsedTiles();
  // The caller's stream format is saved so that the std::fixed and three-digit precision used for
  // memory are undone once the headline ends.
  const std::ios::fmtflags flags = out.flags();
  const std::streamsize precision = out.precision();
  // A backend that makes no estimate (the mockup) answers -1.
  const int64_t memory = getEstimatedMemoryUsageBytes();
  out << " memory=";
  if (memory < 0)
    out << "unknown";
  else
    out << std::fixed << std::setprecision(3) << static_cast<double>(memory) / (1 << 30) << " GB";
  out << std::endl;
  out.flags(flags);
  out.precision(precision);

  if (verbosity >= VERBOSITY_REGULAR) {
    // Decryption needs the secret key; without it only a notice is printed, and at
    // VERBOSITY_DETAILED the tiles still follow.
    if (he->hasSecretKey()) {
      PTileTensor decrypted(*he);
      TTEncoder(*he, 0).decrypt(decrypted, *this);
      decrypted.printLogicalContent(out);
    } else {
      out << "NO SECRET KEY - content hidden" << std::endl;
    }
  }
  if (verbosity >= VERBOSITY_DETAILED) {
    printTiles(out, verbosity);
  }
}

} // namespace quorvane
