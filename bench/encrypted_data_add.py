"""Times EncryptedData.add_encrypted_data from a data set kept in a storage: 1,000
small batches (one item of one mockup tile of 16 slots each) read from a file
storage or a Python storage, added to a data set in memory, attached to a file
storage or attached to a Python storage; and 600 batches of about 131 KB (one
item of one mockup tile of 8192 slots each) from a file storage into a file
storage, with the growth of the process's peak resident memory during the call.

One build:

    PYTHONPATH=<build dir> python3 bench/encrypted_data_add.py

Two builds compared in one session, for example the module installed in two
virtual environments (each interpreter imports its own module):

    python3 bench/encrypted_data_add.py --compare <python A> <python B> [--rounds 7]

The two run in turn, A B A B ..., each run a fresh process that prints its
medians; the table gives, per case, the median over the rounds of each build's
medians and the median of the per-round ratios A/B. Figures are milliseconds.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import build_compare

BATCHES = 1000
SLOTS = 16
LARGE_BATCHES = 600
LARGE_SLOTS = 8192
MIB = 1 << 20


def saved_data_set(qv, he, slots, batches):
    """A data set in memory of the batches, each one item of one tile of the
    slots, built through its saved form."""
    import numpy as np

    tt = qv.TTEncoder(he)
    item = tt.encode_encrypt(qv.TTShape([slots]), np.linspace(-1, 1, slots)).save_to_buffer()
    header = qv.EncryptedBatch(he).save_to_buffer()[:-8]
    batch = header + (1).to_bytes(8, "little") + item
    data_header = qv.EncryptedData(he).save_to_buffer()[:-16]
    count = batches.to_bytes(8, "little")
    return qv.load_encrypted_data(he, data_header + count + count + batch * batches)


def large_child(context, source, target):
    """One add of the large case in this fresh process: prints its seconds and
    peak growth."""
    import _pyquorvanelite_cppwrappers as qv

    he = qv.load_he_context_from_file(context)
    src = qv.EncryptedData(he)
    src.attach_input_storage(qv.FileStorage(source, False))
    dst = qv.EncryptedData(he)
    dst.attach_output_storage(qv.FileStorage(target, True))
    _, elapsed, growth = build_compare.peak_growth(lambda: dst.add_encrypted_data(src))
    assert dst.get_num_batches() == LARGE_BATCHES
    print(json.dumps([elapsed, growth]))


def measure_large(qv, work, reps):
    """The large case, file storage to file storage: each add in a fresh
    process, whose memory held nothing large before."""
    he = qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(LARGE_SLOTS, 1))
    context, source = os.path.join(work, "context"), os.path.join(work, "large")
    he.save_to_file(context)
    out = qv.EncryptedData(he)
    out.attach_output_storage(qv.FileStorage(source, True))
    out.add_encrypted_data(saved_data_set(qv, he, LARGE_SLOTS, LARGE_BATCHES))
    out.flush_to_storage()
    times, growths = [], []
    for rep in range(reps + 1):
        target = os.path.join(work, "large-target")
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--large-child",
                                context, source, target], check=True, capture_output=True, text=True)
        elapsed, growth = json.loads(child.stdout)
        if rep > 0:
            times.append(elapsed)
            growths.append(growth)
        shutil.rmtree(target, ignore_errors=True)
    name = "600 x 131 KB file -> file"
    return {name: (statistics.median(times) * 1e3, "ms"),
            name + ", peak": (statistics.median(growths) / MIB, "MiB")}


def measure(reps):
    """Medians of one build: case name -> (value, unit)."""
    import _pyquorvanelite_cppwrappers as qv
    # The tests' Python storage handler, keeping the buffers in a dict.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "python"))
    from helpers import DictHandler

    he = qv.HeContext.create("Mockup_Mockup", qv.HeConfigRequirement.insecure(SLOTS, 4))
    memory = saved_data_set(qv, he, SLOTS, BATCHES)

    work = tempfile.mkdtemp(prefix="qv-bench-")
    try:
        out = qv.EncryptedData(he)
        out.attach_output_storage(qv.FileStorage(os.path.join(work, "source"), True))
        out.add_encrypted_data(memory)
        out.flush_to_storage()
        handler = DictHandler()
        out = qv.EncryptedData(he)
        out.attach_output_storage(qv.PythonBackedStorage(handler))
        out.add_encrypted_data(memory)
        out.flush_to_storage()

        def source(kind):
            data = qv.EncryptedData(he)
            storage = (qv.FileStorage(os.path.join(work, "source"), False) if kind == "file"
                       else qv.PythonBackedStorage(handler))
            data.attach_input_storage(storage)
            return data

        def target(kind, rep):
            data = qv.EncryptedData(he)
            if kind == "file":
                data.attach_output_storage(
                    qv.FileStorage(os.path.join(work, "target-%d" % rep), True))
            elif kind == "python":
                data.attach_output_storage(qv.PythonBackedStorage(DictHandler()))
            return data

        res = {}
        for source_kind in ("file", "python"):
            for target_kind in ("memory", "file", "python"):
                times = []
                for rep in range(reps + 1):
                    src = source(source_kind)
                    dst = target(target_kind, rep)
                    start = time.perf_counter()
                    dst.add_encrypted_data(src)
                    elapsed = time.perf_counter() - start
                    assert dst.get_num_batches() == BATCHES
                    if rep > 0:
                        times.append(elapsed)
                    shutil.rmtree(os.path.join(work, "target-%d" % rep), ignore_errors=True)
                res["%s storage -> %s" % (source_kind, target_kind)] = (
                    statistics.median(times) * 1e3, "ms")
        res.update(measure_large(qv, work, reps))
        return res
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--large-child"]:
        large_child(*sys.argv[2:5])
        sys.exit()
    build_compare.main(os.path.abspath(__file__), __doc__.split("\n\n")[0], measure, reps=9)
