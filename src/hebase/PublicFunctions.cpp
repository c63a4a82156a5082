/*
 * Checks, compares and saves the set of functions that a context's public keys support. validate
 * and checkSavable both build on checkMembers, which rejects enum values outside the declared
 * members. save calls checkSavable before writing anything, so whatever it writes can be loaded
 * back. isSubsetOf and hasSameRotations compare rotation steps as sets, ignoring their order and
 * any repeats.
 */
#include "hebase/PublicFunctions.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/EnumCheck.h"

namespace quorvane {

namespace {

// Accepts a value from 0 to max and names the record "PublicFunctions" in any error.
int32_t readEnumValue(std::istream& in, const char* field, int32_t max)
{
  return BinIoUtils::readRecordField(in, "PublicFunctions", field, 0, max);
}

} // namespace

void checkMember(RotationSetType value, const char* argument)
{
  checkEnumMember(argument, value, "RotationSetType",
                  {{"NO_ROTATIONS", NO_ROTATIONS},
                   {"DEFAULT_ROTATIONS", DEFAULT_ROTATIONS},
                   {"CUSTOM_ROTATIONS", CUSTOM_ROTATIONS}});
}

void checkMember(ConjugationSupport value, const char* argument)
{
  checkEnumMember(argument, value, "ConjugationSupport",
                  {{"FALSE", FALSE}, {"DEFAULT", DEFAULT}, {"TRUE", TRUE}});
}

// Unlike the member defaults, which enable encryption, relinearisation and the default rotations
// and conjugation, this turns everything off.
void PublicFunctions::clear()
{
  encrypt = false;
  relinearize = false;
  rotate = NO_ROTATIONS;
  conjugate = FALSE;
  rotationSteps.clear();
}

void PublicFunctions::validate() const
{
  checkMembers();
  // Rotation steps are allowed only with CUSTOM_ROTATIONS; any other rotate value with a non-empty
  // step list is refused.
  if (rotate != CUSTOM_ROTATIONS && !rotationSteps.empty())
    throw std::invalid_argument("invalid PublicFunctions: \"rotate\" is set to DEFAULT_ROTATIONS "
                                "but \"rotationStpes\" vector is not empty");
}

void PublicFunctions::checkMembers() const
{
  checkMember(rotate, "rotate");
  checkMember(conjugate, "conjugate");
}

// rotate must match exactly unless it is NO_ROTATIONS, so DEFAULT_ROTATIONS against
// CUSTOM_ROTATIONS fails. conjugate needs only some non-FALSE value on the other side, so DEFAULT
// against TRUE passes. Steps {1,2} against {2,1,4} pass.
bool PublicFunctions::isSubsetOf(const PublicFunctions& other) const
{
  if (encrypt && !other.encrypt)
    return false;
  if (relinearize && !other.relinearize)
    return false;
  if (rotate != NO_ROTATIONS && rotate != other.rotate)
    return false;
  if (conjugate != FALSE && other.conjugate == FALSE)
    return false;
  std::set<int> otherSteps(other.rotationSteps.begin(), other.rotationSteps.end());
  return std::all_of(rotationSteps.begin(), rotationSteps.end(),
                     [&otherSteps](int step) { return otherSteps.count(step) != 0; });
}

// Duplicates vanish in the sets, so the steps {1,1,2} and {2,1} compare equal.
bool PublicFunctions::hasSameRotations(const PublicFunctions& other) const
{
  if (rotate != other.rotate)
    return false;
  std::set<int> mine(rotationSteps.begin(), rotationSteps.end());
  std::set<int> theirs(other.rotationSteps.begin(), other.rotationSteps.end());
  return mine == theirs;
}

void PublicFunctions::checkSavable() const
{
  checkMembers();
  BinIoUtils::checkSavedCount("PublicFunctions", rotationSteps.size(), "rotation steps");
}

std::streamoff PublicFunctions::save(std::ostream& out) const
{
  // What load refuses is not written.
  checkSavable();
  BinIoUtils::writeBool(out, encrypt);
  BinIoUtils::writeBool(out, relinearize);
  BinIoUtils::writeInt32(out, rotate);
  BinIoUtils::writeInt32(out, conjugate);
  BinIoUtils::writeInt32Vector(out, rotationSteps);
  // The count assumes one byte per bool and four per int32. For example, three steps give 2 + 4 +
  // 4 + 4 + 12 = 26 bytes.
  return static_cast<std::streamoff>(2 + 4 + 4 + 4 + 4 * rotationSteps.size());
}

std::streamoff PublicFunctions::load(std::istream& in)
{
  // Fields are read into a scratch object, so a failure partway leaves this object unchanged. The
  // number of steps is capped at MAX_ELEMENT_COUNT.
  PublicFunctions loaded;
  loaded.encrypt = BinIoUtils::readBool(in);
  loaded.relinearize = BinIoUtils::readBool(in);
  loaded.rotate = static_cast<RotationSetType>(readEnumValue(in, "rotate", CUSTOM_ROTATIONS));
  loaded.conjugate = static_cast<ConjugationSupport>(readEnumValue(in, "conjugate", TRUE));
  loaded.rotationSteps = BinIoUtils::readInt32Vector(
      in, static_cast<int>(BinIoUtils::MAX_ELEMENT_COUNT));
  *this = std::move(loaded);
  return static_cast<std::streamoff>(2 + 4 + 4 + 4 + 4 * rotationSteps.size());
}

} // namespace quorvane
