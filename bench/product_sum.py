"""Times the product summed over a dimension of a dense layer,
images.get_multiply_plain_and_sum(weights, 1), and the growth of the process's
peak resident memory during it, over 4,096 slots: 1,797 images of F features
packed [1797/4096, F, */1] (random values in [0, 1)), the weights of F inputs
and N outputs encoded [*/4096, F/1, N/1] (one plaintext tile per weight, the
weight in every slot), the result [1797/4096, 1, N/1] of N tiles. SEAL at
polynomial degree 8192 (128-bit security, depth 2, 40 fractional and 10
integer bits) with F x N = 64 x 32 and 128 x 32; the mockup with 64 x 32 and
128 x 64. The sum adds F product tiles into each result tile.

A case whose summed dimension lies in one tile, so that no product tile is
summed with another (every product tile is a result tile): the images packed
[1797/64, 64/64] (29 tiles) times one neuron's weights [*/64, 64/64], summed
over the features inside the tiles; on SEAL and on the mockup. And the
in-place form, images.multiply_plain_and_sum(weights, 1), with 64 x 32 on
both (its one call is its time).

Each case runs in a fresh process: its first call gives the peak growth
(VmHWM after the call less VmRSS before it, the peak reset through
/proc/self/clear_refs after malloc_trim gave freed memory back), measured in a
fresh process because freed memory that SEAL's pool keeps would hide the
growth of later calls; the time is the median of the calls after it. The peak
growth is also shown divided by the memory of the result plus one product
tile (ciphertexts at the images' chain index: SEAL's estimate, or 16 bytes a
slot on the mockup), the least the call can hold: a build whose growth
exceeds that by more than a quarter plus 1 MiB (a copy of the images would)
fails the check (single-build runs exit with status 1).

The product sum against the product followed by the sum over the same
operands, x.get_multiply_plain_and_sum(w, d) against
x.get_multiply_plain(w).get_sum_over_dim(d) (which rescales every product
tile, not only the sums), on the mockup: a 400x400 matrix in 4x4 tiles
([400/4, 400/4], 10,000 tiles of 16 slots) times a column vector
[400/4, */4] summed over the rows (10,000 product tiles into 100), and the
dense layer 64 x 32 above (2,048 product tiles of 4,096 slots into 32). The
two calls alternate in one fresh process; the figures are the median of each
and the median of the per-pair ratios product sum / (product, then sum).

Last, the calls that check their integer arguments: TTShape of a list of 2,000
ints, get_tile_at([i, j]) with a list and with an int64 array, and
CTileTensor.to_device on a mockup tensor of 10,000 tiles.

One build:

    PYTHONPATH=<build dir> python3 bench/product_sum.py

Two builds compared in one session, with a same-build control:

    python3 bench/product_sum.py --compare <python A> <python B> [--rounds 5]

A, B and B again (the control B') run in turn, the order turning each round,
each run a fresh process; the table gives, per figure, the median over the
rounds of each build's figures, the median of the per-round ratios A/B, and
B'/B (how far two runs of one build differ). Times are milliseconds (the
product) or microseconds (the argument checks), growths MiB.
"""

import json
import os
import statistics
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import build_compare  # noqa: E402

SLOTS = 4096
IMAGES = 1797
MIB = 1 << 20
# name -> (backend, features, outputs, summed dimension in one tile, in place)
CASES = {
    "SEAL 64x32": ("seal", 64, 32, False, False),
    "SEAL 128x32": ("seal", 128, 32, False, False),
    "mockup 64x32": ("mockup", 64, 32, False, False),
    "mockup 128x64": ("mockup", 128, 64, False, False),
    "SEAL one tile": ("seal", 64, 1, True, False),
    "mockup one tile": ("mockup", 64, 1, True, False),
    "SEAL 64x32 in place": ("seal", 64, 32, False, True),
    "mockup 64x32 in place": ("mockup", 64, 32, False, True),
}
# name (slots x product tiles) -> (slots, this tensor's shape, the operand's
# shape, summed dimension): the product sum against the product then the sum.
SPLIT_CASES = {
    "mockup 16x10000": (16, [(400, 4), (400, 4)], [(400, 4), (1, 4, 4)], 0),
    "mockup 4096x2048": (SLOTS, [(IMAGES, SLOTS), (64, 1), (1, 1)],
                         [(1, SLOTS, SLOTS), (64, 1), (32, 1)], 1),
}
# The growth a build may show: the result plus one product tile, a quarter
# more, plus this (a copy of the images, 64 tiles, exceeds it on both backends).
SLACK = 1 * MIB


def context(qv, backend):
    if backend == "seal":
        he = qv.SealCkksContext()
        he.init(qv.HeConfigRequirement(SLOTS, 2, 40, 10, 128))
        return he
    return qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(SLOTS, 2))


def shape_of(qv, *dims):
    s = qv.TTShape()
    for d in dims:
        s.add_dim(d)
    return s


def case_child(name, reps):
    """One case in this fresh process: prints its figures as JSON."""
    import numpy as np

    import _pyquorvanelite_cppwrappers as qv

    backend, features, outputs, one_tile, in_place = CASES[name]
    he = context(qv, backend)
    tt = qv.TTEncoder(he)
    rng = np.random.default_rng(7)
    images = rng.uniform(0, 1, (IMAGES, features))
    weights = rng.uniform(-1, 1, (features, outputs))
    if one_tile:
        t = SLOTS // features
        x = tt.encode_encrypt(shape_of(qv, qv.TTDim(IMAGES, t), qv.TTDim(features, features)),
                              images)
        w = tt.encode(shape_of(qv, qv.TTDim(1, t, t), qv.TTDim(features, features)),
                      weights.reshape(1, features))
    else:
        x = tt.encode_encrypt(shape_of(qv, qv.TTDim(IMAGES, SLOTS), qv.TTDim(features, 1),
                                       qv.TTDim(1, 1)), images.reshape(IMAGES, features, 1))
        w = tt.encode(shape_of(qv, qv.TTDim(1, SLOTS, SLOTS), qv.TTDim(features, 1),
                               qv.TTDim(outputs, 1)), weights.reshape(1, features, outputs))

    estimate = x.get_estimated_memory_usage_bytes()
    tile = estimate / x.get_num_used_tiles() if estimate > 0 else 16 * SLOTS
    if in_place:
        # The images' tiles give way to the result's only once it is complete.
        _, first, growth = build_compare.peak_growth(lambda: x.multiply_plain_and_sum(w, 1))
        res = x
    else:
        res, first, growth = build_compare.peak_growth(
            lambda: x.get_multiply_plain_and_sum(w, 1))
    result_tiles = res.get_num_used_tiles()
    expected = images @ weights
    got = tt.decrypt_decode_double(res)
    got = got[:, 0, :] if not one_tile else got[:, :1]
    error = float(np.max(np.abs(got - expected)))
    assert error < 1e-3, "%s: the result is off by %g" % (name, error)
    del res
    # The in-place call changed the images: its one call is its time.
    times = [first]
    if not in_place:
        times = []
        for _ in range(reps):
            start = time.perf_counter()
            res = x.get_multiply_plain_and_sum(w, 1)
            times.append(time.perf_counter() - start)
            del res
    least = (result_tiles + 1) * tile
    print(json.dumps({"ms": statistics.median(times) * 1e3, "first ms": first * 1e3,
                      "growth": growth, "least": least}))


def split_child(name, reps):
    """The product sum against the product then the sum, in this fresh process:
    prints the median of each (milliseconds) and of their per-pair ratios as JSON."""
    import numpy as np

    import _pyquorvanelite_cppwrappers as qv

    slots, xdims, wdims, dim = SPLIT_CASES[name]
    he = qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(slots, 2))
    tt = qv.TTEncoder(he)
    rng = np.random.default_rng(11)
    xsizes = [d[0] for d in xdims]
    wsizes = [d[0] for d in wdims]
    a = rng.uniform(0, 1, xsizes)
    b = rng.uniform(-1, 1, wsizes)
    x = tt.encode_encrypt(shape_of(qv, *(qv.TTDim(*d) for d in xdims)), a)
    w = tt.encode(shape_of(qv, *(qv.TTDim(*d) for d in wdims)), b)
    fused = lambda: x.get_multiply_plain_and_sum(w, dim)  # noqa: E731
    separate = lambda: x.get_multiply_plain(w).get_sum_over_dim(dim)  # noqa: E731
    expected = np.sum(a * b, axis=dim, keepdims=True)
    for call in (fused, separate):
        got = tt.decrypt_decode_double(call())
        error = float(np.max(np.abs(got - expected)))
        assert error < 1e-3, "%s: the result is off by %g" % (name, error)
    times = {fused: [], separate: []}
    for r in range(reps):
        for call in ((fused, separate) if r % 2 == 0 else (separate, fused)):
            start = time.perf_counter()
            res = call()
            times[call].append(time.perf_counter() - start)
            del res
    ratios = [f / p for f, p in zip(times[fused], times[separate])]
    print(json.dumps({"fused ms": statistics.median(times[fused]) * 1e3,
                      "separate ms": statistics.median(times[separate]) * 1e3,
                      "ratio": statistics.median(ratios)}))


def per_call_seconds(call, count):
    start = time.perf_counter()
    for _ in range(count):
        call()
    return (time.perf_counter() - start) / count


def argument_checks(reps):
    """Microseconds per call of the calls that check integer arguments."""
    import numpy as np

    import _pyquorvanelite_cppwrappers as qv

    he = qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(16, 2))
    tt = qv.TTEncoder(he)
    ints = [1] * 2000
    matrix = tt.encode_encrypt(qv.TTShape([4, 4]), np.ones((8, 8)))
    as_list = [1, 1]
    as_int64 = np.array([1, 1], dtype=np.int64)
    many = qv.CTileTensor(he)
    tt.encrypt(many, tt.encode(qv.TTShape([16]), np.zeros(16 * 10000)))
    assert many.get_num_used_tiles() == 10000
    device = qv.DeviceType.DEVICE_CPU
    calls = {
        "TTShape of 2000 ints": (lambda: qv.TTShape(ints), 200),
        "get_tile_at(list)": (lambda: matrix.get_tile_at(as_list), 20000),
        "get_tile_at(int64 array)": (lambda: matrix.get_tile_at(as_int64), 20000),
        "to_device, 10000 tiles": (lambda: many.to_device(device), 200),
    }
    res = {}
    for name, (call, count) in calls.items():
        per_call_seconds(call, count // 10)
        res[name] = (statistics.median(per_call_seconds(call, count) for _ in range(reps))
                     * 1e6, "us")
    return res


def measure(reps):
    """The figures of this build: name -> (value, unit)."""
    res = {}
    for name, (backend, _, _, _, _) in CASES.items():
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--case-child", name,
                                str(reps if backend == "seal" else 5 * reps)],
                               check=True, capture_output=True, text=True)
        figures = json.loads(child.stdout)
        res[name + " time"] = (figures["ms"], "ms")
        res[name + " first call"] = (figures["first ms"], "ms")
        res[name + " peak growth"] = (figures["growth"] / MIB, "MiB")
        res[name + " least"] = (figures["least"] / MIB, "MiB")
        res[name + " growth/least"] = (figures["growth"] / figures["least"], "x")
    for name in SPLIT_CASES:
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--split-child", name,
                                str(5 * reps)], check=True, capture_output=True, text=True)
        figures = json.loads(child.stdout)
        res[name + " product sum"] = (figures["fused ms"], "ms")
        res[name + " product, then sum"] = (figures["separate ms"], "ms")
        res[name + " ratio"] = (figures["ratio"], "x")
    res.update(argument_checks(reps))
    return res


def check(res):
    """The cases whose peak growth exceeds the least memory, a quarter more, plus the slack."""
    failed = []
    for name in CASES:
        growth = res[name + " peak growth"][0] * MIB
        least = res[name + " least"][0] * MIB
        if growth > 1.25 * least + SLACK:
            failed.append("%s: peak growth %.2f MiB, more than 1.25 x %.2f MiB plus %d MiB"
                          % (name, growth / MIB, least / MIB, SLACK // MIB))
    return failed


if __name__ == "__main__":
    if sys.argv[1:2] == ["--case-child"]:
        case_child(sys.argv[2], int(sys.argv[3]))
        sys.exit()
    if sys.argv[1:2] == ["--split-child"]:
        split_child(sys.argv[2], int(sys.argv[3]))
        sys.exit()
    figures = build_compare.main(os.path.abspath(__file__), __doc__.split("\n\n")[0], measure,
                                 rounds=5, reps=3, control=True)
    if figures is not None and "--json" not in sys.argv:
        failures = check(figures)
        for failure in failures:
            print("memory check failed: " + failure)
        sys.exit(1 if failures else 0)
