"""The command line shared by the benchmarks that compare two builds of the
module in one session: run alone, a benchmark prints its own medians; with
--compare it runs itself under two interpreters in turn, A B A B ..., each run
a fresh process that prints its medians as JSON, and prints per case the
median over the rounds of each build's medians and the median of the
per-round ratios A/B. With a same-build control, B also runs a second time in
each round (B'), the order of the three turning from round to round, and the
median of the per-round ratios B'/B shows how far two runs of one build differ."""

import argparse
import ctypes
import gc
import json
import statistics
import subprocess
import sys
import time


def status_bytes(field):
    """A memory figure of /proc/self/status, in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no %s in /proc/self/status" % field)


def peak_growth(call):
    """Runs call; returns its result, its seconds and how far the peak resident
    memory (VmHWM) rose above the resident memory before it."""
    gc.collect()
    # Memory freed earlier goes back to the system first, so that a call
    # cannot grow into it unseen.
    ctypes.CDLL(None).malloc_trim(0)
    # Writing 5 resets the peak to the memory resident now.
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status_bytes("VmRSS")
    start = time.perf_counter()
    res = call()
    elapsed = time.perf_counter() - start
    return res, elapsed, status_bytes("VmHWM") - before


def compare(script, python_a, python_b, rounds, reps, control=False):
    labels = [("A", python_a), ("B", python_b)] + ([("B'", python_b)] if control else [])
    runs = {label: [] for label, _ in labels}
    for r in range(rounds):
        order = labels[r % len(labels):] + labels[:r % len(labels)] if control else labels
        for label, python in order:
            out = subprocess.run([python, script, "--json", "--reps", str(reps)],
                                 check=True, capture_output=True, text=True)
            runs[label].append(json.loads(out.stdout))
        print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)
    header = "%-44s %12s %12s" % ("case", "A median", "B median")
    if control:
        header += " %12s" % "B' median"
    print(header + " %8s" % "A/B" + (" %8s" % "B'/B" if control else ""))
    for name in runs["A"][0]:
        unit = runs["A"][0][name][1]
        values = {label: [run[name][0] for run in runs[label]] for label in runs}
        line = "%-44s %9.3f %-2s %9.3f %-2s" % (name, statistics.median(values["A"]), unit,
                                                statistics.median(values["B"]), unit)
        if control:
            line += " %9.3f %-2s" % (statistics.median(values["B'"]), unit)
        line += " %8.3f" % ratio(values["A"], values["B"])
        if control:
            line += " %8.3f" % ratio(values["B'"], values["B"])
        print(line)


def ratio(a, b):
    """The median of the per-round ratios a/b (rounds where b is 0 left out)."""
    ratios = [x / y for x, y in zip(a, b) if y != 0]
    return statistics.median(ratios) if ratios else float("nan")


def main(script, description, measure, rounds=7, reps=21, control=False):
    """measure(reps) gives the medians of one build: case name -> (value, unit).
    With control, --compare adds the same-build control B'."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--compare", nargs=2, metavar=("PYTHON_A", "PYTHON_B"))
    parser.add_argument("--rounds", type=int, default=rounds)
    parser.add_argument("--reps", type=int, default=reps)
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.compare:
        compare(script, args.compare[0], args.compare[1], args.rounds, args.reps, control)
        return None
    res = measure(args.reps)
    if args.json:
        print(json.dumps(res))
        return res
    for name, (value, unit) in res.items():
        print("%-44s %9.3f %s" % (name, value, unit))
    return res
