"""Element-wise operations and products of tile tensors whose first dimension
(interleaved, tile size 1) holds a single value over more tiles than it needs,
or meets such a dimension: every pair in both operand orders either computes
what numpy computes or is refused, naming both shapes, with nothing changed."""

import numpy as np
import pytest

import _pyquorvanelite_cppwrappers as qv
from helpers import interleaved, mockup, rand, shape_of

SLOTS = 4


@pytest.fixture
def he():
    return mockup(SLOTS, 5)


@pytest.fixture
def tt(he):
    return qv.TTEncoder(he)


def first(size, external=None):
    """The first dimension: tile size 1, interleaved unless external is 0."""
    return qv.TTDim(size, 1) if external == 0 else interleaved(size, 1, external)


TILE_4 = lambda: qv.TTDim(4, 4)
DUPLICATED_4 = lambda: qv.TTDim(1, 4, 4)

SIZES_REASON = "Cannot have unknown values: dimension sizes leave no unused slots"
DUPLICATED_REASON = "Cannot have unknown values: dimension duplicated values leave no unused slots"

# Pairs of shapes (each two dimension makers), with what an addition (or a
# subtraction) meets: None when it computes, else the reason the first
# dimension of its result cannot be formed. An addition marks the unused
# slots of the result unknown when the two dimensions have different numbers
# of them (the single value may be added into the other's unused tiles), and
# a dimension of tile size 1 cannot hold unknown values. Products compute.
PAIRS = {
    "1~2 and 1~": ((lambda: first(1, 2), TILE_4), (lambda: first(1), TILE_4), DUPLICATED_REASON),
    "1~3 and 3~": ((lambda: first(1, 3), TILE_4), (lambda: first(3), TILE_4), DUPLICATED_REASON),
    "1~4 and 3~": ((lambda: first(1, 4), TILE_4), (lambda: first(3), TILE_4), DUPLICATED_REASON),
    "1~2 and 1~4": ((lambda: first(1, 2), TILE_4), (lambda: first(1, 4), TILE_4),
                    DUPLICATED_REASON),
    "1~ and 3~4": ((lambda: first(1), TILE_4), (lambda: first(3, 4), TILE_4), DUPLICATED_REASON),
    "3 and 1~2": ((lambda: first(3, 0), TILE_4), (lambda: first(1, 2), TILE_4), SIZES_REASON),
    "1~2 and 3~4": ((lambda: first(1, 2), TILE_4), (lambda: first(3, 4), TILE_4), None),
    "1~2, */4 and 3~4, 4/4": ((lambda: first(1, 2), DUPLICATED_4),
                              (lambda: first(3, 4), TILE_4), None),
}

# Pairs that no operation may combine: neither holds a single value over its
# whole tile, and they are spread over different numbers of tiles.
INCOMPATIBLE = {
    "2~ and 2~3": ((lambda: first(2), TILE_4), (lambda: first(2, 3), TILE_4)),
    "1~2/4, 3 and 1~/4, 3": ((lambda: interleaved(1, 4, 2), lambda: qv.TTDim(3, 1)),
                             (lambda: interleaved(1, 4), lambda: qv.TTDim(3, 1))),
}

# The first dimension of the product, in the order (first, second) and in the
# other order: this tensor's placement, or the other's when this one holds a
# single value over its whole tile.
PRODUCT_FIRST_DIMS = {
    "1~2 and 1~": ("1~", "1~2"),
    "1~3 and 3~": ("3~", "3~"),
    "1~4 and 3~": ("3~", "3~"),
    "1~2 and 1~4": ("1~4", "1~2"),
    "1~ and 3~4": ("3~4", "3~4"),
    "3 and 1~2": ("3", "3"),
    "1~2 and 3~4": ("3~4", "3~4"),
    "1~2, */4 and 3~4, 4/4": ("3~4", "3~4"),
}

ADD, SUB, MUL = "add", "sub", "mul"

# Element-wise members: (name, kind, caller plaintext, argument plaintext, call).
# call(x, y) returns the tensor that holds the result; the caller is x, its
# argument y (for x.add_to(y) the result lands in y).
ELEMENT_WISE = [
    (member, kind, False, plain, (lambda m: lambda x, y: getattr(x, m)(y) or x)(member))
    for member, kind, plain in [
        ("add", ADD, False), ("add_raw", ADD, False), ("sub", SUB, False), ("sub_raw", SUB, False),
        ("multiply", MUL, False), ("multiply_raw", MUL, False), ("add_plain", ADD, True),
        ("add_plain_raw", ADD, True), ("sub_plain", SUB, True), ("sub_plain_raw", SUB, True),
        ("multiply_plain", MUL, True), ("multiply_plain_raw", MUL, True),
        ("get_add", ADD, False), ("get_add_raw", ADD, False), ("get_sub", SUB, False),
        ("get_sub_raw", SUB, False), ("get_multiply", MUL, False), ("get_multiply_raw", MUL, False),
        ("get_add_plain", ADD, True), ("get_add_plain_raw", ADD, True),
        ("get_sub_plain", SUB, True), ("get_sub_plain_raw", SUB, True), ("get_multiply_plain", MUL, True),
        ("get_multiply_plain_raw", MUL, True),
    ]
] + [
    (("plaintext " if plain else "") + member, kind, plain, False,
     (lambda m: lambda x, y: getattr(x, m)(y) or y)(member))
    for plain in (False, True)
    for member, kind in [("add_to", ADD), ("add_to_raw", ADD), ("sub_from", SUB),
                         ("sub_from_raw", SUB), ("multiply_to", MUL), ("multiply_to_raw", MUL)]
] + [
    ("plaintext " + member, kind, True, False,
     (lambda m: lambda x, y: getattr(x, m)(y))(member))
    for member, kind in [("get_add", ADD), ("get_add_raw", ADD), ("get_multiply", MUL),
                         ("get_multiply_raw", MUL)]
]

# Products summed over a dimension: (name, caller plaintext, argument plaintext, call).
PRODUCT_SUMS = [
    ("multiply_and_sum", False, False, lambda x, y, d: x.multiply_and_sum(y, d) or x),
    ("multiply_plain_and_sum", False, True, lambda x, y, d: x.multiply_plain_and_sum(y, d) or x),
    ("get_multiply_and_sum", False, False, lambda x, y, d: x.get_multiply_and_sum(y, d)),
    ("get_multiply_plain_and_sum", False, True,
     lambda x, y, d: x.get_multiply_plain_and_sum(y, d)),
    ("get_matrix_multiplication", False, False,
     lambda x, y, d: x.get_matrix_multiplication(y, d)),
    ("get_matrix_multiplication of a plaintext", False, True,
     lambda x, y, d: x.get_matrix_multiplication(y, d)),
    ("multiply_and_sum_to", False, False, lambda x, y, d: x.multiply_and_sum_to(y, d) or y),
    ("plaintext multiply_and_sum_to", True, False,
     lambda x, y, d: x.multiply_and_sum_to(y, d) or y),
]

ORDERS = ["in order", "swapped"]


def operands(tt, dims, order, plain=(False, False)):
    """The caller and its argument, of the pair's shapes in the order, with their values."""
    if order == "swapped":
        dims = dims[::-1]
    res = []
    for k, (make_first, make_second) in enumerate(dims):
        shape = shape_of(make_first(), make_second())
        values = rand(*shape.get_original_sizes(include_duplications=False), seed=k + 1)
        tensor = (tt.encode if plain[k] else tt.encode_encrypt)(shape, values)
        res.append((tensor, values, shape))
    return res


def values_of(tt, tensor):
    return tt.decode_double(tensor) if isinstance(tensor, qv.PTileTensor) else \
        tt.decrypt_decode_double(tensor)


def expect_refused(tt, capfd, x, y, call, message):
    """call(x, y) raises ValueError with the message, naming x's shape in its
    report, and neither tensor changes."""
    before = [t.save_to_buffer() for t in (x, y)]
    shape = x.get_shape().to_string()
    capfd.readouterr()
    with pytest.raises(ValueError) as info:
        call(x, y)
    assert str(info.value) == message
    assert "\nIn this shape: %s\n" % shape in capfd.readouterr().err
    assert [t.save_to_buffer() for t in (x, y)] == before


def unformed(x, y, reason):
    """The refusal of a result whose first dimension cannot be formed."""
    xs, ys = x.get_shape(), y.get_shape()
    return ("Attempting action with an incompatible shape: %s. Dimension 0 of the result cannot "
            "be formed from %s and %s: %s" % (ys.to_string(), xs.get_dim(0).to_string(),
                                              ys.get_dim(0).to_string(), reason))


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("pair", list(PAIRS))
@pytest.mark.parametrize("name, kind, plain_caller, plain_argument, call", ELEMENT_WISE,
                         ids=[c[0] for c in ELEMENT_WISE])
def test_element_wise_operations_compute_or_refuse_alike_in_both_orders(
        tt, capfd, name, kind, plain_caller, plain_argument, call, pair, order):
    *dims, reason = PAIRS[pair]
    (x, a, _), (y, b, _) = operands(tt, dims, order, (plain_caller, plain_argument))
    if kind != MUL and reason is not None:
        expect_refused(tt, capfd, x, y, call, unformed(x, y, reason))
        return
    # For x.sub_from(y), y - x.
    f = {ADD: np.add, SUB: np.subtract, MUL: np.multiply}[kind]
    swapped_roles = name.endswith(("sub_from", "sub_from_raw"))
    expected = f(b, a) if swapped_roles else f(a, b)
    res = call(x, y)
    np.testing.assert_allclose(values_of(tt, res), expected, atol=1e-12)
    # The unused tiles of the result hold zeros, as its shape says.
    assert res.assert_integrity(1e-9) < 1e-9
    if kind == MUL:
        # The argument carries out x.multiply_to(y) and the plaintext caller's members.
        performer_is_argument = plain_caller or "_to" in name
        index = ORDERS.index(order) ^ performer_is_argument
        assert res.get_shape().get_dim(0).to_string() == PRODUCT_FIRST_DIMS[pair][index]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("pair", list(PAIRS))
@pytest.mark.parametrize("sum_dim", [0, 1])
@pytest.mark.parametrize("name, plain_caller, plain_argument, call", PRODUCT_SUMS,
                         ids=[c[0] for c in PRODUCT_SUMS])
def test_product_sums_compute_alike_in_both_orders(
        tt, name, plain_caller, plain_argument, call, sum_dim, pair, order):
    *dims, _ = PAIRS[pair]
    (x, a, _), (y, b, _) = operands(tt, dims, order, (plain_caller, plain_argument))
    res = call(x, y, sum_dim)
    np.testing.assert_allclose(values_of(tt, res), (a * b).sum(axis=sum_dim, keepdims=True),
                               atol=1e-12)
    assert res.assert_integrity(1e-9) < 1e-9


# Every member above, products summed over dimension 0.
ALL_MEMBERS = [(c[0], c[2], c[3], c[4]) for c in ELEMENT_WISE] + [
    (c[0], c[1], c[2], (lambda f: lambda x, y: f(x, y, 0))(c[3])) for c in PRODUCT_SUMS]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("pair", list(INCOMPATIBLE))
@pytest.mark.parametrize("name, plain_caller, plain_argument, call", ALL_MEMBERS,
                         ids=[c[0] for c in ALL_MEMBERS])
def test_incompatible_pairs_are_refused_in_both_orders(
        tt, capfd, name, plain_caller, plain_argument, call, pair, order):
    (x, _, _), (y, _, ys) = operands(tt, INCOMPATIBLE[pair], order, (plain_caller, plain_argument))
    expect_refused(tt, capfd, x, y, call,
                   "Attempting action with an incompatible shape: " + ys.to_string())
