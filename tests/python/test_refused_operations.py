"""A refused operation or init leaves its object as it was."""
import numpy as np
import pytest

import _pyquorvanelite_cppwrappers as qv
from helpers import mockup

SLOTS = 256


def seal(relinearize=True):
    req = qv.HeConfigRequirement.insecure(SLOTS, 2, 30, 10)
    pf = req.public_functions
    pf.relinearize = relinearize
    req.public_functions = pf
    he = qv.SealCkksContext()
    he.init(req)
    return he


def test_seal_products_without_relinearisation_keys_leave_the_ciphertext():
    he = seal(relinearize=False)
    enc = qv.Encoder(he)
    x = enc.encode_encrypt([1.5, 2.0])
    y = enc.encode_encrypt([3.0, 4.0])
    scale = x.get_scale()
    for call in (lambda: x.multiply(y), lambda: x.square()):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "This SealCkksContext doesn't have reliniarization keys"
        assert x.get_scale() == scale
    # No "scale mismatch": the ciphertext is as it was.
    x.add(y)
    assert np.allclose(enc.decrypt_decode_double(x)[:2], [4.5, 6.0], atol=1e-3)


def test_seal_products_at_chain_index_zero_leave_the_ciphertext():
    he = seal()
    enc = qv.Encoder(he)
    x = enc.encode_encrypt([1.5, 2.0], 0)
    x.set_scale(1024.0)
    for call in (lambda: x.multiply(x), lambda: x.square(),
                 lambda: x.multiply_plain(enc.encode([2.0], 0))):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "end of modulus switching chain reached"
        assert x.get_scale() == 1024.0 and x.get_chain_index() == 0


def test_mockup_products_at_chain_index_zero_leave_the_values():
    enc = qv.Encoder(mockup(4, 2))
    x = enc.encode_encrypt([1.5, 2.0], 0)
    for call in (lambda: x.multiply(x), lambda: x.square(), lambda: x.multiply_scalar(3.0)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == ("Given chain index is out of range or higher than current. "
                                   "Given CI= -1 current CI= 0")
    assert list(enc.decrypt_decode_double(x)) == [1.5, 2.0, 0.0, 0.0]


def test_refused_init_leaves_the_context_without_the_requirement():
    req = qv.HeConfigRequirement.insecure(16, 5)
    pf = req.public_functions
    pf.rotate = qv.RotationSetType.NO_ROTATIONS
    pf.set_rotation_steps(np.array([1]))
    req.public_functions = pf
    he = qv.MockupContext()
    fresh = qv.MockupContext()
    with pytest.raises(ValueError):
        he.init(req)
    assert he.slot_count() == fresh.slot_count()
    assert he.get_top_chain_index() == fresh.get_top_chain_index()
    he.init(qv.HeConfigRequirement.insecure(8, 3))
    assert he.slot_count() == 8


def last_tile(t):
    return t.get_tile_by_flat_index(t.get_num_used_tiles() - 1)


@pytest.mark.parametrize("name,change,call,message", [
    ("add", lambda t, o, p: last_tile(o).set_scale(2 * last_tile(o).get_scale()),
     lambda t, o, p: t.add(o), "scale mismatch"),
    ("sub_plain", lambda t, o, p: last_tile(p).set_scale(2 * last_tile(p).get_scale()),
     lambda t, o, p: t.sub_plain(p), "scale mismatch"),
    ("multiply_raw", lambda t, o, p: last_tile(o).set_scale(2.0 ** 75),
     lambda t, o, p: t.multiply_raw(o), "scale out of bounds"),
    ("multiply_plain", lambda t, o, p: [last_tile(x).set_chain_index(0) for x in (t, o, p)],
     lambda t, o, p: t.multiply_plain(p), "scale out of bounds"),
])
def test_seal_tile_tensor_refusals_leave_both_operands(name, change, call, message):
    # Three tiles; only the last one refuses, after the others could have changed.
    he = seal()
    tt = qv.TTEncoder(he)
    shape = qv.TTShape([4, SLOTS // 4])
    rng = np.random.default_rng(5)
    t, o = (tt.encode_encrypt(shape, rng.uniform(-1, 1, (12, SLOTS // 4))) for _ in range(2))
    p = tt.encode(shape, rng.uniform(-1, 1, (12, SLOTS // 4)))
    assert t.get_num_used_tiles() == 3
    change(t, o, p)
    before = [x.save_to_buffer() for x in (t, o, p)]
    with pytest.raises(ValueError) as info:
        call(t, o, p)
    assert str(info.value) == message
    assert [x.save_to_buffer() for x in (t, o, p)] == before



BELOW_ZERO = ("Given chain index is out of range or higher than current. Given CI= -1 "
              "current CI= 0")
SEAL_AT_ZERO = ("SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index 0. "
                "Can't multiply ciphertexts once they reach chain index 0.")
CONTEXTS = {"mockup": lambda: mockup(16, 3), "seal": lambda: seal_of_depth(3),
            "seal without accurate scaling": lambda: seal_of_depth(3, accurate=False)}


def seal_of_depth(depth, accurate=True):
    he = qv.SealCkksContext()
    he.set_use_accurate_scaling(accurate)
    he.init(qv.HeConfigRequirement.insecure(SLOTS, depth, 30, 10))
    return he


def row(backend, x_index, y_index, factor, call, error, message, prepare=lambda x: None):
    """A refused call on x: the backend, x's chain index, the operand's chain
    index and scale factor, the call (he, x, y), its exception and message,
    and what is done to x before."""
    return backend, x_index, y_index, factor, call, error, message, prepare


REFUSED_TILE_CALLS = {
    "mockup nullify_imaginary_part at 0": row(
        "mockup", 0, 0, 1, lambda he, x, y: x.nullify_imaginary_part(), ValueError, BELOW_ZERO),
    "mockup multiply by an operand at 0": row(
        "mockup", 2, 0, 1, lambda he, x, y: x.multiply(y), ValueError, BELOW_ZERO),
    "mockup multiply_tile by an operand at 0": row(
        "mockup", 2, 0, 1, lambda he, x, y: x.multiply_tile(y), ValueError, BELOW_ZERO),
    "mockup square at 0": row(
        "mockup", 0, 0, 1, lambda he, x, y: x.square(), ValueError, BELOW_ZERO),
    "mockup rescale at 0": row(
        "mockup", 0, 0, 1, lambda he, x, y: x.rescale(), ValueError, BELOW_ZERO),
    "mockup set_chain_index up": row(
        "mockup", 1, 1, 1, lambda he, x, y: x.set_chain_index(2), ValueError,
        "Given chain index is out of range or higher than current. Given CI= 2 current CI= 1"),
    "mockup compareInPlace beyond the chain": row(
        "mockup", 2, 2, 1, lambda he, x, y: qv.FunctionEvaluator(he).compareInPlace(
            x, y, 1, 0, 4.0), ValueError, BELOW_ZERO),
    "seal nullify_imaginary_part at 0": row(
        "seal", 0, 0, 1, lambda he, x, y: x.nullify_imaginary_part(), ValueError,
        "scale out of bounds"),
    **{"seal %s by an operand at 0" % method: row(
        "seal", 2, 0, 1, lambda he, x, y, method=method: getattr(x, method)(y), ValueError,
        SEAL_AT_ZERO)
       for method in ("multiply", "multiply_raw", "multiply_tile", "multiply_tile_raw")},
    **{"seal %s of a lower operand of another scale" % method: row(
        "seal", 3, 1, 2, lambda he, x, y, method=method: getattr(x, method)(y), ValueError,
        "scale mismatch")
       for method in ("add", "sub", "add_raw", "sub_raw", "add_tile", "sub_tile_raw")},
    "seal square at 0": row(
        "seal", 0, 0, 1, lambda he, x, y: x.square(), ValueError, "scale out of bounds"),
    "seal rescale at 0": row(
        "seal", 0, 0, 1, lambda he, x, y: x.rescale(), ValueError,
        "end of modulus switching chain reached"),
    "seal rescale to a scale that is not positive": row(
        "seal without accurate scaling", 2, 2, 1, lambda he, x, y: x.rescale(), ValueError,
        "The scale must be finite and positive, but it is 0",
        prepare=lambda x: x.set_scale(5e-324)),
    "seal set_chain_index up": row(
        "seal", 1, 1, 1, lambda he, x, y: x.set_chain_index(2), RuntimeError,
        "can only set the chain index down the prime chain, and asked to go from 1 to 2"),
    "seal set_scale negative": row(
        "seal", 1, 1, 1, lambda he, x, y: x.set_scale(-1.0), ValueError,
        "The scale must be finite and positive, but it is -1"),
    "seal compareInPlace beyond the chain": row(
        "seal", 1, 1, 1, lambda he, x, y: qv.FunctionEvaluator(he).compareInPlace(
            x, y, 1, 0, 4.0), ValueError, "scale out of bounds"),
}


@pytest.mark.parametrize("name", list(REFUSED_TILE_CALLS))
def test_a_refused_tile_operation_leaves_the_tile(name):
    backend, x_index, y_index, factor, call, error, message, prepare = REFUSED_TILE_CALLS[name]
    he = CONTEXTS[backend]()
    enc = qv.Encoder(he)
    x = enc.encode_encrypt([1 + 2j, -0.5 + 0.25j, 0.75 - 1j], x_index)
    y = enc.encode_encrypt([0.5, 1.5, -0.25], y_index)
    y.set_scale(y.get_scale() * factor)
    prepare(x)
    before = (x.get_chain_index(), x.get_scale(), x.save_to_buffer())
    values = enc.decrypt_decode_complex(x)
    operand = y.save_to_buffer()
    with pytest.raises(error) as info:
        call(he, x, y)
    assert str(info.value) == message
    assert (x.get_chain_index(), x.get_scale(), x.save_to_buffer()) == before
    assert y.save_to_buffer() == operand
    assert np.array_equal(enc.decrypt_decode_complex(x), values, equal_nan=True)
    if np.all(np.isfinite(values)):
        # The tile still computes.
        x.add_scalar(1.0)
        assert np.allclose(enc.decrypt_decode_complex(x)[:3], [2 + 2j, 0.5 + 0.25j, 1.75 - 1j],
                           atol=1e-3)



# SEAL switches a ciphertext or plaintext down one level at a time and checks
# its scale at each: a lowering past a level too small for the scale is refused
# only there, after the levels above were switched.
LOWERING_VALUES = [1.5 + 0.5j, -0.75, 0.25]
OPERAND_VALUES = [0.5, 1.25, -1.0]
SCALE_EXPONENTS = range(-30, 71, 10)


def lowering_cases(accurate):
    """(he, x, chain index of the operand) over chain indexes 1-3 and scales
    multiplied by 2^-30 .. 2^70, every lower chain index as the target."""
    he = seal_of_depth_16_slots(accurate)
    enc = qv.Encoder(he)
    for index in range(1, 4):
        for k in SCALE_EXPONENTS:
            for target in range(index):
                x = enc.encode_encrypt(LOWERING_VALUES, index)
                x.set_scale(x.get_scale() * 2.0 ** k)
                yield he, enc, x, target


def seal_of_depth_16_slots(accurate):
    he = qv.SealCkksContext()
    he.set_use_accurate_scaling(accurate)
    he.init(qv.HeConfigRequirement.insecure(16, 3, 30, 10))
    return he


def operand_at(enc, x, target, same_scale):
    y = enc.encode_encrypt(OPERAND_VALUES, target)
    if same_scale:
        y.set_scale(x.get_scale())
    return y


# name -> (the operand for x lowered to t, or None, and the call on x).
LOWERING_CALLS = {
    "set_chain_index": (lambda enc, x, t: None, lambda x, y, t: x.set_chain_index(t)),
    **{"%s of a lower operand at this scale" % m: (
        lambda enc, x, t: operand_at(enc, x, t, True), lambda x, y, t, m=m: getattr(x, m)(y))
       for m in ("add", "sub", "add_raw", "sub_raw", "add_tile", "sub_tile_raw")},
    **{"%s of a lower operand" % m: (
        lambda enc, x, t: operand_at(enc, x, t, False), lambda x, y, t, m=m: getattr(x, m)(y))
       for m in ("add", "multiply", "multiply_raw", "multiply_tile")},
    **{"%s of a lower plaintext" % m: (
        lambda enc, x, t: enc.encode(OPERAND_VALUES, t), lambda x, y, t, m=m: getattr(x, m)(y))
       for m in ("add_plain", "multiply_plain")},
}


@pytest.mark.parametrize("accurate", [True, False], ids=["accurate", "not accurate"])
@pytest.mark.parametrize("name", list(LOWERING_CALLS))
def test_seal_lowering_refused_at_a_lower_level_leaves_the_tile(name, accurate):
    make_operand, call = LOWERING_CALLS[name]
    refused = 0
    for he, enc, x, target in lowering_cases(accurate):
        y = make_operand(enc, x, target)
        lowered = qv.CTile(x)
        before = (x.get_chain_index(), x.get_scale(), x.save_to_buffer())
        try:
            lowered.set_chain_index(target)
        except ValueError:
            lowered = None
        try:
            call(x, y, target)
        except ValueError as e:
            refused += 1
            assert (x.get_chain_index(), x.get_scale(), x.save_to_buffer()) == before, (
                "refused with %r at chain index %d, scale %g, target %d"
                % (str(e), before[0], before[1], target))
            continue
        # What succeeds is what lowering a copy first and then calling gives
        # (a plaintext operand is lowered instead of the tile).
        if "plaintext" in name:
            continue
        assert lowered is not None
        if y is not None:
            call(lowered, y, target)
        assert x.save_to_buffer() == lowered.save_to_buffer()
    # Some cases of the table are refused at the last level only.
    assert refused > 0


@pytest.mark.parametrize("accurate", [True, False], ids=["accurate", "not accurate"])
def test_seal_plaintext_lowering_refused_at_a_lower_level_leaves_the_plaintext(accurate):
    he = seal_of_depth_16_slots(accurate)
    enc = qv.Encoder(he)
    refused = 0
    for index in range(1, 4):
        for k in SCALE_EXPONENTS:
            for target in range(index):
                p = enc.encode(OPERAND_VALUES, index)
                p.set_scale(p.get_scale() * 2.0 ** k)
                before = (p.get_chain_index(), p.get_scale(), p.save_to_buffer())
                try:
                    p.set_chain_index(target)
                except ValueError as e:
                    refused += 1
                    assert str(e) == "scale out of bounds"
                    assert (p.get_chain_index(), p.get_scale(), p.save_to_buffer()) == before
                    continue
                assert p.get_chain_index() == target
    assert refused > 0


def test_seal_lowering_past_a_scale_it_refuses_keeps_the_chain_index():
    # The case as a user meets it: a raw square at chain index 2 holds a scale
    # that chain index 1 takes and chain index 0 does not.
    he = qv.SealCkksContext()
    he.init(qv.HeConfigRequirement.insecure(16, 2, 30, 10))
    enc = qv.Encoder(he)
    x = enc.encode_encrypt([1.5 + 0.5j, -0.75], 2)
    x.square_raw()
    before = (x.get_chain_index(), x.get_scale(), x.save_to_buffer())
    with pytest.raises(ValueError) as info:
        x.set_chain_index(0)
    assert str(info.value) == "scale out of bounds"
    assert (x.get_chain_index(), x.get_scale(), x.save_to_buffer()) == before
    x.set_chain_index(1)
    x.relinearize()
    x.rescale()
    assert np.allclose(enc.decrypt_decode_complex(x)[:2], [2 + 1.5j, 0.5625], atol=1e-3)
