/*
 * Checks that enum-typed arguments holding values outside their enumeration are refused with
 * std::invalid_argument. The message names the argument, its value, the enum and its members in
 * their listed order. Each test builds its objects first, then hands a list of Refusal cases to
 * expectRefusals, which runs each call and compares the exception text. Afterwards each test
 * checks that the refused calls changed nothing: a context stays uninitialized, a saved stream
 * stays empty, and devices stay on the CPU. checkEnumMember is tested directly first, then through
 * the contexts, encoders, tiles, tensors, shapes, protocols, AES objects and NumberConfig that
 * call it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MultiPartyTestUtils.h"
#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/NumberConfig.h"
#include "hebase/PTile.h"
#include "hebase/PublicFunctions.h"
#include "hebase/impl/InitProtocol.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/EnumCheck.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/GenericPackingUtils.h"
#include "math/TTDim.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/aes/AesConverter.h"
#include "math/aes/AesKey.h"
#include "math/aes/impl/AesState.h"

using namespace quorvane;
using namespace qvtest;

namespace {

// One case for expectRefusals: a label printed with any failure, the call expected to throw, and
// the exact what() text it must carry.
struct Refusal
{
  std::string name;
  std::function<void()> call;
  std::string message;
};

// Runs the calls in order. A call that returns is reported under its name, and an invalid_argument
// must carry exactly the expected message. Other exception types are not caught here, so they
// leave the loop and end the whole test.
void expectRefusals(const std::vector<Refusal>& cases)
{
  for (const Refusal& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

// Expected texts for the rotate value 7 and the conjugate value -1 cast below, shared by every
// case of the PublicFunctions test because each path reports the same field in the same words.
const std::string ROTATE = "rotate is 7, not a member of RotationSetType: NO_ROTATIONS (0), "
                           "DEFAULT_ROTATIONS (1) or CUSTOM_ROTATIONS (2)";
const std::string CONJUGATE =
    "conjugate is -1, not a member of ConjugationSupport: FALSE (0), DEFAULT (1) or TRUE (2)";

// Starts from HeConfigRequirement::insecure(8, 2) and overrides only the two public-function
// fields, so the other fields keep their insecure values and each case differs in rotate or
// conjugate alone.
HeConfigRequirement requirementWith(RotationSetType rotate, ConjugationSupport conjugate)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(8, 2);
  req.publicFunctions.rotate = rotate;
  req.publicFunctions.conjugate = conjugate;
  return req;
}

} // namespace

TEST(EnumCheck, MembersAreListedInOrder)
{
  // Members are joined by commas with "or" before the last, and a one-member list has no "or".
  // Values beyond the int range, such as -2147483648 and 4294967295 passed as long long, are
  // printed in full without wrapping.
  expectRefusals({
      {"three", [] { checkEnumMember("arg", 3, "E", {{"A", 0}, {"B", 1}, {"C", 2}}); },
       "arg is 3, not a member of E: A (0), B (1) or C (2)"},
      {"two", [] { checkEnumMember("x", -2147483648LL, "F", {{"P", 0}, {"Q", 1}}); },
       "x is -2147483648, not a member of F: P (0) or Q (1)"},
      {"one", [] { checkEnumMember("y", 4294967295LL, "G", {{"ONLY", 5}}); },
       "y is 4294967295, not a member of G: ONLY (5)"},
  });
  // A listed value passes, including the last member and a negative value such as -5 when it is a
  // member.
  EXPECT_NO_THROW(checkEnumMember("arg", 2, "E", {{"A", 0}, {"B", 1}, {"C", 2}}));
  EXPECT_NO_THROW(checkEnumMember("arg", -5, "E", {{"A", -5}}));
}

TEST(EnumArguments, PublicFunctionsOutsideTheirMembersAreRefusedByContexts)
{
  // The casts give values outside each enum: 7 for RotationSetType, whose members run 0 to 2, and
  // -1 for ConjugationSupport, whose members run 0 to 2.
  auto rotate = static_cast<RotationSetType>(7);
  auto conjugate = static_cast<ConjugationSupport>(-1);
  MockupContext fresh;
  std::shared_ptr<HeContext> he = createMockup(8, 2);
  PublicFunctions badRotate;
  badRotate.rotate = rotate;
  PublicFunctions badConjugate;
  badConjugate.conjugate = conjugate;
  // Collects whatever the save calls write; the check below expects it empty, since each save is
  // refused before any output.
  std::ostringstream saved;
  expectRefusals({
      {"validate", [&] { badRotate.validate(); }, ROTATE},
      {"init rotate", [&] { fresh.init(requirementWith(rotate, DEFAULT)); }, ROTATE},
      {"init conjugate", [&] { fresh.init(requirementWith(DEFAULT_ROTATIONS, conjugate)); },
       CONJUGATE},
      {"create", [&] { createMockup(requirementWith(rotate, DEFAULT)); }, ROTATE},
      {"supported", [&] { he->publicFunctionsSupported(badConjugate); }, CONJUGATE},
      {"save", [&] { he->save(saved, badRotate); }, ROTATE},
      {"save functions", [&] { badRotate.save(saved); }, ROTATE},
      {"save functions conjugate", [&] { badConjugate.save(saved); }, CONJUGATE},
  });
  // Nothing was written that load would refuse.
  EXPECT_TRUE(saved.str().empty());
  // The two refused init calls left the context uninitialized, and a later init with valid members
  // still succeeds on the same object.
  EXPECT_FALSE(fresh.isInitialized());
  fresh.init(requirementWith(NO_ROTATIONS, TRUE));
  EXPECT_EQ(fresh.getPublicFunctions().rotate, NO_ROTATIONS);
}

TEST(EnumArguments, BootstrapVerbosityOutsideItsMembersIsRefusedByContexts)
{
  BootstrapConfig config;
  // 9 is outside Verbosity's members 0 to 4. It sits inside the bootstrap config, so
  // bootstrappable carries it into the requirement that init checks.
  config.verbose = static_cast<Verbosity>(9);
  MockupContext he;
  expectRefusals({{"init", [&] { he.init(bootstrappable(8, 6, config)); },
                   "verbose is 9, not a member of Verbosity: VERBOSITY_NONE (0), VERBOSITY_LOW "
                   "(1), VERBOSITY_REGULAR (2), VERBOSITY_DETAILED (3) or "
                   "VERBOSITY_EXTRA_DETAILED (4)"}});
  // The refused init leaves the context uninitialized.
  EXPECT_FALSE(he.isInitialized());
}

TEST(EnumArguments, OtherArgumentsOutsideTheirMembers)
{
  std::shared_ptr<HeContext> he = createMockup(16, 2);
  Encoder enc(*he);
  CTile c(*he);
  enc.encodeEncrypt(c, std::vector<double>{1, 2});
  TTEncoder tt(*he);
  CTileTensor tensor(*he);
  DoubleTensor vals(std::vector<int>{3, 5});
  GenericPackingConfig packing;
  // -1 is outside GenericPackingOption, and 3, 2 and 5 below are each one past the last member of
  // ActionType, DeviceType and Verbosity.
  packing.option = static_cast<GenericPackingOption>(-1);
  auto action = static_cast<ActionType>(3);
  TTDim dim(4, 4);
  TTShape shape({4, 2});
  auto device = static_cast<DeviceType>(2);
  auto verbosity = static_cast<Verbosity>(5);
  // A multi-party context for InitProtocol, whose setVerbosity takes a plain int (5 here) and
  // whose isRole takes a role; both are checked against their enums.
  std::shared_ptr<HeContext> party = mpContext(mpConfig(1, {1, 2}, 1, 1));
  InitProtocol protocol(*party);
  const std::string actionText = "actionType is 3, not a member of ActionType: "
                                 "ADDITIVE_ACTION_TYPE (0), MULTIPLICATIVE_ACTION_TYPE (1) or "
                                 "OTHER_ACTION_TYPE (2)";
  const std::string deviceText =
      "device is 2, not a member of DeviceType: DEVICE_CPU (0) or DEVICE_GPU (1)";
  const std::string verbosityText =
      "verbosity is 5, not a member of Verbosity: VERBOSITY_NONE (0), VERBOSITY_LOW (1), "
      "VERBOSITY_REGULAR (2), VERBOSITY_DETAILED (3) or VERBOSITY_EXTRA_DETAILED (4)";
  // Each message names the parameter of the called method (option, actionType, device, verbosity,
  // role, size, sign), not the local variable passed in.
  expectRefusals({
      {"generic packing", [&] { tt.encodeEncryptGenericPacking(tensor, vals, packing); },
       "option is -1, not a member of GenericPackingOption: LOW_SPACE (0), SEPERATE_ELEMENTS "
       "(1) or BATCH_PACKING (2)"},
      {"dim compatible", [&] { dim.isCompatible(dim, action); }, actionText},
      {"dim adjustments", [&] { dim.applyCompatibilityAdjustments(dim, action); }, actionText},
      {"shape compatible", [&] { shape.isCompatible(shape, action); }, actionText},
      {"shape adjustments", [&] { shape.applyCompatibilityAdjustments(shape, action); },
       actionText},
      {"shape assert", [&] { shape.assertCompatible(shape, action, ""); }, actionText},
      {"context device", [&] { he->setDefaultDevice(device); }, deviceText},
      {"encoder device", [&] { enc.setDefaultDevice(device); }, deviceText},
      {"tile device", [&] { c.toDevice(device); }, deviceText},
      {"print", [&] { shape.toString(verbosity); }, verbosityText},
      {"protocol verbosity", [&] { protocol.setVerbosity(5); }, verbosityText},
      {"AES state", [&] { AesState(*he, true, verbosity, &std::cout); }, verbosityText},
      {"AES converter", [&] { AesConverter(*he, AesKey(*he), verbosity, &std::cout); },
       verbosityText},
      {"role", [&] { protocol.isRole(static_cast<MultiPartyRole>(-3)); },
       "role is -3, not a member of MultiPartyRole: MP_KEY_OWNER (0), MP_INITIATOR (1), "
       "MP_AGGREGATOR (2), MP_CIPHERTEXT_HOLDER (3) or MP_PLAINTEXT_AGGREGATOR (4)"},
      {"integer size", [] { NumberConfig::integer(static_cast<NumberSize>(4), SIGNED); },
       "size is 4, not a member of NumberSize: SIZE_1_BIT (0), SIZE_8_BIT (1), SIZE_16_BIT (2) "
       "or SIZE_32_BIT (3)"},
      {"integer sign",
       [] { NumberConfig::integer(SIZE_8_BIT, static_cast<NumberSigned>(2)); },
       "sign is 2, not a member of NumberSigned: SIGNED (0) or UNSIGNED (1)"},
      {"fixed-point sign",
       [] { NumberConfig::fixedPoint(SIZE_8_BIT, static_cast<NumberSigned>(2), 1); },
       "sign is 2, not a member of NumberSigned: SIGNED (0) or UNSIGNED (1)"},
  });
  // After the refusals nothing changed: the tensor is still unpacked, and the context, the encoder
  // and the tile still report DEVICE_CPU.
  EXPECT_FALSE(tensor.isPacked());
  EXPECT_EQ(he->getDefaultDevice(), DEVICE_CPU);
  EXPECT_EQ(enc.getDefaultDevice(), DEVICE_CPU);
  EXPECT_EQ(c.getCurrentDevice(), DEVICE_CPU);
}

// A tile tensor checks the device once, for all its tiles; each tile alone,
// plaintext or ciphertext, still refuses it.
TEST(EnumArguments, DevicesOfTilesAndTileTensors)
{
  std::shared_ptr<HeContext> he = createMockup(16, 2);
  TTEncoder tt(*he);
  CTileTensor tensor(*he);
  tt.encodeEncrypt(tensor, TTShape({16}), DoubleTensor(std::vector<int>{40}));
  // Three tiles are asserted so that getMutableTile(2) below addresses the last existing tile.
  ASSERT_EQ(tensor.getNumUsedTiles(), 3);
  PTile p(*he);
  Encoder(*he).encode(p, std::vector<double>{1, 2});
  const auto device = static_cast<DeviceType>(2);
  const std::string deviceText =
      "device is 2, not a member of DeviceType: DEVICE_CPU (0) or DEVICE_GPU (1)";
  expectRefusals({
      {"tensor", [&] { tensor.toDevice(device); }, deviceText},
      {"tile of the tensor", [&] { tensor.getMutableTile(2).toDevice(device); }, deviceText},
      {"plaintext tile", [&] { p.toDevice(device); }, deviceText},
  });
  // Valid members are still accepted after the refusals: neither the CPU move of the tensor nor
  // the GPU move of the plaintext tile throws.
  tensor.toDevice(DEVICE_CPU);
  p.toDevice(DEVICE_GPU);
}
