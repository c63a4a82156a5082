"""Saves refuse, before they write anything, a count that their load refuses."""

import numpy as np
import pytest

import _pyquorvanelite_cppwrappers as qv
from helpers import DictHandler, mockup, saved_batch, saved_data

MAX = 100000


class RecordingHandler(DictHandler):
    """A dict handler that records the buffers opened for writing."""

    def __init__(self):
        super().__init__()
        self.opened = []

    def on_buffer_write_open(self, name):
        self.opened.append(name)


def tensor_of_tiles(tiles):
    """A ciphertext tile tensor of the given number of tiles of 4 slots."""
    he = mockup(4, 2)
    return he, qv.TTEncoder(he).encode_encrypt(qv.TTShape([2, 2]), np.zeros((2 * tiles, 2)))


def tile_of_slots(slots):
    """A ciphertext tile of a mockup context of the slot count."""
    he = mockup(slots, 2)
    return he, qv.Encoder(he).encode_encrypt(np.ones(1))


def tensor_of_slots(slots):
    """A tile tensor of one tile of a mockup context of the slot count."""
    he = mockup(slots, 2)
    return he, qv.TTEncoder(he).encode_encrypt(qv.TTShape([slots]), np.ones(1))


CASES = {
    "tiles of a tensor": (lambda above: tensor_of_tiles(MAX + above), qv.CTileTensor,
                          "Cannot save CTileTensor: 100001 tiles exceed the maximum of 100000"),
    "values of a tile": (lambda above: tile_of_slots(MAX + above), qv.CTile,
                         "Cannot save a mockup ciphertext: 100001 values exceed the maximum of "
                         "100000"),
    "tile of a tensor": (lambda above: tensor_of_slots(131072 if above else 65536),
                         qv.CTileTensor,
                         "Cannot save a mockup ciphertext: 131072 values exceed the maximum of "
                         "100000"),
}


@pytest.mark.parametrize("case", CASES)
def test_at_the_maximum_saves_and_loads_back(case, tmp_path):
    make, kind, _ = CASES[case]
    he, obj = make(False)
    loaded = kind(he)
    loaded.load_from_buffer(obj.save_to_buffer())
    obj.save_to_file(str(tmp_path / "saved"))
    kind(he).load_from_file(str(tmp_path / "saved"))


@pytest.mark.parametrize("case", CASES)
def test_above_the_maximum_nothing_is_written(case, tmp_path):
    make, _, message = CASES[case]
    _, obj = make(True)
    with pytest.raises(RuntimeError) as info:
        obj.save_to_buffer()
    assert str(info.value) == message

    existing = tmp_path / "existing"
    existing.write_bytes(b"old")
    for path in [existing, tmp_path / "new"]:
        with pytest.raises(RuntimeError) as info:
            obj.save_to_file(str(path))
        assert str(info.value) == message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["existing"]
    assert existing.read_bytes() == b"old"

    handler = RecordingHandler()
    with pytest.raises(RuntimeError) as info:
        qv.PythonBackedStorage(handler).save(obj, "obj")
    assert str(info.value) == message
    assert handler.opened == [] and handler.buffers == {}

    root = tmp_path / "storage"
    storage = qv.FileStorage(str(root), True)
    with pytest.raises(RuntimeError) as info:
        storage.save(obj, "obj")
    assert str(info.value) == message
    assert list(root.iterdir()) == []


# ---- Adding batches ----

def data_of(he, count):
    """A loaded data set of count batches without items."""
    return qv.load_encrypted_data(he, saved_data(he, [saved_batch(he, [])] * count))


def add_refusal(count, held):
    return (f"Cannot add {count} {'batch' if count == 1 else 'batches'} to this data set of "
            f"{held} batches: a data set holds at most 100000 batches, the most that its load "
            "accepts")


def test_an_add_past_the_maximum_is_refused_and_the_data_set_stays_loadable():
    he = mockup(4, 2)
    data = data_of(he, MAX - 1)
    with pytest.raises(RuntimeError) as info:
        data.add_encrypted_data(data_of(he, 2))
    assert str(info.value) == add_refusal(2, MAX - 1)
    assert data.get_num_batches() == MAX - 1
    data.add_encrypted_data(data_of(he, 1))
    with pytest.raises(RuntimeError) as info:
        data.add_encrypted_data(data)
    assert str(info.value) == add_refusal(MAX, MAX)
    assert data.get_num_batches() == MAX
    assert qv.load_encrypted_data(he, data.save_to_buffer()).get_num_batches() == MAX


def test_a_data_set_flushed_at_the_maximum_attaches_for_input():
    he = mockup(4, 2)
    handler = RecordingHandler()
    storage = qv.PythonBackedStorage(handler)
    data = qv.EncryptedData(he)
    data.attach_output_storage(storage)
    data.add_encrypted_data(data_of(he, MAX))
    handler.opened.clear()
    with pytest.raises(RuntimeError) as info:
        data.add_encrypted_data(data_of(he, 1))
    assert str(info.value) == add_refusal(1, MAX)
    assert handler.opened == []
    data.flush_to_storage()
    stored = qv.EncryptedData(he)
    stored.attach_input_storage(storage)
    assert stored.get_num_batches() == MAX
