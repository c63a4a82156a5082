import os
import re
import struct
import threading

import numpy as np
import pytest

import _pyquorvanelite_cppwrappers as qv
from helpers import (DictHandler, context_id, header, mockup, saved_batch, saved_data,
                     with_empty_tile)

SLOTS = 8
VALUES = np.array([0.5, -1.25, 3.0, 0.0, 2.0, -7.5, 1.0, 4.25])


@pytest.fixture
def he():
    return mockup(SLOTS, 4)


class RecordingHandler:
    """Keeps buffers in a dictionary and records every call."""

    def __init__(self):
        self.buffers = {}
        self.calls = []

    def get_buffer_for_read(self, name):
        self.calls.append(("read", name))
        return self.buffers[name]

    def on_buffer_write_open(self, name):
        self.calls.append(("open", name))

    def on_buffer_write_close(self, name, data):
        self.calls.append(("close", name, data))
        self.buffers[name] = data


# ---- Classes ----

def test_class_tree():
    assert issubclass(qv.FileStorage, qv.Storage)
    assert issubclass(qv.PythonBackedStorage, qv.Storage)
    with pytest.raises(TypeError, match="No constructor defined"):
        qv.Storage()


# ---- The Python-backed storage ----

def test_save_and_load_call_the_handler(he, enc):
    handler = RecordingHandler()
    storage = qv.PythonBackedStorage(handler)
    c = enc.encode_encrypt(VALUES, 3)
    p = enc.encode(VALUES[::-1].tolist(), 2)
    assert storage.save(c, "tile") is None
    storage.save(p, "plain")
    assert handler.calls == [("open", "tile"), ("close", "tile", c.save_to_buffer()),
                             ("open", "plain"), ("close", "plain", p.save_to_buffer())]
    assert all(type(call[2]) is bytes for call in handler.calls if call[0] == "close")

    handler.calls.clear()
    loaded = storage.load(he, "tile")
    loaded_p = storage.load(he, "plain")
    assert handler.calls == [("read", "tile"), ("read", "plain")]
    assert type(loaded) is qv.CTile and type(loaded_p) is qv.PTile
    assert loaded.get_chain_index() == 3
    np.testing.assert_array_equal(enc.decrypt_decode_double(loaded), VALUES)
    np.testing.assert_array_equal(enc.decode_double(loaded_p), VALUES[::-1])
    assert loaded.save_to_buffer() == c.save_to_buffer()


def test_handler_may_return_a_bytes_subclass(he, enc):
    class Data(bytes):
        pass

    class Handler(RecordingHandler):
        def get_buffer_for_read(self, name):
            return Data(self.buffers[name])

    handler = Handler()
    storage = qv.PythonBackedStorage(handler)
    storage.save(enc.encode_encrypt(VALUES), "x")
    np.testing.assert_array_equal(enc.decrypt_decode_double(storage.load(he, "x")), VALUES)


@pytest.mark.parametrize("result,type_name", [
    ("text", "str"), (bytearray(b"abc"), "bytearray"), (None, "NoneType"), (memoryview(b"a"),
                                                                           "memoryview")])
def test_read_must_return_bytes(he, result, type_name):
    class Handler(RecordingHandler):
        def get_buffer_for_read(self, name):
            return result

    storage = qv.PythonBackedStorage(Handler())
    with pytest.raises(TypeError) as e:
        storage.load(he, "x")
    assert str(e.value) == f"Object of type '{type_name}' is not an instance of 'bytes'"


def test_missing_handler_methods():
    class TwoMethods:
        def get_buffer_for_read(self, name):
            return b""

        def on_buffer_write_open(self, name):
            pass

    with pytest.raises(AttributeError, match="on_buffer_write_close"):
        qv.PythonBackedStorage(TwoMethods())
    with pytest.raises(AttributeError, match="get_buffer_for_read"):
        qv.PythonBackedStorage(None)


@pytest.mark.parametrize("bad_method", ["get_buffer_for_read", "on_buffer_write_open",
                                        "on_buffer_write_close"])
@pytest.mark.parametrize("value", [None, 3, "text"])
def test_handler_attributes_must_be_callable(bad_method, value):
    handler = RecordingHandler()
    setattr(handler, bad_method, value)
    with pytest.raises(ValueError) as e:
        qv.PythonBackedStorage(handler)
    assert str(e.value) == "Handler object doesn't have method " + bad_method


def test_first_bad_method_is_reported():
    class Handler:
        get_buffer_for_read = None
        on_buffer_write_open = None

    with pytest.raises(ValueError) as e:
        qv.PythonBackedStorage(Handler())
    assert str(e.value) == "Handler object doesn't have method get_buffer_for_read"


def test_handler_errors_reach_the_caller(he, enc):
    class Refusing(RecordingHandler):
        def __init__(self, failing):
            super().__init__()
            self.failing = failing

        def get_buffer_for_read(self, name):
            if self.failing == "read":
                raise KeyError(name)
            return super().get_buffer_for_read(name)

        def on_buffer_write_open(self, name):
            super().on_buffer_write_open(name)
            if self.failing == "open":
                raise PermissionError("no writing")

        def on_buffer_write_close(self, name, data):
            if self.failing == "close":
                raise OSError("disk full")
            super().on_buffer_write_close(name, data)

    c = enc.encode_encrypt(VALUES)
    handler = Refusing("read")
    with pytest.raises(KeyError):
        qv.PythonBackedStorage(handler).load(he, "missing")
    handler = Refusing("open")
    with pytest.raises(PermissionError, match="no writing"):
        qv.PythonBackedStorage(handler).save(c, "x")
    assert handler.calls == [("open", "x")] and handler.buffers == {}
    handler = Refusing("close")
    with pytest.raises(OSError, match="disk full"):
        qv.PythonBackedStorage(handler).save(c, "x")
    assert handler.buffers == {}


def test_storage_keeps_only_the_methods_of_the_handler(he, enc):
    import gc
    import weakref

    handler = RecordingHandler()
    storage = qv.PythonBackedStorage(handler)
    ref = weakref.ref(handler)
    del handler
    gc.collect()
    assert ref() is not None  # the bound methods hold it
    storage.save(enc.encode_encrypt(VALUES), "x")
    del storage
    gc.collect()
    assert ref() is None


def empty_seal_tile():
    """A tile whose save fails after the header is written."""
    req = qv.HeConfigRequirement.insecure(1024, 1, 30, 10)
    pf = req.public_functions
    pf.relinearize = False
    pf.rotate = qv.RotationSetType.NO_ROTATIONS
    pf.conjugate = qv.ConjugationSupport.FALSE
    req.public_functions = pf
    seal = qv.HeContext.create("SEAL_CKKS", req)
    return seal, qv.CTile(seal)


def test_failed_save_leaves_previous_contents_intact(enc):
    seal, empty = empty_seal_tile()
    handler = RecordingHandler()
    storage = qv.PythonBackedStorage(handler)
    good = enc.encode_encrypt(VALUES)
    storage.save(good, "x")
    handler.calls.clear()
    with pytest.raises(RuntimeError, match="empty ciphertext"):
        storage.save(empty, "x")
    # The handler saw the write open, but never received the partial data.
    assert handler.calls == [("open", "x")]
    assert handler.buffers["x"] == good.save_to_buffer()


# ---- The file storage ----

def test_file_storage_round_trip(he, enc, tmp_path):
    root = str(tmp_path / "store")
    storage = qv.FileStorage(root, True)
    c = enc.encode_encrypt(VALUES, 2)
    p = enc.encode(1.5)
    storage.save(c, "c")
    storage.save(p, "p")
    with open(os.path.join(root, "c"), "rb") as f:
        assert f.read() == c.save_to_buffer()
    loaded = qv.FileStorage(root).load(he, "c")
    assert type(loaded) is qv.CTile and loaded.get_chain_index() == 2
    np.testing.assert_array_equal(enc.decrypt_decode_double(loaded), VALUES)
    assert type(storage.load(he, "p")) is qv.PTile


def test_file_storage_refusals(he, enc, tmp_path):
    missing = str(tmp_path / "missing")
    with pytest.raises(ValueError) as e:
        qv.FileStorage(missing)
    assert str(e.value) == (f"Cannot open FileStorage with path {missing}: path doesn't exist. "
                            "Create it or turn on the 'create' flag.")
    with pytest.raises(ValueError) as e:
        qv.FileStorage(missing, 0)
    root = str(tmp_path / "store")
    storage = qv.FileStorage(root, True)
    c = enc.encode_encrypt(VALUES)
    storage.save(c, "c")
    with pytest.raises(ValueError, match="trying to write to file c but file already exists.$"):
        storage.save(c, "c")
    for name in ["a/b", "a\\b"]:
        with pytest.raises(ValueError, match="^Illegal buffer name: "):
            storage.save(c, name)
    with pytest.raises(RuntimeError, match="failed to open file nothing for reading.$"):
        storage.load(he, "nothing")


def test_file_storage_create_flag_cleans_a_storage(enc, tmp_path):
    root = str(tmp_path / "store")
    first = qv.FileStorage(root, True)
    first.save(enc.encode(1.0), "old")
    assert os.path.exists(os.path.join(root, "old"))
    qv.FileStorage(root, 2)  # any non-zero value means create
    assert not os.path.exists(os.path.join(root, "old"))
    qv.FileStorage(root, create=True)


def test_failed_file_save_leaves_no_file(enc, tmp_path):
    seal, empty = empty_seal_tile()
    root = str(tmp_path / "store")
    storage = qv.FileStorage(root, True)
    with pytest.raises(RuntimeError):
        storage.save(empty, "x")
    assert not os.path.exists(os.path.join(root, "x"))
    good = enc.encode_encrypt(VALUES)
    storage.save(good, "x")  # the name is still free
    with open(os.path.join(root, "x"), "rb") as f:
        assert f.read() == good.save_to_buffer()


# ---- Storage arguments ----

def test_storage_arguments(he, enc, tmp_path):
    storage = qv.PythonBackedStorage(RecordingHandler())
    c = enc.encode_encrypt(VALUES)
    with pytest.raises(TypeError):
        storage.save(None, "x")
    with pytest.raises(TypeError):
        storage.save(qv.HeConfigRequirement.insecure(8, 2), "x")
    with pytest.raises(TypeError):
        storage.load(None, "x")
    with pytest.raises(TypeError):
        qv.Storage.save(None, c, "x")
    # Tiles cannot be attached to any storage; None is no storage either.
    for s in [storage, qv.FileStorage(str(tmp_path / "s"), True)]:
        with pytest.raises(RuntimeError, match="^This object type doesn't support Storage$"):
            c.attach_output_storage(s)
        with pytest.raises(RuntimeError, match="^This object type doesn't support Storage$"):
            c.attach_input_storage(s)
    with pytest.raises((TypeError, ValueError, RuntimeError)):
        c.attach_output_storage(None)
    with pytest.raises((TypeError, ValueError, RuntimeError)):
        c.attach_input_storage(None)



# ---- Adding data sets kept in storages ----

class _Place:
    """Where a data set keeps its batches: in memory, in a file storage or in
    a Python storage."""

    def __init__(self, kind, path):
        self.kind, self.path, self.handler = kind, path, DictHandler()

    def storage(self, create):
        if self.kind == "file":
            return qv.FileStorage(str(self.path), create)
        return qv.PythonBackedStorage(self.handler)

    def buffers(self):
        if self.kind == "file":
            return {p.name: p.read_bytes() for p in self.path.iterdir() if p.is_file()}
        return dict(self.handler.buffers)

    def write(self, name, data):
        if self.kind == "file":
            (self.path / name).write_bytes(data)
        else:
            self.handler.buffers[name] = data


@pytest.mark.parametrize("target_kind", ["memory", "file", "python"])
@pytest.mark.parametrize("source_kind,fault", [
    ("memory", "empty tile"), ("file", "truncated"), ("file", "empty tile"),
    ("python", "truncated"), ("python", "empty tile")])
def test_adding_a_data_set_is_all_or_nothing(he, tmp_path, source_kind, fault, target_kind):
    """A faulty last batch of the source leaves the target's count, batches and
    buffers as they were, and the refusal names the batch; mended, the source
    is added whole."""
    te = qv.TTEncoder(he)
    shape = qv.TTShape([SLOTS])
    saved = [saved_batch(he, [te.encode_encrypt(shape, np.full(SLOTS, v)).save_to_buffer()])
             for v in (7.0, 1.0, 2.0, 3.0)]
    last = qv.EncryptedBatch(he)
    last.load_from_buffer(saved[3])
    faulty = saved[3][:-5] if fault == "truncated" else \
        saved_batch(he, [with_empty_tile(last.get_item(0), qv.CTile(he), 0)])

    source = qv.load_encrypted_data(he, saved_data(he, saved[1:]))
    src = _Place(source_kind, tmp_path / "source")
    if source_kind == "memory":
        emptied = source.get_batch(2).get_item(0).get_tile_by_flat_index(0)
        emptied.load_from_buffer(qv.CTile(he).save_to_buffer())
        expected = "Tile 0 of item 0 of batch 2 is empty: it holds no values"
    else:
        out = qv.EncryptedData(he)
        out.attach_output_storage(src.storage(True))
        out.add_encrypted_data(source)
        out.flush_to_storage()
        src.write("batch-2", faulty)
        source = qv.EncryptedData(he)
        source.attach_input_storage(src.storage(False))
        # The direct load's own refusal, with the batch named.
        with pytest.raises(RuntimeError) as direct:
            if source_kind == "file":
                qv.EncryptedBatch(he).load_from_file(str(src.path / "batch-2"))
            else:
                qv.EncryptedBatch(he).load_from_buffer(faulty)
        expected = "Cannot read batch 2 of the stored data set: " + str(direct.value)

    dst = _Place(target_kind, tmp_path / "target")
    target = qv.EncryptedData(he)
    if target_kind != "memory":
        target.attach_output_storage(dst.storage(True))
    target.add_encrypted_data(qv.load_encrypted_data(he, saved_data(he, saved[:1])))
    before = target.get_batch(0).save_to_buffer() if target_kind == "memory" else dst.buffers()

    with pytest.raises(RuntimeError) as info:
        target.add_encrypted_data(source)
    assert target.get_num_batches() == 1
    if target_kind == "memory":
        assert target.get_batch(0).save_to_buffer() == before
    else:
        after = dst.buffers()
        assert {name: after[name] for name in before} == before
        # Buffers written for the failed call lie past the count.
        assert all(re.fullmatch(r"batch-[1-9][0-9]*", name) for name in set(after) - set(before))
    assert type(info.value) is RuntimeError
    assert str(info.value) == expected

    # Mended, the source is added whole.
    if source_kind == "memory":
        emptied.load_from_buffer(last.get_item(0).get_tile_by_flat_index(0).save_to_buffer())
    else:
        src.write("batch-2", saved[3])
    target.add_encrypted_data(source)
    assert target.get_num_batches() == 4
    if target_kind != "memory":
        target.flush_to_storage()
        target = qv.EncryptedData(he)
        target.attach_input_storage(dst.storage(False))
    assert [te.decrypt_decode_double(target.get_batch(i).get_item(0))[0]
            for i in range(target.get_num_batches())] == [7.0, 1.0, 2.0, 3.0]


def test_adding_to_a_data_set_attached_for_input_is_refused(he, tmp_path):
    """Its batches are read from the storage: an added batch could never be
    read, so adding is refused before anything changes."""
    te = qv.TTEncoder(he)
    batches = [saved_batch(he, [te.encode_encrypt(qv.TTShape([SLOTS]),
                                                  np.full(SLOTS, v)).save_to_buffer()])
               for v in (1.0, 2.0)]
    out = qv.EncryptedData(he)
    out.attach_output_storage(qv.FileStorage(str(tmp_path / "store"), True))
    out.add_encrypted_data(qv.load_encrypted_data(he, saved_data(he, batches)))
    out.flush_to_storage()
    files = sorted(p.name for p in (tmp_path / "store").iterdir())
    data = qv.EncryptedData(he)
    data.attach_input_storage(qv.FileStorage(str(tmp_path / "store"), False))
    for other in [qv.load_encrypted_data(he, saved_data(he, batches[:1])),
                  qv.EncryptedData(he), data]:
        with pytest.raises(RuntimeError) as info:
            data.add_encrypted_data(other)
        assert str(info.value) == (
            "This data set is attached to an input storage: batches cannot be added to it. "
            "Add them to a data set that is not attached, or attached to an output storage.")
    assert data.get_num_batches() == 2
    assert te.decrypt_decode_double(data.get_batch(1).get_item(0))[0] == 2.0
    assert sorted(p.name for p in (tmp_path / "store").iterdir()) == files


# ---- Adding to a data set in an output storage: one pass, all or nothing ----

def first_values(he, data):
    te = qv.TTEncoder(he)
    return [te.decrypt_decode_double(data.get_batch(i).get_item(0))[0]
            for i in range(data.get_num_batches())]


def saved_batches(he, values):
    te = qv.TTEncoder(he)
    return [saved_batch(he, [te.encode_encrypt(qv.TTShape([SLOTS]), np.full(SLOTS, v))
                             .save_to_buffer()]) for v in values]


def data_set(he, values):
    return qv.load_encrypted_data(he, saved_data(he, saved_batches(he, values)))


def stored_data_set(he, values, storage):
    """The data set of the values written through storage(True) and flushed,
    then read through a data set attached to storage(False) for input."""
    out = qv.EncryptedData(he)
    out.attach_output_storage(storage(True))
    out.add_encrypted_data(data_set(he, values))
    out.flush_to_storage()
    source = qv.EncryptedData(he)
    source.attach_input_storage(storage(False))
    return source


def read_back(he, place):
    """The values of the data set flushed to the place, read through a data set
    attached to it for input."""
    data = qv.EncryptedData(he)
    data.attach_input_storage(place.storage(False))
    return first_values(he, data)


class SecondReadHandler(DictHandler):
    """Counts the reads of each buffer; a second read of a batch fails or gives
    other valid bytes."""

    def __init__(self, second, other):
        super().__init__()
        self.second, self.other, self.reads = second, other, {}

    def get_buffer_for_read(self, name):
        self.reads[name] = self.reads.get(name, 0) + 1
        if self.reads[name] > 1 and name.startswith("batch-"):
            if self.second == "fails":
                raise OSError("second read of " + name)
            return self.other
        return super().get_buffer_for_read(name)


@pytest.mark.parametrize("target_kind,second", [
    ("memory", "fails"), ("file", "changed"), ("python", "fails")])
def test_stored_batches_are_read_once_each(tmp_path, target_kind, second):
    """A source of more than 64 MiB: each stored batch is read once, so a second
    read that would fail or give other bytes cannot change the result."""
    big = mockup(1 << 16, 1)
    te = qv.TTEncoder(big)
    shape = qv.TTShape([1 << 16])
    item = te.encode_encrypt(shape, np.linspace(-1, 1, 1 << 16)).save_to_buffer()
    batch = saved_batch(big, [item] * 24)
    assert 3 * len(batch) > 64 << 20
    other = saved_batch(big, [te.encode_encrypt(shape, np.zeros(1 << 16)).save_to_buffer()])
    handler = SecondReadHandler(second, other)
    handler.buffers = {"header": header("EncryptedData", context_id(big)),
                       "metadata": struct.pack("<Q", 3)}
    for i in range(3):
        handler.buffers["batch-%d" % i] = batch
    source = qv.EncryptedData(big)
    source.attach_input_storage(qv.PythonBackedStorage(handler))

    dst = _Place(target_kind, tmp_path / "target")
    target = qv.EncryptedData(big)
    if target_kind != "memory":
        target.attach_output_storage(dst.storage(True))
    target.add_encrypted_data(source)
    assert target.get_num_batches() == 3
    assert handler.reads == {"header": 1, "metadata": 1, "batch-0": 1, "batch-1": 1,
                             "batch-2": 1}
    if target_kind == "memory":
        assert [target.get_batch(i).save_to_buffer() for i in range(3)] == [batch] * 3
    else:
        buffers = dst.buffers()
        assert [buffers["batch-%d" % i] for i in range(3)] == [batch] * 3


class FailingHandler(DictHandler):
    """Fails reading or writing one buffer while `failing` is set."""

    def __init__(self):
        super().__init__()
        self.failing = None

    def get_buffer_for_read(self, name):
        if name == self.failing:
            raise OSError("cannot read " + name)
        return super().get_buffer_for_read(name)

    def on_buffer_write_close(self, name, data):
        if name == self.failing:
            raise OSError("disk full")
        super().on_buffer_write_close(name, data)


@pytest.mark.parametrize("kind", ["file", "python"])
@pytest.mark.parametrize("fault", ["read", "write"])
def test_a_failed_add_to_an_output_storage_changes_nothing(he, tmp_path, kind, fault):
    """A read failing at the last batch of the source, or a write failing
    part-way, leaves the count and every batch as they were; the buffers
    written lie past the count, and later adds write over them."""
    src = _Place(kind, tmp_path / "source")
    src.handler = FailingHandler()
    source = stored_data_set(he, [1.0, 2.0, 3.0], src.storage)

    dst = _Place(kind, tmp_path / "target")
    dst.handler = FailingHandler()
    target = qv.EncryptedData(he)
    target.attach_output_storage(dst.storage(True))
    target.add_encrypted_data(data_set(he, [7.0]))
    before = dst.buffers()

    # The last batch of the source, or the third written.
    if fault == "read" and kind == "file":
        (src.path / "batch-2").unlink()
        (src.path / "batch-2").mkdir()
        error, message = RuntimeError, (
            "Cannot read batch 2 of the stored data set: FileStorage at path %s/batch-2 failed "
            "to open file batch-2 for reading." % src.path)
    elif fault == "read":
        src.handler.failing = "batch-2"
        error, message = OSError, "cannot read batch-2"
    elif kind == "file":
        (dst.path / "batch-3").mkdir()
        error, message = ValueError, (
            "FileStorage at path %s/batch-3 trying to write to file batch-3 but file already "
            "exists." % dst.path)
    else:
        dst.handler.failing = "batch-3"
        error, message = OSError, "disk full"
    with pytest.raises(error) as info:
        target.add_encrypted_data(source)
    assert str(info.value) == message
    assert target.get_num_batches() == 1
    after = dst.buffers()
    assert {name: after[name] for name in before} == before
    assert sorted(set(after) - set(before)) == ["batch-1", "batch-2"]

    # Mended, later adds write over the buffers of the failed one.
    if kind == "file":
        for path in (src.path / "batch-2", dst.path / "batch-3"):
            if path.is_dir():
                path.rmdir()
        if fault == "read":
            src.write("batch-2", saved_batches(he, [3.0])[0])
    src.handler.failing = dst.handler.failing = None
    target.add_encrypted_data(data_set(he, [4.0]))
    target.add_encrypted_data(source)
    target.flush_to_storage()
    assert read_back(he, dst) == [7.0, 4.0, 1.0, 2.0, 3.0]


class NotBytesHandler(DictHandler):
    """Answers `answer` for batch-1 instead of its bytes, once armed."""

    def __init__(self, answer):
        super().__init__()
        self.answer, self.armed = answer, False

    def get_buffer_for_read(self, name):
        data = super().get_buffer_for_read(name)
        return self.answer if self.armed and name == "batch-1" else data


@pytest.mark.parametrize("answer, type_name", [
    (bytearray(b"abc"), "bytearray"), ("text", "str"), (None, "NoneType")])
@pytest.mark.parametrize("target_kind", ["memory", "python"])
def test_a_read_answering_no_bytes_names_the_batch_it_adds(he, answer, type_name, target_kind):
    """Refused as TypeError, as a direct read is, with the batch named as
    other read failures of an add name it; the target stays as it was."""
    handler = NotBytesHandler(answer)
    source = stored_data_set(he, [1.0, 2.0, 3.0], lambda create: qv.PythonBackedStorage(handler))
    target = qv.EncryptedData(he)
    if target_kind == "python":
        target.attach_output_storage(qv.PythonBackedStorage(DictHandler()))
    target.add_encrypted_data(data_set(he, [7.0]))
    handler.armed = True
    refusal = "Object of type '%s' is not an instance of 'bytes'" % type_name
    with pytest.raises(TypeError) as info:
        target.add_encrypted_data(source)
    assert info.type is TypeError
    assert str(info.value) == "Cannot read batch 1 of the stored data set: " + refusal
    assert target.get_num_batches() == 1
    with pytest.raises(TypeError) as info:
        source.get_batch(1)
    assert str(info.value) == refusal
    handler.armed = False
    target.add_encrypted_data(source)
    assert target.get_num_batches() == 4


@pytest.mark.parametrize("kind", ["file", "python"])
def test_get_batch_of_a_data_set_in_an_output_storage(he, tmp_path, kind):
    """Its batches are not in memory: the refusal says where to read them."""
    place = _Place(kind, tmp_path / "store")
    data = qv.EncryptedData(he)
    data.attach_output_storage(place.storage(True))
    data.add_encrypted_data(data_set(he, [1.0, 2.0]))
    for i in (0, 1):
        with pytest.raises(IndexError) as info:
            data.get_batch(i)
        assert str(info.value) == (
            "Batch %d of this data set was written to its output storage and is not held in "
            "memory: read it through a data set attached to that storage for input." % i)
    with pytest.raises(RuntimeError, match="i < numBatches"):
        data.get_batch(2)
    data.flush_to_storage()
    assert read_back(he, place) == [1.0, 2.0]


REENTRY_REFUSAL = (
    "Batches cannot be added to this data set while it is adding batches: a storage handler "
    "must not change the data set whose batches it reads or writes.")
OTHER_THREAD_REFUSAL = (
    "Batches cannot be added to this data set while another thread is adding batches to it.")


class ReenteringHandler(DictHandler):
    """Adds to a data set, when set, after reading or writing batch-1: itself,
    or from another thread that it waits for."""

    def __init__(self, threaded=False):
        super().__init__()
        self.target, self.more, self.refusals = None, None, []
        self.threaded = threaded

    def reenter(self, name):
        if self.target is None or name != "batch-1":
            return
        # Once only: an add let through would write under the name being
        # written and call back again.
        target, self.target = self.target, None

        def add():
            try:
                target.add_encrypted_data(self.more)
            except RuntimeError as e:
                self.refusals.append(str(e))
        if self.threaded:
            thread = threading.Thread(target=add)
            thread.start()
            thread.join()
        else:
            add()

    def get_buffer_for_read(self, name):
        data = super().get_buffer_for_read(name)
        self.reenter(name)
        return data

    def on_buffer_write_close(self, name, data):
        super().on_buffer_write_close(name, data)
        self.reenter(name)


@pytest.mark.parametrize("threaded, refusal", [(False, REENTRY_REFUSAL),
                                               (True, OTHER_THREAD_REFUSAL)],
                         ids=["handler", "other thread"])
@pytest.mark.parametrize("while_", ["writing", "reading"])
def test_a_handler_adding_to_the_data_set_it_serves_is_refused(he, while_, threaded, refusal):
    """An add into a data set that is adding is refused, naming the storage
    handler only when the add comes from the adding thread."""
    handler = ReenteringHandler(threaded)
    storage = qv.PythonBackedStorage(handler)
    target = qv.EncryptedData(he)
    if while_ == "writing":
        target.attach_output_storage(storage)
        source = data_set(he, [1.0, 2.0, 3.0])
    else:
        source = stored_data_set(he, [1.0, 2.0, 3.0], lambda create: storage)
    handler.target, handler.more = target, data_set(he, [9.0])
    target.add_encrypted_data(source)
    assert handler.refusals == [refusal]
    assert target.get_num_batches() == 3
    if while_ == "writing":
        target.flush_to_storage()
        target = qv.EncryptedData(he)
        target.attach_input_storage(storage)
    assert first_values(he, target) == [1.0, 2.0, 3.0]


def test_a_handler_attaching_the_target_for_input_refuses_the_add(he):
    # A stored source read into an empty data set in memory: a handler that
    # attaches that data set to an input storage while the batches load. The
    # add appended in memory beside the input storage, and the batches it
    # counted could not be read.
    stored = DictHandler()
    stored_data_set(he, [7.0, 8.0], lambda create: qv.PythonBackedStorage(stored))
    target = qv.EncryptedData(he)

    class Attaching(DictHandler):
        def get_buffer_for_read(self, name):
            if name == "batch-1":
                target.attach_input_storage(qv.PythonBackedStorage(stored))
            return super().get_buffer_for_read(name)

    handler = Attaching()
    source = stored_data_set(he, [1.0, 2.0, 3.0], lambda create: qv.PythonBackedStorage(handler))
    with pytest.raises(RuntimeError) as info:
        target.add_encrypted_data(source)
    assert str(info.value) == (
        "This data set is attached to an input storage: batches cannot be added to it. "
        "Add them to a data set that is not attached, or attached to an output storage.")
    # What the handler attached, every counted batch readable.
    assert first_values(he, target) == [7.0, 8.0]


# ---- Truncated files read as truncated buffers ----

def _outcome(call):
    try:
        call()
    except Exception as e:  # the type and text are compared
        return type(e), str(e)
    return None, "no exception"


def _object_reads(he):
    """Per kind of object: its saved bytes, a read of a file and a read of bytes."""
    te = qv.TTEncoder(he)
    tensor = te.encode_encrypt(qv.TTShape([SLOTS]), VALUES)
    batch = saved_batches(he, [1.0])[0]
    secret = mockup(SLOTS, 2)
    key = secret.save_secret_key()
    keyless = qv.load_he_context(secret.save_to_buffer())
    return {
        "tile": (tensor.get_tile_by_flat_index(0).save_to_buffer(),
                 lambda f: qv.CTile(he).load_from_file(f),
                 lambda b: qv.CTile(he).load_from_buffer(b)),
        "tile tensor": (tensor.save_to_buffer(), lambda f: qv.CTileTensor(he).load_from_file(f),
                        lambda b: qv.CTileTensor(he).load_from_buffer(b)),
        "batch": (batch, lambda f: qv.EncryptedBatch(he).load_from_file(f),
                  lambda b: qv.EncryptedBatch(he).load_from_buffer(b)),
        "data set": (saved_data(he, [batch]),
                     lambda f: qv.EncryptedData(he).load_from_file(f),
                     lambda b: qv.EncryptedData(he).load_from_buffer(b)),
        "context": (he.save_to_buffer(), qv.load_he_context_from_file, qv.load_he_context),
        "secret key": (key, keyless.load_secret_key_from_file, keyless.load_secret_key),
    }


@pytest.mark.parametrize("kind", ["tile", "tile tensor", "batch", "data set", "context",
                                  "secret key"])
def test_a_truncated_file_is_reported_as_truncated_bytes(he, tmp_path, kind):
    saved, from_file, from_bytes = _object_reads(he)[kind]
    path = tmp_path / "short.bin"
    for cut in sorted({1, 3, 9, len(saved) // 2, len(saved) - 1}):
        path.write_bytes(saved[:cut])
        expected = _outcome(lambda: from_bytes(saved[:cut]))
        assert expected[0] is RuntimeError, (cut, expected)
        assert expected[1].startswith("Input stream ended or failed while reading "), \
            (cut, expected)
        assert _outcome(lambda: from_file(str(path))) == expected, cut


def test_a_truncated_tile_file_names_the_field(he, tmp_path):
    saved = qv.Encoder(he).encode_encrypt(VALUES).save_to_buffer()
    # Cut in the last of its values, before the int32 that ends it.
    (tmp_path / "tile").write_bytes(saved[:-5])
    with pytest.raises(RuntimeError) as info:
        qv.CTile(he).load_from_file(str(tmp_path / "tile"))
    assert str(info.value) == \
        "Input stream ended or failed while reading a double: the data is truncated or corrupt."


@pytest.mark.parametrize("read", ["get_batch", "add_encrypted_data", "load", "metadata"])
def test_a_truncated_buffer_file_is_reported_as_a_truncated_buffer(he, tmp_path, read):
    """The same bytes from a file storage and from a Python storage."""
    files, python = _Place("file", tmp_path / "store"), _Place("python", None)
    outcomes = []
    for place in (files, python):
        out = qv.EncryptedData(he)
        out.attach_output_storage(place.storage(True))
        out.add_encrypted_data(data_set(he, [1.0, 2.0]))
        out.flush_to_storage()
        place.storage(False).save(qv.Encoder(he).encode_encrypt(VALUES), "tile")
        name = {"get_batch": "batch-1", "add_encrypted_data": "batch-1", "load": "tile",
                "metadata": "metadata"}[read]
        place.write(name, place.buffers()[name][:-3])

        def call():
            data = qv.EncryptedData(he)
            data.attach_input_storage(place.storage(False))
            if read == "get_batch":
                data.get_batch(1)
            elif read == "add_encrypted_data":
                qv.EncryptedData(he).add_encrypted_data(data)
            elif read == "load":
                place.storage(False).load(he, "tile")
        outcomes.append(_outcome(call))
    assert outcomes[0] == outcomes[1]
    error, text = outcomes[0]
    assert error is RuntimeError
    prefix = "Cannot read batch 1 of the stored data set: " if read == "add_encrypted_data" else ""
    assert text.startswith(prefix + "Input stream ended or failed while reading "), text
