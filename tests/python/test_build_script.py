"""scripts/build.sh builds what it is asked for, keeps the build's output in
build/build.log and shows its stages, and reports a failed build.

The script runs from a copy in a temporary folder, with a stand-in for the
virtual environment's interpreter that records its arguments, prints a given
build output and exits with a given status: nothing is built."""

import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"

PYTHON = r"""#!/usr/bin/env bash
printf '%s\n' "$@" > "$STUB_ARGS"
cat "$STUB_OUTPUT"
exit "$STUB_EXIT"
"""

MODULE_TARGET = "--config-settings=build.targets=_pyquorvanelite_cppwrappers"


def stage(tmp_path, python_stub):
    """A copy of the scripts and a virtual environment whose interpreter is the
    stub; returns the copied build.sh and the environment that selects it."""
    root = tmp_path / "repo"
    (root / "scripts").mkdir(parents=True, exist_ok=True)
    for name in ["build.sh", "python-env.sh"]:
        shutil.copy(SCRIPTS / name, root / "scripts" / name)
    python = tmp_path / "venv" / "bin" / "python"
    python.parent.mkdir(parents=True, exist_ok=True)
    python.write_text(python_stub)
    python.chmod(0o755)
    return root / "scripts" / "build.sh", dict(os.environ, QUORVANE_VENV=str(tmp_path / "venv"))


def run_build(tmp_path, args, output="", status=0):
    script, env = stage(tmp_path, PYTHON)
    (tmp_path / "output.txt").write_text(output)
    env.update(STUB_ARGS=str(tmp_path / "args"), STUB_OUTPUT=str(tmp_path / "output.txt"),
               STUB_EXIT=str(status))
    done = subprocess.run(["bash", str(script), *args], env=env,
                          capture_output=True, text=True, timeout=60)
    args_file = tmp_path / "args"
    called = args_file.read_text().splitlines() if args_file.exists() else None
    return done, called, script.parents[1] / "build" / "build.log"


# arguments, whether only the module is built
TARGETS = [([], False), (["--module-only"], True)]


@pytest.mark.parametrize("args, module_only", TARGETS, ids=["everything", "module only"])
def test_builds_the_module_alone_or_everything(tmp_path, args, module_only):
    done, called, _ = run_build(tmp_path, args)
    assert done.returncode == 0, done.stderr
    assert called[:2] == ["-m", "pip"] and "install" in called
    # Both configure build/ alike, the C++ tests included; only the targets built differ.
    assert "--config-settings=build-dir=build" in called
    assert "--config-settings=cmake.define.QUORVANE_BUILD_TESTS=ON" in called
    assert (MODULE_TARGET in called) == module_only
    assert not any(a.startswith("--config-settings=build.targets") and a != MODULE_TARGET
                   for a in called)


def test_refuses_an_unknown_argument(tmp_path):
    done, called, _ = run_build(tmp_path, ["--tests-only"])
    assert done.returncode == 2
    assert done.stderr == "usage: bash scripts/build.sh [--module-only]\n"
    assert called is None


def test_shows_the_stages_and_keeps_the_whole_output(tmp_path):
    output = ("Processing /repo\n"
              "  *** Configuring CMake...\n"
              "  -- Found pybind11\n"
              "  [1/2] Building CXX object CMakeFiles/quorvane.dir/src/hebase/CTile.cpp.o\n"
              "  [2/2] Linking CXX static library libquorvane.a\n"
              "  *** Making wheel...\n"
              "Successfully installed pyquorvanelite-1.5.3.0\n"
              "a last line without its end")
    done, _, log = run_build(tmp_path, [], output)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ("[build] Configuring CMake...\n"
                           "[build] Making wheel...\n"
                           "[build] Successfully installed pyquorvanelite-1.5.3.0\n")
    assert log.read_text() == output + "\n"


FAILED_STEP = ("  FAILED: [code=1] CMakeFiles/quorvane.dir/src/hebase/CTile.cpp.o\n"
               "  ../src/hebase/CTile.cpp:1:18: error: 'x' was not declared in this scope\n"
               "  ninja: build stopped: subcommand failed.\n"
               "ERROR: Failed building wheel for pyquorvanelite\n")


@pytest.mark.parametrize("before, shown", [
    # the failed step and what follows it
    ("  [1/9] Building CXX object a.o\n" * 50, FAILED_STEP),
    # without a failed step (a refused configure), the last 40 lines
    ("".join("  line %d\n" % i for i in range(60)), None),
], ids=["failed step", "no failed step"])
def test_a_failed_build_shows_what_failed(tmp_path, before, shown):
    output = before + (FAILED_STEP if shown else "")
    done, _, log = run_build(tmp_path, [], output, status=1)
    assert done.returncode == 1
    if shown is None:
        shown = "".join(output.splitlines(keepends=True)[-40:])
    assert done.stderr == shown + "[build] failed (exit 1); the whole output is in %s\n" % log
    assert log.read_text() == output


# A build whose one step finishes just before a progress line is due, then
# stays silent: each progress line comes within the interval of the one
# before, not a whole interval after the last line read.
SLOW_PYTHON = r"""#!/usr/bin/env bash
echo "  *** Configuring CMake..."
sleep 4.8
echo "  [1/2] Building CXX object a.o"
sleep 10
echo "Successfully installed pyquorvanelite-1.5.3.0"
"""


def test_progress_lines_come_at_least_every_interval(tmp_path):
    interval = 5
    script, env = stage(tmp_path, SLOW_PYTHON)
    env["QUORVANE_BUILD_PROGRESS_SECONDS"] = str(interval)
    start = time.monotonic()
    proc = subprocess.Popen(["bash", str(script)], env=env, stdout=subprocess.PIPE, text=True)
    times, lines = [], []
    for line in proc.stdout:
        times.append(time.monotonic() - start)
        lines.append(line.rstrip("\n"))
    assert proc.wait(timeout=60) == 0
    end = time.monotonic() - start
    assert lines[0] == "[build] Configuring CMake..."
    assert "[build] Successfully installed pyquorvanelite-1.5.3.0" in lines
    progress = [line for line in lines if re.fullmatch(r"\[build\] \d+ s(, .*)?", line)]
    assert progress and all(p.endswith(", step 1 of 2 (Building CXX object a.o)")
                            for p in progress[1:]), lines
    # One second for the shell's whole-second clock, two for a loaded machine;
    # a progress line put off by the step line would come after 2 intervals.
    gaps = [b - a for a, b in zip(times, times[1:] + [end])]
    assert max(gaps) <= interval + 3, list(zip(times, lines))
