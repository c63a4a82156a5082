"""Running out of the address space the process may use raises MemoryError,
and the process goes on.

A SEAL context too large: the context stays uninitialised and usable, SEAL's
memory pool keeps working and the process exits normally. Each case runs in a
child interpreter that caps its own address space (RLIMIT_AS) at what it
already uses plus a margin, then builds the generic packing context of SEAL
(16384 slots with bootstrapping keys, about 7 GB).

A batch too large for a Python storage to receive: the data set is unchanged.

Saves of SEAL objects (tile tensors, data sets, contexts with keys, secret
keys; to bytes and into a Python storage) under an address space that cannot
hold them: MemoryError, never a stream error, and nothing a caller can read
changes."""

import os
import subprocess
import sys
import textwrap

import pytest

# The children's common start: limit_address_space(margin) caps the address
# space at what the process uses plus the margin in bytes.
PRELUDE = textwrap.dedent("""
    import resource
    import sys

    import numpy as np

    import _pyquorvanelite_cppwrappers as qv

    def vm_size():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmSize in /proc/self/status")

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)

    def limit_address_space(margin):
        limit = vm_size() + margin
        if hard != resource.RLIM_INFINITY and limit > hard:
            sys.exit("the hard RLIMIT_AS is below the limit of the test")
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    """)

CHILD = PRELUDE + textwrap.dedent("""
    limit_address_space(int(sys.argv[1]))
    he = qv.SealCkksContext()
    try:
        he.init_for_generic_packing()
        print("initialised")
    except MemoryError as e:
        print("MemoryError:", e)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(he.to_string(), end="")
    req = qv.HeConfigRequirement.insecure(1024, 2, 30, 10)
    he.init(req)
    values = np.linspace(-1, 1, 1024)
    enc = qv.Encoder(he)
    ctile = enc.encode_encrypt(values)
    ctile.multiply(ctile)
    ctile.rotate(1)
    print("max error:", np.max(np.abs(enc.decrypt_decode_double(ctile)
                                      - np.roll(values * values, -1))))
    """)

MIB = 1 << 20


# Margins in MiB: the limit strikes at a different point of SEAL's key generation.
@pytest.mark.parametrize("margin", [256, 1024, 3072])
def test_context_too_large_for_the_address_space_raises_memory_error(margin):
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, str(margin * MIB)],
                               env=dict(os.environ), capture_output=True, text=True,
                               timeout=120)
    except subprocess.TimeoutExpired:
        # As a memory pool left locked does: it spins for ever.
        pytest.fail("the child did not finish in 120 s")
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[:2] == ["MemoryError: std::bad_alloc", "uninitialized SEAL CKKS context"], \
        child.stdout
    assert len(lines) == 3 and lines[2].startswith("max error: ")
    assert float(lines[2].split()[2]) < 1e-3


STORAGE_CHILD = PRELUDE + textwrap.dedent("""
    from helpers import DictHandler, mockup, saved_batch, saved_data

    he = mockup(1 << 16, 1)
    item = qv.TTEncoder(he).encode_encrypt(qv.TTShape([1 << 16]),
                                           np.linspace(-1, 1, 1 << 16)).save_to_buffer()
    # Just below 32 MiB saved: the written buffer ends close to the capacity
    # it grew to, so that either step can be the one that fails.
    source = qv.load_encrypted_data(he, saved_data(he, [saved_batch(he, [item] * 31)]))
    for margin in sys.argv[1:]:
        handler = DictHandler()
        data = qv.EncryptedData(he)
        data.attach_output_storage(qv.PythonBackedStorage(handler))
        limit_address_space(int(margin) * (1 << 20))
        try:
            data.add_encrypted_data(source)
            outcome = "added"
        except Exception as e:
            outcome = type(e).__name__ + ": " + str(e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(margin, outcome, data.get_num_batches(), sorted(handler.buffers), sep="|")
    """)


# Margins in MiB around the 32 MiB that the children below write.
BUFFER_MARGINS = [4, 24, 40, 48, 52, 56, 60, 64, 80, 400]


def run_under_margins(child_code, margins=BUFFER_MARGINS, first_args=()):
    """Runs child_code with first_args, then the margins, as its arguments;
    returns its output lines split at "|", one per margin, each starting with
    the margin."""
    # Large blocks come from and go back to the system at once, so that the
    # address space in use is the memory in use before each limit is set.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")
    child = subprocess.run([sys.executable, "-c", child_code] + list(first_args) +
                           [str(m) for m in margins],
                           env=env, cwd=os.path.dirname(os.path.abspath(__file__)),
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    outcomes = [line.split("|") for line in child.stdout.splitlines()]
    assert [o[0] for o in outcomes] == [str(m) for m in margins], child.stdout
    return outcomes


def test_a_buffer_too_large_for_a_python_storage_raises_memory_error():
    """The written buffer grows in a stream, then is copied into a bytes object;
    running out of memory at either step raises MemoryError and adds nothing."""
    outcomes = run_under_margins(STORAGE_CHILD)
    for margin, outcome, count, buffers in outcomes:
        if outcome == "added":
            assert (count, buffers) == ("1", "['batch-0', 'header']"), margin
        else:
            assert outcome.startswith("MemoryError"), (margin, outcome)
            assert (count, buffers) == ("0", "['header']"), margin
    assert outcomes[0][1].startswith("MemoryError") and outcomes[-1][1] == "added", outcomes


SAVE_CHILD = PRELUDE + textwrap.dedent("""
    from helpers import mockup, saved_batch, saved_data

    he = mockup(1 << 16, 1)
    item = qv.TTEncoder(he).encode_encrypt(qv.TTShape([1 << 16]),
                                           np.linspace(-1, 1, 1 << 16)).save_to_buffer()
    data = qv.load_encrypted_data(he, saved_data(he, [saved_batch(he, [item] * 31)]))
    expected = data.save_to_buffer()
    for margin in sys.argv[1:]:
        limit_address_space(int(margin) * (1 << 20))
        try:
            outcome = "saved" if data.save_to_buffer() == expected else "differs"
        except Exception as e:
            outcome = type(e).__name__ + ": " + str(e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(margin, outcome, sep="|")
    """)


def test_a_save_to_buffer_too_large_for_memory_raises_memory_error():
    """The saved object grows in a stream, then goes into a bytes object;
    running out of memory at either step raises MemoryError, never a shorter
    buffer or another error."""
    outcomes = run_under_margins(SAVE_CHILD)
    for margin, outcome in outcomes:
        assert outcome == "saved" or outcome.startswith("MemoryError"), (margin, outcome)
    assert outcomes[0][1].startswith("MemoryError") and outcomes[-1][1] == "saved", outcomes


SEAL_SAVE_CHILD = PRELUDE + textwrap.dedent("""
    from helpers import DictHandler, saved_batch, saved_data

    he = qv.SealCkksContext()
    he.init(qv.HeConfigRequirement.insecure(1024, 2, 30, 10))
    tt = qv.TTEncoder(he)
    values = np.linspace(-1, 1, 1024 * 64)
    # 64 tiles: 6.3 MB saved, also as the one batch of a data set.
    tensor = tt.encode_encrypt(qv.TTShape([1024]), values)
    # Compressed tiles: 1.5 MB saved.
    plain = tt.encode(qv.TTShape([1024]), values)
    data = qv.load_encrypted_data(
        he, saved_data(he, [saved_batch(he, [tensor.save_to_buffer()])]))

    # Each case makes its targets afresh and gives (save, state, written): save
    # runs under the limit; state is what a caller can read afterwards (the
    # object's saved form, a data set's count, a storage's buffers), written
    # what the save produced.
    def returning(save, state):
        result = []
        return (lambda: result.append(save())), state, lambda: result

    def into_storage(save):
        handler = DictHandler()
        storage = qv.PythonBackedStorage(handler)
        target = qv.EncryptedData(he)
        target.attach_output_storage(storage)
        state = lambda: (target.get_num_batches(), sorted(handler.buffers.items()))
        return (lambda: save(storage, target)), state, state

    CASES = {
        "EncryptedData.save_to_buffer": lambda: returning(
            data.save_to_buffer, lambda: (data.get_num_batches(), data.save_to_buffer())),
        "CTileTensor.save_to_buffer": lambda: returning(tensor.save_to_buffer,
                                                        tensor.save_to_buffer),
        "PTileTensor.save_to_buffer": lambda: returning(plain.save_to_buffer,
                                                        plain.save_to_buffer),
        "HeContext.save_to_buffer": lambda: returning(he.save_to_buffer, he.save_to_buffer),
        "HeContext.save_secret_key": lambda: returning(he.save_secret_key, he.save_secret_key),
        "Storage.save into a PythonBackedStorage": lambda: into_storage(
            lambda storage, target: storage.save(tensor, "t")),
        "add_encrypted_data into a PythonBackedStorage": lambda: into_storage(
            lambda storage, target: target.add_encrypted_data(data)),
    }
    make = CASES[sys.argv[1]]
    save, state, written = make()
    unchanged = state()
    save()
    complete = written()
    for margin in sys.argv[2:]:
        save, state, written = make()
        limit_address_space(int(margin))
        try:
            save()
            outcome = "saved"
        except Exception as e:
            outcome = type(e).__name__ + ": " + str(e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(margin, outcome, "unchanged" if state() == unchanged else "changed",
              "complete" if written() == complete else "incomplete", sep="|")
    """)

# Fine steps where a compressed save (of small buffers) fails, coarser ones up
# to where every save of the child succeeds.
SEAL_SAVE_MARGINS = [k << 10 for k in range(128, 2048, 128)] + \
    [m << 20 for m in range(2, 49, 2)]


@pytest.mark.parametrize("case", [
    "EncryptedData.save_to_buffer", "CTileTensor.save_to_buffer", "PTileTensor.save_to_buffer",
    "HeContext.save_to_buffer", "HeContext.save_secret_key",
    "Storage.save into a PythonBackedStorage", "add_encrypted_data into a PythonBackedStorage"])
def test_a_seal_save_out_of_memory_raises_memory_error_and_changes_nothing(case):
    """SEAL's serialization turned the failed write into a stream error; now
    every margin gives MemoryError with nothing changed, or a whole save."""
    outcomes = run_under_margins(SEAL_SAVE_CHILD, SEAL_SAVE_MARGINS, [case])
    for margin, outcome, state, written in outcomes:
        if outcome == "saved":
            assert written == "complete", margin
        else:
            assert outcome.startswith("MemoryError"), (margin, outcome)
            assert state == "unchanged", margin
    assert outcomes[0][1].startswith("MemoryError") and outcomes[-1][1] == "saved", outcomes
