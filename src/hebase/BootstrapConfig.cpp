/*
 * Saves the bootstrapping settings as a fixed-size record and reads them back with range checks.
 * save calls checkSavable first, so a value that load would refuse is rejected before any byte is
 * written. Both use the RecordField bounds defined below, and load reads the fields in exactly the
 * order save writes them.
 */
#include "hebase/BootstrapConfig.h"


#include "hebase/utils/BinIoUtils.h"

namespace quorvane {

namespace {

// Chain indexes accepted on load: -1 (taken from the context) up to this bound.
constexpr int32_t MAX_CHAIN_INDEX = 1000;

// Five int32 fields (nT, the two chain indexes, verbose and range) at four bytes each, plus nine
// bools at one byte each, give 20 + 9 = 29. Both save and load return this, so adding or removing
// a saved field must change it.
constexpr std::streamoff SAVED_SIZE = 4 * 5 + 9;

const char* const RECORD = "BootstrapConfig";

// The ranges of the int32 fields that a load accepts.
const BinIoUtils::RecordField NT{"nT", BootstrapConfig::MIN_NT, BootstrapConfig::MAX_NT};
// -1 is the lower bound because it means the context's own chain index is taken.
const BinIoUtils::RecordField TARGET_CHAIN_INDEX{"targetChainIndex", -1, MAX_CHAIN_INDEX};
const BinIoUtils::RecordField MIN_CHAIN_INDEX{"minChainIndexForBootstrapping", -1,
                                              MAX_CHAIN_INDEX};
const BinIoUtils::RecordField VERBOSE{"verbose", VERBOSITY_NONE, VERBOSITY_EXTRA_DETAILED};
// The minimum and maximum are the same value, so only the default range passes a check or a load.
const BinIoUtils::RecordField RANGE{"range", BOOTSTRAP_RANGE_DEFAULT, BOOTSTRAP_RANGE_DEFAULT};

int32_t readInRange(std::istream& in, const BinIoUtils::RecordField& field)
{
  return BinIoUtils::readRecordField(in, RECORD, field);
}

} // namespace

void BootstrapConfig::checkSavable() const
{
  BinIoUtils::checkRecordField(RECORD, NT, nT);
  BinIoUtils::checkRecordField(RECORD, TARGET_CHAIN_INDEX, targetChainIndex);
  BinIoUtils::checkRecordField(RECORD, MIN_CHAIN_INDEX, minChainIndexForBootstrapping);
  // The enumerations as saved: an int32, which a load reads as such.
  BinIoUtils::checkRecordField(RECORD, VERBOSE, static_cast<int32_t>(verbose));
  BinIoUtils::checkRecordField(RECORD, RANGE, static_cast<int32_t>(range));
}

std::streamoff BootstrapConfig::save(std::ostream& out) const
{
  checkSavable();
  BinIoUtils::writeInt32(out, nT);
  BinIoUtils::writeBool(out, supportComplexData);
  BinIoUtils::writeBool(out, duplicateRealInput);
  BinIoUtils::writeInt32(out, targetChainIndex);
  BinIoUtils::writeInt32(out, minChainIndexForBootstrapping);
  BinIoUtils::writeInt32(out, verbose);
  // loadEncMatrices is written before storeEncMatrices, unlike their declaration order; load reads
  // them in the same order and must stay in step with this.
  BinIoUtils::writeBool(out, loadEncMatrices);
  BinIoUtils::writeBool(out, storeEncMatrices);
  BinIoUtils::writeBool(out, slot2coefViaFFT);
  BinIoUtils::writeBool(out, coef2slotViaFFT);
  BinIoUtils::writeBool(out, correctModScale);
  BinIoUtils::writeBool(out, clearSineMod);
  BinIoUtils::writeBool(out, clearExactMod);
  BinIoUtils::writeInt32(out, range);
  return SAVED_SIZE;
}

std::streamoff BootstrapConfig::load(std::istream& in)
{
  // The fields are read into a default-constructed copy, so applyTransformFactors, which is not
  // saved, comes back as its default true. *this is assigned only after every read has passed.
  BootstrapConfig loaded;
  loaded.nT = readInRange(in, NT);
  loaded.supportComplexData = BinIoUtils::readBool(in);
  loaded.duplicateRealInput = BinIoUtils::readBool(in);
  loaded.targetChainIndex = readInRange(in, TARGET_CHAIN_INDEX);
  loaded.minChainIndexForBootstrapping = readInRange(in, MIN_CHAIN_INDEX);
  loaded.verbose = static_cast<Verbosity>(readInRange(in, VERBOSE));
  loaded.loadEncMatrices = BinIoUtils::readBool(in);
  loaded.storeEncMatrices = BinIoUtils::readBool(in);
  loaded.slot2coefViaFFT = BinIoUtils::readBool(in);
  loaded.coef2slotViaFFT = BinIoUtils::readBool(in);
  loaded.correctModScale = BinIoUtils::readBool(in);
  loaded.clearSineMod = BinIoUtils::readBool(in);
  loaded.clearExactMod = BinIoUtils::readBool(in);
  loaded.range = static_cast<BootstrapRange>(readInRange(in, RANGE));
  *this = loaded;
  return SAVED_SIZE;
}

} // namespace quorvane
