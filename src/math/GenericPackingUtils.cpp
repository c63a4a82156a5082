/*
 * Chooses how a tensor of a given plain shape is split into tiles of a given slot count, and which
 * chain index generic packing encodes at. getShape first checks that the option and batch
 * dimension fit the shape. For BATCH_PACKING it gives the batch dimension every slot. For the
 * other options it doubles one tile dimension per round until the slots are used, preferring
 * dimensions the data still fills. getChainIndex reads the context's configuration requirement:
 * the multiplication depth, or one above the bootstrapping minimum.
 */
#include "math/GenericPackingUtils.h"

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/EnumCheck.h"
#include "math/DoubleTensor.h"

namespace quorvane {

void checkMember(GenericPackingOption value, const char* argument)
{
  // The names are passed with their values so a refusal can list the valid members.
  checkEnumMember(argument, value, "GenericPackingOption",
                  {{"LOW_SPACE", LOW_SPACE},
                   {"SEPERATE_ELEMENTS", SEPERATE_ELEMENTS},
                   {"BATCH_PACKING", BATCH_PACKING}});
}

TTShape GenericPackingUtils::getShape(const std::vector<int>& plainShape,
                                      const GenericPackingConfig& config, int slotCount)
{
  checkMember(config.option, "option");
  const int n = static_cast<int>(plainShape.size());
  if (config.option == SEPERATE_ELEMENTS || config.option == BATCH_PACKING) {
    if (!config.batchDim.has_value())
      throw std::runtime_error("Generic packing configuration with generic packing option of "
                               "SEPERATE_ELEMENTS or BATCH_PACKING must indicate a batch dimension");
    const int batchDim = *config.batchDim;
    if (batchDim < 0 || batchDim >= n)
      throw std::runtime_error("Generic packing configuration indicates a batch dimension of " +
                               std::to_string(batchDim) +
                               " which is not a valid dimension for a tensor of shape " +
                               shapeToString(plainShape, -1));
    if (config.option == SEPERATE_ELEMENTS && n == 1)
      throw std::runtime_error("Cannot generically pack a 1D tensor with generic packing option "
                               "of SEPERATE_ELEMENTS");
  }
  // Every dimension starts at tile size 1; only the rounds below, or the batch dimension, enlarge
  // it.
  std::vector<int> tileSizes(n, 1);
  if (config.option == BATCH_PACKING) {
    tileSizes[*config.batchDim] = slotCount;
    return TTShape(tileSizes);
  }

  std::set<int> dimsToSkip;
  if (config.option == SEPERATE_ELEMENTS)
    dimsToSkip.insert(*config.batchDim);
  // Trailing dimensions of size 1 gain nothing from larger tiles. The scan stops once n-1
  // dimensions are skipped. For [1,1,1] it skips 2 and 1 and keeps 0, which keeps the assertion
  // below.
  for (int i = n - 1; i >= 0; --i) {
    if (plainShape[i] > 1 || static_cast<int>(dimsToSkip.size()) == n - 1)
      break;
    dimsToSkip.insert(i);
  }
  QV_ASSERT(dimsToSkip.size() < plainShape.size());

  const double rounds = std::log2(static_cast<double>(slotCount));
  // The loop runs ceil(log2(slotCount)) times. 8 slots give 3 doublings; 6 slots also give 3, for
  // 8 slots of tiles; 1 slot gives none.
  for (int round = 0; rounds > round; ++round) {
    // The smallest tile among the dimensions that still fill twice their tile.
    int best = -1;
    for (int i = 0; i < n; ++i) {
      // Example [4,3] with 8 slots. Round 0 picks dim 0 (ties go to the lower index), giving
      // [2,1]. Round 1 picks dim 1, giving [2,2]. Round 2 picks dim 0, since 3 < 4, giving [4,2].
      if (dimsToSkip.count(i) > 0 || plainShape[i] < 2 * tileSizes[i])
        continue;
      if (best == -1 || tileSizes[i] < tileSizes[best])
        best = i;
    }
    // Otherwise the largest ratio of size to tile size.
    if (best == -1) {
      double bestRatio = 0;
      for (int i = 0; i < n; ++i) {
        if (dimsToSkip.count(i) > 0)
          continue;
        // Example [2,3] at tiles [2,2]: the ratios are 1 and 1.5, so dim 1 doubles to [2,4]. At
        // [2,4] the ratios are 1 and 0.75, so dim 0 doubles to [4,4].
        const double ratio = static_cast<double>(plainShape[i]) / tileSizes[i];
        if (best == -1 || ratio > bestRatio) {
          best = i;
          bestRatio = ratio;
        }
      }
    }
    tileSizes[best] *= 2;
  }
  return TTShape(tileSizes);
}

int GenericPackingUtils::getChainIndex(const HeContext& he)
{
  // The configuration requirement is read from the context, so the context must be initialized
  // first.
  QV_ASSERT(he.isInitialized());
  const HeConfigRequirement& req = he.getHeConfigRequirement();
  if (!req.bootstrappable)
    return req.multiplicationDepth;
  QV_ASSERT(req.bootstrapConfig.has_value());
  return req.bootstrapConfig->minChainIndexForBootstrapping + 1;
}

} // namespace quorvane
