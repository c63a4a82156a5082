/*
 * Writes and reads what an HE context must provide in a fixed binary layout. The layout is five
 * 32-bit counts in COUNTS order, the two flags, each optional part behind a presence flag, and
 * then the public functions. The COUNTS table drives checkSavable, savePart and load, so the three
 * share one field order and range per count. save checks everything before writing, while savePart
 * writes without checking. load builds a separate object and assigns it only after every read
 * succeeds. Both savePart and load return the byte count by the same tally.
 */
#include "hebase/HeConfigRequirement.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"

namespace quorvane {

namespace {

// Five 4-byte counts plus the two flags at one byte each give 22 bytes.
constexpr std::streamoff FIXED_PART_SIZE = 5 * 4 + 2;

// The record name given to the field check and read helpers.
const char* const RECORD = "HeConfigRequirement";

// The counts in their saved order, each -1 (not set) or in its range.
struct Count
{
  BinIoUtils::RecordField field;
  // A pointer to member lets one loop read, write or check each count.
  int HeConfigRequirement::*member;
};
// The order of this array is the order of the counts in saved data, so reordering it changes the
// layout. numSlots must be at least 1, and the others may be 0. This lets insecure's security
// level 0 be saved.
const Count COUNTS[] = {
    {{"numSlots", 1, HeConfigRequirement::MAX_NUM_SLOTS, true}, &HeConfigRequirement::numSlots},
    {{"multiplicationDepth", 0, HeConfigRequirement::MAX_MULTIPLICATION_DEPTH, true},
     &HeConfigRequirement::multiplicationDepth},
    {{"fractionalPartPrecision", 0, HeConfigRequirement::MAX_PRECISION, true},
     &HeConfigRequirement::fractionalPartPrecision},
    {{"integerPartPrecision", 0, HeConfigRequirement::MAX_PRECISION, true},
     &HeConfigRequirement::integerPartPrecision},
    {{"securityLevel", 0, HeConfigRequirement::MAX_SECURITY_LEVEL, true},
     &HeConfigRequirement::securityLevel},
};

const char* boolText(bool value)
{
  return value ? "True" : "False";
}

} // namespace

HeConfigRequirement::HeConfigRequirement(int numSlots, int multiplicationDepth,
                                         int fractionalPartPrecision, int integerPartPrecision,
                                         int securityLevel)
    : numSlots(numSlots),
      multiplicationDepth(multiplicationDepth),
      fractionalPartPrecision(fractionalPartPrecision),
      integerPartPrecision(integerPartPrecision),
      securityLevel(securityLevel)
{
  // Security level 0 can be reached only through insecure, which bypasses this assertion.
  QV_ASSERT(securityLevel >= 128);
}

HeConfigRequirement HeConfigRequirement::insecure(int numSlots, int multiplicationDepth,
                                                  int fractionalPartPrecision,
                                                  int integerPartPrecision)
{
  // The default constructor is used so that the assertion of the five-argument constructor does
  // not refuse level 0.
  HeConfigRequirement req;
  req.numSlots = numSlots;
  req.multiplicationDepth = multiplicationDepth;
  req.fractionalPartPrecision = fractionalPartPrecision;
  req.integerPartPrecision = integerPartPrecision;
  req.securityLevel = 0;
  return req;
}

void HeConfigRequirement::assertComplete() const
{
  QV_ASSERT(securityLevel != -1);
  QV_ASSERT(numSlots != -1);
  QV_ASSERT(multiplicationDepth != -1);
  QV_ASSERT(fractionalPartPrecision != -1);
  QV_ASSERT(integerPartPrecision != -1);
}

// The title is not used.
void HeConfigRequirement::debugPrint(const std::string&, Verbosity verbosity,
                                     std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  out << "He configuration requirement:" << std::endl;
  out << "Security level: " << securityLevel << std::endl;
  out << "Integer part precision: " << integerPartPrecision << std::endl;
  out << "Fractional part precision: " << fractionalPartPrecision << std::endl;
  out << "Number of slots: " << numSlots << std::endl;
  out << "Multiplication depth: " << multiplicationDepth << std::endl;
  out << "Bootstrappable: " << boolText(bootstrappable) << std::endl;
  out << "Automatic bootstrapping: " << boolText(automaticBootstrapping) << std::endl;
  if (multiPartyConfig.has_value()) {
    out << "Multi-Party: True" << std::endl;
    multiPartyConfig->debugPrint("", verbosity, out);
  }
  // An unknown rotation policy throws after the earlier lines have already been written to out.
  switch (publicFunctions.rotate) {
  case CUSTOM_ROTATIONS:
    out << "Rotation keys policy: custom, " << publicFunctions.rotationSteps.size()
        << " keys required:" << std::endl;
    out << publicFunctions.rotationSteps << std::endl;
    break;
  case DEFAULT_ROTATIONS:
    out << "Rotation keys policy: default rotation keys" << std::endl;
    break;
  case NO_ROTATIONS:
    out << "Rotation keys policy: no rotation keys" << std::endl;
    break;
  default:
    throw std::runtime_error("Invalid rotation type: " +
                             std::to_string(static_cast<int>(publicFunctions.rotate)));
  }
}

void HeConfigRequirement::checkSavable() const { checkSavable(publicFunctions); }

void HeConfigRequirement::checkSavable(const PublicFunctions& savedFunctions) const
{
  // Counts are checked first, then the optional parts, then the public functions.
  for (const Count& count : COUNTS)
    BinIoUtils::checkRecordField(RECORD, count.field, this->*count.member);
  if (bootstrapConfig.has_value())
    bootstrapConfig->checkSavable();
  if (multiPartyConfig.has_value())
    multiPartyConfig->checkSavable();
  savedFunctions.checkSavable();
}

std::streamoff HeConfigRequirement::save(std::ostream& out) const
{
  // Checking first means an invalid requirement writes no bytes.
  checkSavable();
  return savePart(out, publicFunctions);
}

std::streamoff HeConfigRequirement::savePart(std::ostream& out,
                                             const PublicFunctions& savedFunctions) const
{
  for (const Count& count : COUNTS)
    BinIoUtils::writeInt32(out, this->*count.member);
  BinIoUtils::writeBool(out, bootstrappable);
  BinIoUtils::writeBool(out, automaticBootstrapping);
  // The running size mirrors load's tally: the fixed part, one byte per presence flag, and what
  // each nested save reports.
  std::streamoff size = FIXED_PART_SIZE;
  BinIoUtils::writeBool(out, bootstrapConfig.has_value());
  size += 1;
  if (bootstrapConfig.has_value())
    size += bootstrapConfig->save(out);
  BinIoUtils::writeBool(out, multiPartyConfig.has_value());
  size += 1;
  if (multiPartyConfig.has_value())
    size += multiPartyConfig->save(out);
  size += savedFunctions.save(out);
  return size;
}

std::streamoff HeConfigRequirement::load(std::istream& in)
{
  // Reading into a fresh object keeps *this untouched if readRecordField or any nested load throws
  // on an out-of-range value.
  HeConfigRequirement loaded;
  for (const Count& count : COUNTS)
    loaded.*count.member = BinIoUtils::readRecordField(in, RECORD, count.field);
  loaded.bootstrappable = BinIoUtils::readBool(in);
  loaded.automaticBootstrapping = BinIoUtils::readBool(in);
  std::streamoff size = FIXED_PART_SIZE;
  size += 1;
  if (BinIoUtils::readBool(in)) {
    loaded.bootstrapConfig.emplace();
    size += loaded.bootstrapConfig->load(in);
  }
  size += 1;
  if (BinIoUtils::readBool(in)) {
    loaded.multiPartyConfig.emplace();
    size += loaded.multiPartyConfig->load(in);
  }
  size += loaded.publicFunctions.load(in);
  *this = std::move(loaded);
  return size;
}

} // namespace quorvane
