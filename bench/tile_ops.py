"""Times tile operations on their success paths, in place on fresh copies of
their operands (the copies are made outside the timing): on the mockup at 16
and 4,096 slots and on SEAL at 8,192 slots (depth 4, 40 fractional and 10
integer bits, 128-bit security). Additions and products at one chain index,
with this tile lowered to the operand's and with a lowered copy of the
operand; plaintext operations, square, scalar products, the real part, rescale,
set_chain_index, and the comparison of FunctionEvaluator (mockup). The in-place
evaluations of FunctionEvaluator on one tile (inverse, compareInPlace) at the
top of a depth-12 mockup, where they work in place, and where they work on a
copy: on a debug context that compares its halves (16 slots) and on SEAL
(compareInPlace).

One build:

    PYTHONPATH=<build dir> python3 bench/tile_ops.py

Two builds compared in one session, with a same-build control:

    python3 bench/tile_ops.py --compare <python A> <python B> [--rounds 5]

A, B and B again (B') run in turn, the order turning each round, each run a
fresh process; the table gives, per operation, the median over the rounds of
each build's medians, the median of the per-round ratios A/B, and B'/B (how far
two runs of one build differ). Figures are medians in microseconds (mockup) or
milliseconds (SEAL).
"""

import os
import statistics
import time

import build_compare


def median_seconds(call, prepare, reps):
    call(*prepare())
    times = []
    for _ in range(reps):
        args = prepare()
        start = time.perf_counter()
        call(*args)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def cases(qv, he):
    """Operation name -> (call, prepare) on tiles of the context."""
    enc = qv.Encoder(he)
    top = he.get_top_chain_index()
    n = he.slot_count()
    values = [complex(0.5 * (i % 7) - 1, 0.25 * (i % 3)) for i in range(n)]
    reals = [0.25 * (i % 5) - 0.5 for i in range(n)]
    tiles = {k: enc.encode_encrypt(values, k) for k in range(top + 1)}
    others = {k: enc.encode_encrypt(reals, k) for k in range(top + 1)}
    plains = {k: enc.encode(reals, k) for k in range(top + 1)}

    def fresh(x, y=None):
        return lambda: (qv.CTile(x),) if y is None else (qv.CTile(x), y)

    high, low = top, top - 2
    res = {
        "add": (lambda x, y: x.add(y), fresh(tiles[high], others[high])),
        "add lowering this": (lambda x, y: x.add(y), fresh(tiles[high], others[low])),
        "add lowering the operand": (lambda x, y: x.add(y), fresh(tiles[low], others[high])),
        "sub_raw lowering this": (lambda x, y: x.sub_raw(y), fresh(tiles[high], others[low])),
        "multiply": (lambda x, y: x.multiply(y), fresh(tiles[high], others[high])),
        "multiply lowering this": (lambda x, y: x.multiply(y), fresh(tiles[high], others[low])),
        "multiply_raw lowering this": (lambda x, y: x.multiply_raw(y),
                                       fresh(tiles[high], others[low])),
        "add_plain": (lambda x, p: x.add_plain(p), fresh(tiles[high], plains[high])),
        "multiply_plain": (lambda x, p: x.multiply_plain(p), fresh(tiles[high], plains[high])),
        "square": (lambda x: x.square(), fresh(tiles[high])),
        "multiply_scalar(double)": (lambda x: x.multiply_scalar(0.5), fresh(tiles[high])),
        "nullify_imaginary_part": (lambda x: x.nullify_imaginary_part(), fresh(tiles[high])),
        "rescale": (lambda x: x.rescale(), fresh(tiles[high])),
        "set_chain_index": (lambda x: x.set_chain_index(low), fresh(tiles[high])),
    }
    return res


def evaluator_cases(qv, he):
    """The in-place evaluations of FunctionEvaluator on a tile at the top chain
    index: name -> (call, prepare)."""
    fe = qv.FunctionEvaluator(he)
    enc = qv.Encoder(he)
    n = he.slot_count()
    top = he.get_top_chain_index()
    x = enc.encode_encrypt([0.5 + 0.25 * (i % 3) for i in range(n)], top)
    y = enc.encode_encrypt([0.75 - 0.25 * (i % 5) for i in range(n)], top)
    fresh = lambda: (qv.CTile(x),)
    return {
        "inverse(0.5, 1.5, 1)": (lambda a: fe.inverse(a, 0.5, 1.5, 1), fresh),
        "inverse(0.5, 1.5, 3)": (lambda a: fe.inverse(a, 0.5, 1.5, 3), fresh),
        "compareInPlace(1, 0, 4)": (lambda a: fe.compareInPlace(a, y, 1, 0, 4.0), fresh),
        "compareInPlace(1, 1, 4)": (lambda a: fe.compareInPlace(a, y, 1, 1, 4.0), fresh),
    }


def measure(reps):
    """Medians of one build: operation name -> (value, unit)."""
    import _pyquorvanelite_cppwrappers as qv

    res = {}
    for slots in (16, 4096):
        he = qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(slots, 4))
        for name, (call, prepare) in cases(qv, he).items():
            res["mockup %d %s" % (slots, name)] = (
                median_seconds(call, prepare, reps * 50) * 1e6, "us")
        fe = qv.FunctionEvaluator(he)
        x, y = (qv.Encoder(he).encode_encrypt([0.5] * slots, 4) for _ in range(2))
        res["mockup %d compareInPlace" % slots] = (median_seconds(
            lambda a, b: fe.compareInPlace(a, b, 1, 0, 4.0), lambda: (qv.CTile(x), y),
            reps * 10) * 1e6, "us")
        deep = qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(slots, 12))
        for name, (call, prepare) in evaluator_cases(qv, deep).items():
            res["mockup %d depth 12 %s" % (slots, name)] = (
                median_seconds(call, prepare, reps * 10) * 1e6, "us")
    pair = [qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(16, 12))
            for _ in range(2)]
    comparing = qv.DebugContext(pair[0], pair[1], 1e-6)
    for name, (call, prepare) in evaluator_cases(qv, comparing).items():
        res["debug 16 comparing %s" % name] = (
            median_seconds(call, prepare, reps * 10) * 1e6, "us")
    seal = qv.SealCkksContext()
    seal.init(qv.HeConfigRequirement(8192, 4, 40, 10, 128))
    for name, (call, prepare) in cases(qv, seal).items():
        res["SEAL " + name] = (median_seconds(call, prepare, reps) * 1e3, "ms")
    call, prepare = evaluator_cases(qv, seal)["compareInPlace(1, 0, 4)"]
    res["SEAL compareInPlace(1, 0, 4)"] = (median_seconds(call, prepare, reps) * 1e3, "ms")
    return res


if __name__ == "__main__":
    build_compare.main(os.path.abspath(__file__), __doc__.split("\n\n")[0], measure, rounds=5,
                       reps=21, control=True)
