"""An object made without its constructor (by __new__ alone, as unpickling a
hand-made stream does) holds no C++ value: every function that takes it raises
ValueError instead of reading uninitialised memory. Such calls used to end the
process, so each runs in a child."""

import json
import os
import subprocess
import sys

import pytest

import _pyquorvanelite_cppwrappers as qv

HERE = os.path.dirname(os.path.abspath(__file__))
M = qv.__name__ + "."
TEXT = "This object was made without its constructor (through __new__) and holds no value"

# Makes an object of every class of the module with __new__ alone and calls
# each method that takes self only and each property getter with it (from
# the class's own members); prints
# each call before making it, so that the parent sees which one brought the
# process down, then the outcomes as JSON.
WALKER = r'''
import json, re, sys
import _pyquorvanelite_cppwrappers as qv

outcomes = {}
for cname, cls in sorted(vars(qv).items()):
    if not isinstance(cls, type) or cls.__module__ != qv.__name__:
        continue
    made = cls.__new__(cls)
    for aname, raw in sorted(vars(cls).items()):
        # __init__ constructs the object; a static property (an enumeration's
        # __doc__) takes the class.
        if aname == "__init__" or type(raw).__name__ == "pybind11_static_property":
            continue
        if isinstance(raw, property):
            call = lambda: raw.fget(made)
        elif type(raw).__name__ == "instancemethod":
            doc = raw.__func__.__doc__ or ""
            params = re.findall(r"^(?:\d+\. )?" + re.escape(aname) + r"\((.*)\) -> ", doc, re.M)
            if not any(p.count(":") == 1 and "," not in p for p in params):
                continue
            call = lambda: getattr(cls, aname)(made)
        else:
            continue
        label = cname + "." + aname
        print("CALL", label, file=sys.stderr, flush=True)
        try:
            call()
            outcomes[label] = "returned"
        except Exception as e:
            outcomes[label] = [type(e).__name__, str(e)]
print(json.dumps(outcomes))
'''


def test_every_member_refuses_an_object_made_by_new():
    run = subprocess.run([sys.executable, "-c", WALKER], cwd=HERE, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    outcomes = json.loads(run.stdout)
    classes = {name for name, value in vars(qv).items() if isinstance(value, type)}
    assert {label.split(".")[0] for label in outcomes} == classes
    assert len(outcomes) > 250
    for label, outcome in outcomes.items():
        # The pickling refusal does not take the value.
        if label.endswith(".__reduce__"):
            cls = M + label.split(".")[0]
            assert outcome == ["TypeError", "cannot pickle '" + cls + "' object"], label
        else:
            assert outcome == ["ValueError", TEXT], label


# Runs the statements of a case and prints the exception's type and text as
# JSON ("returned" when nothing was raised).
CHILD = r"""
import copyreg, json, pickle, sys
import numpy as np
import _pyquorvanelite_cppwrappers as qv
from helpers import mockup

class Requirement(qv.HeConfigRequirement):
    pass

try:
    exec(sys.argv[1])
    print(json.dumps("returned"))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""

CASES = [
    ("made by __new__", "qv.CTile.__new__(qv.CTile).get_chain_index()"),
    ("made by pybind11's base __new__",
     "qv.CTile.__mro__[-2].__new__(qv.CTile).get_chain_index()"),
    ("made by copyreg.__newobj__", "copyreg.__newobj__(qv.CTile).get_chain_index()"),
    # NEWOBJ calls the class's tp_new itself; the object needs no BUILD.
    ("unpickled from a hand-made stream",
     r"pickle.loads(b'\x80\x02c_pyquorvanelite_cppwrappers\nCTile\n)\x81.').get_chain_index()"),
    ("a property", "qv.PrintOptions.__new__(qv.PrintOptions).precision"),
    ("an argument", "qv.CTile(qv.CTile.__new__(qv.CTile))"),
    ("an item of a list argument", "qv.CTileVector([qv.CTile.__new__(qv.CTile)])"),
    ("an enumeration value", "int(qv.DeviceType.__new__(qv.DeviceType))"),
    ("an object of a Python subclass", "Requirement.__new__(Requirement).num_slots"),
]


@pytest.mark.parametrize("statements", [s for _, s in CASES], ids=[n for n, _ in CASES])
def test_objects_made_without_their_constructor_raise_value_error(statements):
    run = subprocess.run([sys.executable, "-c", CHILD, statements], cwd=HERE,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert json.loads(run.stdout) == ["ValueError", TEXT]



# Calls every member and module function once for each of its parameters whose
# type is a class of the module, with constructed objects (or plain values)
# for the parameters before it and an object of that class made by __new__ in
# its place; the later parameters get a sentinel that no parameter accepts, so
# that nothing runs when the object is taken. Covers parameters taken by
# reference, by value and by shared holder, properties' setters included.
# Prints each call before making it, then the outcomes as JSON.
PARAMETER_WALKER = r'''
import json, re, sys, tempfile
import numpy as np
import _pyquorvanelite_cppwrappers as qv
from helpers import mockup, multi_party_mockup

M = qv.__name__ + "."
he = mockup(8, 3)
party = multi_party_mockup(1, [1, 2])
enc = qv.Encoder(he)
tt = qv.TTEncoder(he)
ctile = enc.encode_encrypt(np.ones(8))
ctensor = tt.encode_encrypt(qv.TTShape([8]), np.ones(8))
folder = tempfile.mkdtemp()

class Handler:
    def get_buffer_for_read(self, name): return b""
    def on_buffer_write_open(self, name): pass
    def on_buffer_write_close(self, name, data): pass

# A constructed object of each class (of a concrete class for an abstract one).
MADE = {
    "HeContext": lambda: he, "TrackingContext": lambda: he, "MockupContext": lambda: he,
    "DebugContext": lambda: qv.DebugContext(mockup(), mockup()),
    "SealCkksContext": lambda: qv.SealCkksContext(),
    "Tile": lambda: ctile, "CTile": lambda: ctile, "PTile": lambda: enc.encode(np.ones(8)),
    "TileTensor": lambda: ctensor, "CTileTensor": lambda: ctensor,
    "PTileTensor": lambda: tt.encode(qv.TTShape([8]), np.ones(8)),
    "Saveable": lambda: ctile, "SaveableBasic": lambda: qv.PublicFunctions(),
    "Printable": lambda: qv.TTShape([8]),
    "Encoder": lambda: enc, "TTEncoder": lambda: tt,
    "FunctionEvaluator": lambda: qv.FunctionEvaluator(he),
    "TTFunctionEvaluator": lambda: qv.TTFunctionEvaluator(he),
    "NativeFunctionEvaluator": lambda: qv.NativeFunctionEvaluator(he),
    "TTShape": lambda: qv.TTShape([8]), "TTDim": lambda: qv.TTDim(8, 8),
    "CTileVector": lambda: qv.CTileVector([ctile]),
    "ProtocolMessageVector": lambda: qv.ProtocolMessageVector(),
    "ProtocolMessage": lambda: qv.ProtocolMessage(he),
    "Protocol": lambda: qv.InitProtocol(party), "InitProtocol": lambda: qv.InitProtocol(party),
    "DecryptProtocol": lambda: qv.DecryptProtocol(party),
    "EncryptedData": lambda: qv.EncryptedData(he), "EncryptedBatch": lambda: qv.EncryptedBatch(he),
    "DoubleTensor": lambda: qv.DoubleTensor(np.ones(2)),
    "Storage": lambda: qv.FileStorage(folder, True),
    "FileStorage": lambda: qv.FileStorage(folder, True),
    "PythonBackedStorage": lambda: qv.PythonBackedStorage(Handler()),
    "HeConfigRequirement": lambda: qv.HeConfigRequirement.insecure(8, 3),
    "PublicFunctions": lambda: qv.PublicFunctions(),
    "MultiPartyConfig": lambda: qv.MultiPartyConfig(),
    "BootstrapConfig": lambda: qv.BootstrapConfig(),
    "PrintOptions": lambda: qv.get_print_options(),
    "NumberConfig": lambda: qv.NumberConfig.integer(qv.NumberSize.SIZE_8_BIT,
                                                    qv.NumberSigned.UNSIGNED),
    "GenericPackingConfig": lambda: qv.GenericPackingConfig(),
    "Padding2d": lambda: qv.Padding2d(),
    "AesKey": lambda: qv.AesKey(he),
}
PLAIN = {"int": 1, "float": 1.0, "bool": False, "str": "x", "bytes": b"", "complex": 0j,
         "dict": {}, "slice": slice(0, 1), "numpy.ndarray[numpy.float64]": np.ones(1),
         "numpy.ndarray[numpy.int32]": np.ones(1, dtype=np.int32),
         "numpy.ndarray[numpy.complex128]": np.ones(1, dtype=complex)}

def class_name(annotation):
    name = annotation.replace(M, "").replace("quorvane::", "")
    return name if isinstance(getattr(qv, name, None), type) else None

def value_for(annotation):
    name = class_name(annotation)
    if name is not None:
        cls = getattr(qv, name)
        if hasattr(cls, "__members__"):
            return next(iter(cls.__members__.values()))
        return MADE[name]()
    if annotation in PLAIN:
        return PLAIN[annotation]
    if annotation.startswith(("list[", "List[", "Optional[")):
        return []  if annotation.startswith(("list", "List")) else None
    raise KeyError(annotation)

def split(text):
    parts, depth, part = [], 0, ""
    for ch in text:
        depth += ch in "[(<{"
        depth -= ch in "])>}"
        if ch == "," and depth == 0:
            parts.append(part.strip())
            part = ""
        else:
            part += ch
    return parts + ([part.strip()] if part.strip() else [])

def overloads(function, name):
    for line in (function.__doc__ or "").splitlines():
        found = re.match(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> .*$", line)
        if found and found.group(1) != "*args, **kwargs":
            yield [p.split(":", 1)[1].split(" = ")[0].strip() for p in split(found.group(1))]

callables = []
for cname, cls in sorted(vars(qv).items()):
    if not isinstance(cls, type) or cls.__module__ != qv.__name__:
        continue
    for aname, raw in sorted(vars(cls).items()):
        if isinstance(raw, property) and raw.fset is not None:
            callables.append((cname + "." + aname, cname, raw.fset, "", True))
        elif isinstance(raw, staticmethod):
            callables.append((cname + "." + aname, cname, raw.__func__, aname, False))
        elif type(raw).__name__ == "instancemethod":
            callables.append((cname + "." + aname, cname, raw.__func__, aname, True))
for fname, function in sorted(vars(qv).items()):
    if type(function).__name__ == "builtin_function_or_method":
        callables.append((fname, None, function, fname, False))

outcomes, missing = {}, set()
for label, owner, function, name, method in callables:
    for number, params in enumerate(overloads(function, name)):
        for at, annotation in enumerate(params):
            target = class_name(annotation)
            if target is None or (method and at == 0):
                continue
            try:
                if method:
                    cls = getattr(qv, owner)
                    first = cls.__new__(cls) if name == "__init__" else MADE[owner]()
                    args = [first] + [value_for(a) for a in params[1:at]]
                else:
                    args = [value_for(a) for a in params[:at]]
            except KeyError as e:
                missing.add(str(e))
                continue
            made = getattr(qv, target).__new__(getattr(qv, target))
            args += [made] + [object()] * (len(params) - at - 1)
            key = "%s#%d:%d" % (label, number, at)
            print("CALL", key, file=sys.stderr, flush=True)
            try:
                function(*args)
                outcomes[key] = "returned"
            except Exception as e:
                outcomes[key] = [type(e).__name__, str(e)]
print(json.dumps({"outcomes": outcomes, "missing": sorted(missing)}))
'''

HOLDER_PARAMETERS = ["Saveable.attach_input_storage#0:1", "Saveable.attach_output_storage#0:1",
                     "DebugContext.__init__#0:1", "DebugContext.__init__#0:2"]


def test_every_parameter_refuses_an_object_made_by_new():
    run = subprocess.run([sys.executable, "-c", PARAMETER_WALKER], cwd=HERE,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    walked = json.loads(run.stdout)
    assert walked["missing"] == []
    outcomes = walked["outcomes"]
    assert len(outcomes) > 150
    assert set(HOLDER_PARAMETERS) <= set(outcomes)
    assert {label: outcome for label, outcome in outcomes.items()
            if outcome != ["ValueError", TEXT]} == {}


@pytest.mark.parametrize("statements", [
    "qv.EncryptedData(he).attach_output_storage("
    "qv.PythonBackedStorage.__new__(qv.PythonBackedStorage))",
    "qv.CTileTensor(he).attach_input_storage(qv.FileStorage.__new__(qv.FileStorage))",
    "qv.CTile(he).attach_output_storage(qv.Storage.__new__(qv.Storage))",
    "qv.DebugContext(qv.MockupContext.__new__(qv.MockupContext), he)",
    "qv.DebugContext(he, qv.SealCkksContext.__new__(qv.SealCkksContext))",
], ids=["output-storage", "input-storage", "base-storage", "first-context", "second-context"])
def test_parameters_taking_a_shared_holder_refuse_an_object_made_by_new(statements):
    run = subprocess.run([sys.executable, "-c", CHILD, "he = mockup()\n" + statements],
                         cwd=HERE, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert json.loads(run.stdout) == ["ValueError", TEXT]
