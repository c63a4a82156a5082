"""An enumeration argument that holds a value outside its members (made by
calling the enumeration with an integer) is refused with ValueError naming the
argument and the members where the library takes it, before anything
changes."""

import numpy as np
import pytest

import _pyquorvanelite_cppwrappers as qv
from helpers import MOCKUP, mockup, multi_party_mockup

ROTATE = ("rotate is %d, not a member of RotationSetType: NO_ROTATIONS (0), "
          "DEFAULT_ROTATIONS (1) or CUSTOM_ROTATIONS (2)")
CONJUGATE = ("conjugate is %d, not a member of ConjugationSupport: FALSE (0), DEFAULT (1) "
             "or TRUE (2)")
OPTION = ("option is %d, not a member of GenericPackingOption: LOW_SPACE (0), "
          "SEPERATE_ELEMENTS (1) or BATCH_PACKING (2)")
ACTION = ("actionType is %d, not a member of ActionType: ADDITIVE_ACTION_TYPE (0), "
          "MULTIPLICATIVE_ACTION_TYPE (1) or OTHER_ACTION_TYPE (2)")
DEVICE = "device is %d, not a member of DeviceType: DEVICE_CPU (0) or DEVICE_GPU (1)"
VERBOSITY = ("verbosity is %d, not a member of Verbosity: VERBOSITY_NONE (0), VERBOSITY_LOW (1), "
             "VERBOSITY_REGULAR (2), VERBOSITY_DETAILED (3) or VERBOSITY_EXTRA_DETAILED (4)")
SIZE = ("size is %d, not a member of NumberSize: SIZE_1_BIT (0), SIZE_8_BIT (1), "
        "SIZE_16_BIT (2) or SIZE_32_BIT (3)")
SIGN = "sign is %d, not a member of NumberSigned: SIGNED (0) or UNSIGNED (1)"
ROLE = ("role is %d, not a member of MultiPartyRole: MP_KEY_OWNER (0), MP_INITIATOR (1), "
        "MP_AGGREGATOR (2), MP_CIPHERTEXT_HOLDER (3) or MP_PLAINTEXT_AGGREGATOR (4)")

# Values outside the members: the extremes an enumeration takes (its
# underlying type is int32, or unsigned for the four without a fixed one).
SIGNED_VALUES = [-1, 3, 2**31 - 1, -2**31]
UNSIGNED_VALUES = [5, 2**32 - 1]


def requirement_with(**public_functions):
    req = qv.HeConfigRequirement.insecure(8, 2)
    for name, value in public_functions.items():
        setattr(req.public_functions, name, value)
    return req


def refused(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("value", SIGNED_VALUES)
@pytest.mark.parametrize("field, enum, message", [
    ("rotate", qv.RotationSetType, ROTATE),
    ("conjugate", qv.ConjugationSupport, CONJUGATE),
])
def test_public_functions_outside_their_members_are_refused_by_a_context(field, enum, message,
                                                                         value):
    req = requirement_with(**{field: enum(value)})
    refused(lambda: qv.HeContext.create(MOCKUP, req), message % value)
    he = qv.MockupContext()
    refused(lambda: he.init(req), message % value)
    assert not he.has_secret_key()
    # The context took nothing from the refused requirement.
    setattr(req.public_functions, field, enum(1))
    he.init(req)
    assert he.get_public_functions().rotate == qv.RotationSetType.DEFAULT_ROTATIONS
    assert he.get_public_functions().conjugate == qv.ConjugationSupport.DEFAULT
    functions = qv.PublicFunctions()
    setattr(functions, field, enum(value))
    refused(lambda: he.public_functions_supported(functions), message % value)
    refused(lambda: he.save_to_buffer(functions), message % value)
    # Nor is a record written that its own load would refuse.
    refused(functions.save_to_buffer, message % value)


@pytest.mark.parametrize("field, enum, message", [
    ("rotate", qv.RotationSetType, ROTATE),
    ("conjugate", qv.ConjugationSupport, CONJUGATE),
])
def test_seal_context_refuses_public_functions_outside_their_members(field, enum, message):
    req = qv.HeConfigRequirement.insecure(1024, 1, 30, 10)
    setattr(req.public_functions, field, enum(2**31 - 1))
    he = qv.SealCkksContext()
    refused(lambda: he.init(req), message % (2**31 - 1))
    assert not he.has_secret_key()
    setattr(req.public_functions, field, enum(0))
    he.init(req)
    assert he.has_secret_key()


@pytest.mark.parametrize("value", SIGNED_VALUES)
def test_generic_packing_option_outside_its_members_is_refused(value):
    he = mockup(16)
    config = qv.GenericPackingConfig()
    config.option = qv.GenericPackingOption(value)
    config.batch_dim = 0
    refused(lambda: qv.TTEncoder(he).encode_encrypt_generic_packing(np.ones((3, 5)), config),
            OPTION % value)


# Members that take an ActionType, called with an enumeration value made of
# the integer; each returns what the call left to compare.
def dim_is_compatible(action):
    dim = qv.TTDim(4, 4)
    dim.is_compatible(qv.TTDim(4, 4), action)
    return dim


def dim_adjustments(action):
    dim = qv.TTDim(1, 4, 4)
    dim.apply_compatibility_adjustments(qv.TTDim(4, 4), action)
    return dim


def shape_is_compatible(action):
    shape = qv.TTShape([4, 2])
    shape.is_compatible(qv.TTShape([4, 2]), action)
    return shape


def shape_assert_compatible(action):
    shape = qv.TTShape([4, 2])
    shape.assert_compatible(qv.TTShape([1, 2]), action)
    return shape


def duplicated_shape():
    shape = qv.TTShape([4, 2])
    shape.set_original_sizes([1, 2])
    return shape


def shape_adjustments(action):
    shape = duplicated_shape()
    shape.apply_compatibility_adjustments(qv.TTShape([4, 2]), action)
    return shape


@pytest.mark.parametrize("value", SIGNED_VALUES)
@pytest.mark.parametrize("call", [dim_is_compatible, dim_adjustments, shape_is_compatible,
                                  shape_assert_compatible, shape_adjustments],
                         ids=lambda f: f.__name__)
def test_action_type_outside_its_members_is_refused(capfd, call, value):
    refused(lambda: call(qv.ActionType(value)), ACTION % value)
    # Refused before a mismatch is reported.
    assert capfd.readouterr().err == ""


def test_refused_compatibility_adjustments_change_nothing():
    dim = qv.TTDim(1, 4, 4)
    before = dim.to_string()
    with pytest.raises(ValueError):
        dim.apply_compatibility_adjustments(qv.TTDim(4, 4), qv.ActionType(7))
    assert dim.to_string() == before
    shape = duplicated_shape()
    before = shape.to_string()
    with pytest.raises(ValueError):
        shape.apply_compatibility_adjustments(qv.TTShape([4, 2]), qv.ActionType(7))
    assert shape.to_string() == before


@pytest.mark.parametrize("value", UNSIGNED_VALUES)
def test_device_outside_its_members_is_refused(value):
    he = mockup()
    enc = qv.Encoder(he)
    ctile = enc.encode_encrypt(np.ones(8))
    ptile = enc.encode(np.ones(8))
    tensor = qv.TTEncoder(he).encode_encrypt(qv.TTShape([8]), np.ones(8))
    device = qv.DeviceType(value)
    for call in (lambda: he.set_default_device(device), lambda: enc.set_default_device(device),
                 lambda: ctile.to_device(device), lambda: ptile.to_device(device),
                 lambda: tensor.to_device(device)):
        refused(call, DEVICE % value)
    assert he.get_default_device() == qv.DEVICE_CPU
    assert enc.get_default_device() == qv.DEVICE_CPU
    assert ctile.get_current_device() == qv.DEVICE_CPU
    assert ptile.get_current_device() == qv.DEVICE_CPU
    assert tensor.get_current_device() == qv.DEVICE_CPU


@pytest.mark.parametrize("value", UNSIGNED_VALUES)
@pytest.mark.parametrize("printable", [
    lambda: qv.TTShape([4]), lambda: qv.HeConfigRequirement.insecure(8, 2), lambda: mockup(),
], ids=["shape", "requirement", "context"])
def test_verbosity_outside_its_members_is_refused_by_prints(printable, value):
    refused(lambda: printable().to_string(qv.Verbosity(value)), VERBOSITY % value)


@pytest.mark.parametrize("value", UNSIGNED_VALUES)
def test_protocols_refuse_a_verbosity_outside_its_members(value):
    protocol = qv.InitProtocol(multi_party_mockup(1, [1, 2]))
    refused(lambda: protocol.set_verbosity(qv.Verbosity(value)), VERBOSITY % value)


@pytest.mark.parametrize("value", [-1, 5, 2**31 - 1, -2**31])
def test_protocols_refuse_a_role_outside_the_members(value):
    protocol = qv.InitProtocol(multi_party_mockup(1, [1, 2]))
    refused(lambda: protocol.is_role(qv.MultiPartyRole(value)), ROLE % value)
    assert protocol.is_role(qv.MP_KEY_OWNER)


@pytest.mark.parametrize("value", UNSIGNED_VALUES)
@pytest.mark.parametrize("call, message", [
    (lambda v: qv.NumberConfig.integer(qv.NumberSize(v), qv.NumberSigned.SIGNED), SIZE),
    (lambda v: qv.NumberConfig.integer(qv.NumberSize.SIZE_8_BIT, qv.NumberSigned(v)), SIGN),
    (lambda v: qv.NumberConfig.fixed_point(qv.NumberSize.SIZE_16_BIT, qv.NumberSigned(v), 3),
     SIGN),
], ids=["integer-size", "integer-sign", "fixed-point-sign"])
def test_number_configurations_refuse_values_outside_the_members(call, message, value):
    refused(lambda: call(value), message % value)


def poly_eval(kind):
    he = mockup()
    tensor = qv.TTEncoder(he).encode_encrypt(qv.TTShape([8]), np.ones(8))
    qv.TTFunctionEvaluator(he).poly_eval_in_place(tensor, [1.0, 2.0], kind)


# Refusals that the library made already, with texts and types of their own.
@pytest.mark.parametrize("call, message", [
    (lambda: qv.NumberConfig.fixed_point(qv.NumberSize(9), qv.NumberSigned.SIGNED, 3),
     "Unknown or unsupported number of bits"),
    (lambda: qv.NumberConfig.floating_point(qv.NumberSize(9)),
     "Floating point is supported for 16 or 32 bits only"),
    (lambda: poly_eval(qv.EvalType(9)), "Evaluation type not supported"),
], ids=["fixed-point-size", "floating-point-size", "evaluation-type"])
def test_refusals_of_their_own_stay(call, message):
    with pytest.raises(RuntimeError) as raised:
        call()
    assert str(raised.value) == message
