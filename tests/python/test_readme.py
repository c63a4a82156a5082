"""The README's examples work as written: its Python example runs on both of its
contexts, and its C++ example is the one in examples/cpp that CTest builds and
runs."""

import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
SEAL_LINE = "# he = qv.SealCkksContext(); he.init(qv.HeConfigRequirement(8192, 4, 40, 10, 128))\n"


def code_blocks(language, text=README):
    return re.findall(r"^```" + language + r"\n(.*?)^```$", text, re.M | re.S)


def section(heading):
    """The README's text under a heading, up to the next heading."""
    start = README.index("\n" + heading + "\n") + len(heading) + 2
    end = re.compile(r"^#{2,3} ", re.M).search(README, start)
    return README[start:end.start() if end else len(README)]


def python_example():
    blocks = code_blocks("python", section("### From Python"))
    assert len(blocks) == 1
    return blocks[0]


def run_example(source, cwd):
    script = cwd / "example.py"
    script.write_text(source)
    done = subprocess.run([sys.executable, str(script)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


# context, slot count, tolerance of the printed values (8 decimals), size range of the saved context
CONTEXTS = [
    ("mockup", 16, 1e-8, (1, 10_000)),
    # "about 200 MB" with the keys of the context's default public functions
    ("seal", 8192, 2e-5, (190_000_000, 230_000_000)),
]


@pytest.mark.parametrize("context, slots, tolerance, saved_size", CONTEXTS,
                         ids=[c[0] for c in CONTEXTS])
def test_python_example_runs_as_written(tmp_path, context, slots, tolerance, saved_size):
    source = python_example()
    assert source.count(SEAL_LINE) == 1
    if context == "seal":
        source = source.replace(SEAL_LINE, SEAL_LINE[2:])
    out = run_example(source, tmp_path).splitlines()

    # x^2 rotated by one, plus 0.5, then the chain index one below the top (4).
    values, chain_index = re.fullmatch(r"\[(.*)\] (\d+)", out[0]).groups()
    x = np.linspace(-1, 1, slots)
    expected = np.roll(x * x, -1)[:4] + 0.5
    np.testing.assert_allclose(np.array(values.split(), dtype=float), expected, rtol=0,
                               atol=tolerance)
    assert chain_index == "3"
    low, high = saved_size
    assert low <= (tmp_path / "ctx.bin").stat().st_size <= high
    counts = "\n".join(out[1:])
    if context == "mockup":
        for kind in ["encrypt", "multiply", "rotate", "rescale"]:
            assert re.search(r"^%s *: *1$" % kind, counts, re.M), counts
    else:
        assert counts == ""


def test_cpp_example_is_the_one_in_examples():
    blocks = code_blocks("cpp", section("### From C++"))
    for name in ["example.cpp", "CMakeLists.txt"]:
        assert (ROOT / "examples" / "cpp" / name).read_text() in \
            blocks + code_blocks("cmake", section("### From C++")), name
