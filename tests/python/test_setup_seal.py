"""Set-up's SEAL step (scripts/seal.sh) builds and replaces SEAL only in a
prefix it owns, and uses a SEAL the user installed at SEAL_PREFIX as it is.

The step runs with a stub `cmake` (which records its calls and installs the
files of a SEAL install), a local package index serving a small stand-in for
the source distribution, a `curl` that can be made slow, and a `sha256sum`
whose check always passes (the stand-in is not the pinned file): nothing is
downloaded or built."""

import calendar
import fcntl
import io
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "seal.sh"
STAMP = "quorvane-seal-build.txt"
BUILD_ID_START = ("Pyfhel-3.3.2.tar.gz "
                  "6a2c1e54d5b5535ca51091d9b483ce05a8487d0ae845589afcfa4cd04d93c3f6\n")

# The files of set-up's SEAL install that must be there before a prefix is
# stamped complete or reused.
INSTALL_FILES = ["include/SEAL-3.7/seal/seal.h", "include/SEAL-3.7/seal/util/config.h",
                 "lib/libseal-3.7.a", "lib/cmake/SEAL-3.7/SEALConfig.cmake",
                 "lib/cmake/SEAL-3.7/SEALConfigVersion.cmake",
                 "lib/cmake/SEAL-3.7/SEALTargets.cmake",
                 "lib/cmake/SEAL-3.7/SEALTargets-release.cmake", "lib/pkgconfig/seal.pc"]

# STUB_SLOW names a step (download, configure, build, install) that first
# notes its start in STUB_SLOW_MARK and then takes a minute (ignoring TERM with
# STUB_IGNORE_TERM); the build waits
# for the file STUB_BUILD_UNTIL when it is given; the install leaves out the
# files named in STUB_OMIT, or fails after the first one with
# STUB_FAIL_INSTALL.
SLOW = r"""slow() {
  if [ "${STUB_SLOW:-}" = "$1" ]; then
    [ -z "${STUB_IGNORE_TERM:-}" ] || trap '' TERM
    echo "$1" > "$STUB_SLOW_MARK"
    sleep 60
  fi
}
"""

# mktemp, which pauses 2 s after making the folder when STUB_SLOW is mktemp
# (noting that in STUB_SLOW_MARK): a signal then reaches set-up while it takes
# the folder's name.
MKTEMP = r"""#!/usr/bin/env bash
made="$(%s "$@")" || exit
if [ "${STUB_SLOW:-}" = mktemp ]; then
  echo mktemp > "$STUB_SLOW_MARK"
  sleep 2
fi
echo "$made"
"""

CMAKE = r"""#!/usr/bin/env bash
set -e
echo "cmake $*" >> "$STUB_LOG"
""" + SLOW + r"""case "$1" in
  -S)
    slow configure
    while (($#)); do
      case "$1" in -B) build="$2"; shift ;; -DCMAKE_INSTALL_PREFIX=*) prefix="${1#*=}" ;; esac
      shift
    done
    mkdir -p "$build/native/src/seal/util"
    echo '/* #undef SEAL_USE_ALIGNED_ALLOC */' > "$build/native/src/seal/util/config.h"
    echo "$prefix" > "$build/prefix" ;;
  --build)
    slow build
    if [ -n "${STUB_BUILD_UNTIL:-}" ]; then
      while [ ! -e "$STUB_BUILD_UNTIL" ]; do sleep 0.05; done
    fi
    # Interrupts set-up as a user's Ctrl-C or a kill would, while it builds.
    [ -z "${STUB_SIGNAL_BUILD:-}" ] || kill -"$STUB_SIGNAL_BUILD" "$PPID" ;;
  --install)
    slow install
    prefix="$(cat "$2/prefix")"
    for file in include/SEAL-3.7/seal/util/config.h %s; do
      case " ${STUB_OMIT:-} " in *" $file "*) continue ;; esac
      mkdir -p "$(dirname "$prefix/$file")"
      echo installed > "$prefix/$file"
      [ -z "${STUB_FAIL_INSTALL:-}" ] || exit 1
    done ;;
esac
""" % " ".join(f for f in INSTALL_FILES if not f.endswith("/config.h"))

CURL = r"""#!/usr/bin/env bash
""" + SLOW + r"""slow download
exec %s "$@"
"""

SHA256SUM = r"""#!/usr/bin/env bash
if [ "$1" = -c ]; then cat > /dev/null; exit 0; fi
exec %s "$@"
"""

MEMPOOL = ("#include <stdexcept>\n"
           "        MemoryPoolItem *MemoryPoolHeadMT::get()\n        {\n"
           "        }\n")

# SEAL 3.7.1's util/config.h as set-up's options generate it, by macro.
CONFIG = {"SEAL_DEBUG": False, "SEAL_USE_STD_BYTE": True, "SEAL_USE_ALIGNED_ALLOC": False,
          "SEAL_USE_SHARED_MUTEX": True, "SEAL_THROW_ON_TRANSPARENT_CIPHERTEXT": False,
          "SEAL_USE_INTRIN": True, "SEAL_USE_MSGSL": False, "SEAL_USE_ZLIB": True,
          "SEAL_USE_ZSTD": True, "SEAL_USE_INTEL_HEXL": False}


def config_h(**changes):
    macros = dict(CONFIG, **changes)
    lines = ["#pragma once", '#define SEAL_VERSION "3.7.1"', "#define SEAL_VERSION_MAJOR 3"]
    lines += ["#define %s" % m if on else "/* #undef %s */" % m for m, on in macros.items()]
    return "\n".join(lines) + "\n"


def install_seal(prefix, files):
    for name, content in files.items():
        path = prefix / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)


def seal_37(config=None, static=True):
    """The files of a SEAL 3.7 installation."""
    files = {"include/SEAL-3.7/seal/util/config.h": config or config_h(),
             "include/SEAL-3.7/seal/seal.h": "#pragma once\n",
             "lib/cmake/SEAL-3.7/SEALConfig.cmake": "set(SEAL_FOUND TRUE)\n",
             "lib/cmake/SEAL-3.7/SEALConfigVersion.cmake": "set(PACKAGE_VERSION 3.7.1)\n",
             "lib/pkgconfig/seal.pc": "Name: SEAL\nVersion: 3.7.1\n"}
    if static:
        files["lib/libseal-3.7.a"] = bytes(range(256))
    else:
        files["lib/libseal.so.3.7.1"] = bytes(range(256))
    return files


def processes_with(entries):
    """The live processes whose environment holds one of the entries
    (b"NAME=value"): what a run started, in its session or in one of their own."""
    pids = []
    for environ in pathlib.Path("/proc").glob("[0-9]*/environ"):
        try:
            if set(environ.read_bytes().split(b"\0")) & entries:
                pids.append(int(environ.parent.name))
        except (OSError, ValueError):
            continue
    return pids


def command(pid):
    try:
        return pathlib.Path("/proc/%d/cmdline" % pid).read_bytes().replace(b"\0", b" ").decode()
    except OSError:
        return "(ended)"


def log_entry(log):
    return b"STUB_LOG=" + os.fsencode(log)


def lock_is_free(deps):
    return subprocess.run(["flock", "-n", str(deps / "seal.lock"), "true"]).returncode == 0


def check_ended(*runs, deps=None):
    """Nothing the runs started still runs, and the lock in `deps`, which a
    step's processes hold while they live, is free (given a moment for
    processes just killed to go)."""
    def ended():
        return not any(run.processes() for run in runs) and (deps is None or lock_is_free(deps))
    deadline = time.monotonic() + 2
    while not ended() and time.monotonic() < deadline:
        time.sleep(0.05)
    left = [pid for run in runs for pid in run.processes()]
    assert left == [], "processes of the run still run: %s" % [command(pid) for pid in left]
    assert deps is None or lock_is_free(deps)


def snapshot(prefix):
    return {str(p.relative_to(prefix)): p.read_bytes()
            for p in sorted(prefix.rglob("*")) if p.is_file()}


# The signals that stop set-up. A run starts with their default dispositions
# and none of them blocked, whatever the test run inherited (nohup, a
# background job of a script, a runner ignoring them): bash cannot trap a
# signal that was ignored when it started.
STOP_SIGNALS = (signal.SIGINT, signal.SIGHUP, signal.SIGTERM)


def default_stop_signals():
    for signum in STOP_SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


class Run:
    """A run of the step started in the background, its output in files."""

    def __init__(self, proc, out, err, log):
        self.proc, self.out, self.err, self.log = proc, out, err, log

    def stdout(self):
        return self.out.read_text()

    def stderr(self):
        return self.err.read_text()

    def calls(self):
        logged = self.log.read_text().splitlines() if self.log.exists() else []
        return [line.split()[1] for line in logged]

    def processes(self):
        return processes_with({log_entry(self.log)})

    def finish(self, timeout):
        """Waits for the run and every process it started (they hold its
        output); a run still going after `timeout` seconds is killed with its
        process group and reported."""
        try:
            self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.communicate()
            pytest.fail("set-up or a process it started still runs %s s later; output:\n%s%s"
                        % (timeout, self.stdout(), self.stderr()))
        return self.proc.returncode


class Step:
    """Runs the step with stubs: `step(prefix, **env)` returns (result, cmake
    calls); `step.start(name, prefix, **env)` starts it in the background."""

    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.stubs = tmp_path / "stubs"
        self.stubs.mkdir()
        (self.stubs / "cmake").write_text(CMAKE)
        (self.stubs / "curl").write_text(CURL % shutil.which("curl"))
        (self.stubs / "sha256sum").write_text(SHA256SUM % shutil.which("sha256sum"))
        (self.stubs / "mktemp").write_text(MKTEMP % shutil.which("mktemp"))
        venv_bin = tmp_path / "venv" / "bin"
        venv_bin.mkdir(parents=True)
        (venv_bin / "python").write_text('#!/bin/sh\nexec "%s" "$@"\n' % sys.executable)
        for stub in ("cmake", "curl", "sha256sum", "mktemp"):
            (self.stubs / stub).chmod(0o755)
        (venv_bin / "python").chmod(0o755)
        # A local index with a stand-in for the source distribution.
        page = tmp_path / "index" / "simple" / "pyfhel"
        page.mkdir(parents=True)
        (tmp_path / "index" / "files").mkdir()
        with tarfile.open(tmp_path / "index" / "files" / "Pyfhel-3.3.2.tar.gz", "w:gz") as tar:
            data = MEMPOOL.encode()
            info = tarfile.TarInfo(
                "Pyfhel-3.3.2/Pyfhel/backend/SEAL/native/src/seal/util/mempool.cpp")
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        (page / "index.html").write_text(
            '<a href="../../files/Pyfhel-3.3.2.tar.gz">Pyfhel-3.3.2.tar.gz</a>\n')
        (tmp_path / "pip.conf").write_text("")
        (tmp_path / "home").mkdir()
        (tmp_path / "runs").mkdir()
        self.calls = tmp_path / "cmake-calls.txt"
        self.started = []
        self.logs = {log_entry(self.calls)}

    def env(self, seal_prefix, log, extra):
        tmp_path = self.tmp_path
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PIP_", "QUORVANE_", "SEAL_"))}
        env.update(PATH="%s:%s" % (self.stubs, env["PATH"]), HOME=str(tmp_path / "home"),
                   QUORVANE_DEPS_DIR=str(tmp_path / "deps"),
                   QUORVANE_VENV=str(tmp_path / "venv"),
                   PIP_CONFIG_FILE=str(tmp_path / "pip.conf"),
                   PIP_INDEX_URL=(tmp_path / "index" / "simple").as_uri(), STUB_LOG=str(log))
        env.update(extra)
        self.logs.add(log_entry(log))
        if seal_prefix is not None:
            env["SEAL_PREFIX"] = str(seal_prefix)
        return env

    def __call__(self, seal_prefix=None, **extra):
        if self.calls.exists():
            self.calls.unlink()
        result = subprocess.run(["bash", str(SCRIPT)], env=self.env(seal_prefix, self.calls, extra),
                                capture_output=True, text=True, timeout=120,
                                preexec_fn=default_stop_signals)
        logged = self.calls.read_text().splitlines() if self.calls.exists() else []
        return result, [line.split()[1] for line in logged]

    def start(self, name, seal_prefix=None, **extra):
        runs = self.tmp_path / "runs"
        out, err = runs / (name + ".out"), runs / (name + ".err")
        with open(out, "w") as out_file, open(err, "w") as err_file:
            # Its own process group, so that a test can end whatever is left.
            proc = subprocess.Popen(["bash", str(SCRIPT)],
                                    env=self.env(seal_prefix, runs / (name + ".calls"), extra),
                                    stdout=out_file, stderr=err_file, start_new_session=True,
                                    preexec_fn=default_stop_signals)
        self.started.append(proc)
        return Run(proc, out, err, runs / (name + ".calls"))


    def end_all(self):
        """Kills what is left of the runs, and of the steps they started in
        sessions of their own."""
        for proc in self.started:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        for _ in range(10):
            left = processes_with(self.logs)
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)


@pytest.fixture
def step(tmp_path):
    step = Step(tmp_path)
    yield step
    step.end_all()


def wait_for(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail("timed out waiting for " + what)
        time.sleep(0.05)


ALIGNED = ("[setup] its seal/util/config.h defines SEAL_USE_ALIGNED_ALLOC: it was built with "
           "SEAL's aligned allocator, which does not check a failed allocation and writes "
           "through it, so running out of memory is not turned into MemoryError: the process "
           "crashes instead")
NOT_ALIGNED = ("[setup] its seal/util/config.h leaves SEAL_USE_ALIGNED_ALLOC undefined: its "
               "memory pools allocate with operator new, whose std::bad_alloc becomes "
               "MemoryError; but set-up's edit of util/mempool.cpp is not known to be in it, "
               "and without it an allocation failing in a thread-safe pool leaves the pool "
               "locked and the next buffer given back to that pool waits for ever, so running "
               "out of memory may hang the process instead")
MEMORY_TEST = ("[setup] tests/python/test_memory_limit.py, which runs SEAL out of memory on "
               "purpose, fails with it")
NO_STATIC = ("[setup] it has no static library libseal-3.7.a: the library links SEAL::seal, "
             "SEAL's static target")


@pytest.mark.parametrize("files, expected", [
    (seal_37(config_h(SEAL_USE_ALIGNED_ALLOC=True)), [ALIGNED, MEMORY_TEST]),
    (seal_37(), [NOT_ALIGNED, MEMORY_TEST + " unless it carries that edit"]),
    (seal_37(config_h(SEAL_USE_ALIGNED_ALLOC=True, SEAL_THROW_ON_TRANSPARENT_CIPHERTEXT=True,
                      SEAL_USE_ZSTD=False), static=False),
     [ALIGNED, MEMORY_TEST, "[setup] its configuration differs from set-up's build of SEAL: "
      "SEAL_THROW_ON_TRANSPARENT_CIPHERTEXT defined, SEAL_USE_ZSTD undefined", NO_STATIC]),
], ids=["aligned-allocator", "operator-new", "other-configuration"])
def test_a_seal_the_user_installed_is_used_as_it_is(tmp_path, step, files, expected):
    prefix = tmp_path / "user-seal"
    install_seal(prefix, dict(files, **{"lib/libother.a": b"\0other"}))
    before = snapshot(prefix)
    result, calls = step(prefix)
    assert result.returncode == 0, result.stderr
    assert snapshot(prefix) == before
    assert calls == []
    assert result.stdout.splitlines() == [
        "[setup] using the SEAL 3.7.1 at %s as it is: set-up did not build it (it has no "
        "quorvane-seal-build.txt), so it builds, replaces and deletes nothing there" % prefix
    ] + expected
    assert not (tmp_path / "deps").exists()


@pytest.mark.parametrize("files, found", [
    ({"include/SEAL-4.1/seal/seal.h": "", "lib/cmake/SEAL-4.1/SEALConfig.cmake": "",
      "lib/libseal-4.1.a": "", "lib/pkgconfig/seal.pc": ""},
     "include/SEAL-4.1 lib/libseal-4.1.a lib/cmake/SEAL-4.1 lib/pkgconfig/seal.pc"),
    ({"include/SEAL-3.7/seal/util/config.h": config_h(), "lib/libseal-3.7.a": ""},
     "include/SEAL-3.7 lib/libseal-3.7.a"),
    ({"lib/pkgconfig/seal.pc": "Name: SEAL\n"}, "lib/pkgconfig/seal.pc"),
], ids=["other-version", "no-cmake-package", "pkgconfig-only"])
def test_a_seal_set_up_cannot_use_is_refused_and_kept(tmp_path, step, files, found):
    prefix = tmp_path / "user-seal"
    install_seal(prefix, files)
    before = snapshot(prefix)
    result, calls = step(prefix)
    assert result.returncode == 1
    assert result.stderr == (
        "[setup] %s holds a SEAL that set-up did not build (it has no quorvane-seal-build.txt) "
        "and that is no complete SEAL 3.7 installation (include/SEAL-3.7/seal/util/config.h and "
        "lib/cmake/SEAL-3.7/SEALConfig.cmake): %s. Set-up deletes no file it did not create: "
        "set SEAL_PREFIX to a SEAL 3.7 installation or to a folder without SEAL, or unset it to "
        "use set-up's own SEAL in %s\n" % (prefix, found, tmp_path / "deps" / "seal-3.7.1"))
    assert snapshot(prefix) == before
    assert calls == []


def check_built(result, calls, prefix):
    assert result.returncode == 0, result.stderr
    assert calls == ["-S", "--build", "--install"]
    assert "[setup] building Microsoft SEAL 3.7.1 into %s" % prefix in result.stdout.splitlines()
    stamp = (prefix / STAMP).read_text()
    assert stamp.startswith(BUILD_ID_START) and "-DSEAL_USE_ALIGNED_ALLOC=OFF\n" in stamp
    assert (prefix / "include/SEAL-3.7/seal/util/config.h").read_text() == "installed\n"


# Prefixes set-up owns: its own (with or without a stamp), one with its stamp,
# and ones that hold no SEAL.
@pytest.mark.parametrize("own, stamp, files", [
    (True, "an older build\n", seal_37()),
    (True, None, seal_37()),
    (False, "an older build\n", seal_37()),
    (False, None, {}),
    (False, None, {"include/zlib.h": "", "lib/libother.a": b"\0other"}),
], ids=["own-stamp-differs", "own-no-stamp", "user-prefix-stamp-differs", "empty-folder",
        "no-seal-in-prefix"])
def test_a_prefix_set_up_owns_is_built_again_and_then_reused(tmp_path, step, own, stamp, files):
    prefix = tmp_path / "deps" / "seal-3.7.1" if own else tmp_path / "prefix"
    old = dict(files)
    if "include/SEAL-3.7/seal/util/config.h" in old:
        old["include/SEAL-3.7/seal/old-only.h"] = ""
    if stamp is not None:
        old[STAMP] = stamp
    install_seal(prefix, old)
    prefix.mkdir(parents=True, exist_ok=True)
    others = {k: v for k, v in snapshot(prefix).items() if "seal" not in k.lower()}
    result, calls = step(None if own else prefix)
    check_built(result, calls, prefix)
    assert not (prefix / "include/SEAL-3.7/seal/old-only.h").exists()
    after = snapshot(prefix)
    assert {k: v for k, v in after.items() if k in others} == others
    assert not (tmp_path / "deps" / "seal-src").exists()

    result, calls = step(None if own else prefix)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[setup] reusing Microsoft SEAL at %s\n" % prefix
    assert calls == []
    assert snapshot(prefix) == after


def test_an_interrupted_install_into_a_new_prefix_is_built_again(tmp_path, step):
    prefix = tmp_path / "missing" / "prefix"
    result, calls = step(prefix, STUB_FAIL_INSTALL="1")
    assert result.returncode == 1
    assert calls == ["-S", "--build", "--install"]
    assert (prefix / STAMP).read_text().startswith("unfinished install of:\n" + BUILD_ID_START)
    result, calls = step(prefix)
    check_built(result, calls, prefix)


# Prefixes whose names hold characters that are glob patterns; only the part
# after the prefix is a pattern.
PATTERN_NAMES = ["seal[1]", "s[!x]eal", "back\\slash", "se*al", "se?al", "[a-z]{1,2}"]


@pytest.mark.parametrize("name", PATTERN_NAMES)
@pytest.mark.parametrize("static", [True, False], ids=["static", "shared"])
def test_a_prefix_named_with_pattern_characters_is_taken_as_it_is(tmp_path, step, name, static):
    prefix = tmp_path / name
    install_seal(prefix, seal_37(static=static))
    before = snapshot(prefix)
    result, calls = step(prefix)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "[setup] using the SEAL 3.7.1 at %s as it is: set-up did not build it (it has no "
        "quorvane-seal-build.txt), so it builds, replaces and deletes nothing there" % prefix,
        NOT_ALIGNED, MEMORY_TEST + " unless it carries that edit"] + ([] if static else [NO_STATIC])
    assert snapshot(prefix) == before
    assert calls == []


def test_a_complete_seal_beside_a_prefix_named_as_a_pattern_is_not_taken_for_it(tmp_path, step):
    # "seal[12]" as a pattern matches "seal1", which holds a complete SEAL 3.7;
    # the prefix itself holds no CMake package.
    install_seal(tmp_path / "seal1", seal_37())
    prefix = tmp_path / "seal[12]"
    install_seal(prefix, {"include/SEAL-3.7/seal/util/config.h": config_h(),
                          "lib/libseal-3.7.a": ""})
    before = snapshot(tmp_path)
    result, calls = step(prefix)
    assert result.returncode == 1
    assert result.stderr.startswith(
        "[setup] %s holds a SEAL that set-up did not build (it has no quorvane-seal-build.txt) "
        "and that is no complete SEAL 3.7 installation" % prefix)
    assert result.stdout == ""
    assert calls == []
    assert snapshot(tmp_path) == before


def user_folder(deps):
    """A folder the user keeps in the deps folder under the name set-up once used
    for its builds, and a file beside it."""
    install_seal(deps / "seal-src", {"notes.txt": "mine\n", "Pyfhel-3.3.2.tar.gz": b"\x1f\x8b",
                                     "build/native/src/seal/util/config.h": "user's\n"})
    (deps / "seal-src" / "empty").mkdir()
    install_seal(deps, {"seal-build.keep": "mine too\n"})


@pytest.mark.parametrize("extra, returncode, built", [
    ({}, 0, True),
    ({"STUB_FAIL_INSTALL": "1"}, 1, False),
    ({"STUB_SIGNAL_BUILD": "TERM"}, 143, False),
    ({"STUB_SIGNAL_BUILD": "INT"}, 130, False),
], ids=["built", "install-fails", "terminated", "interrupted"])
def test_a_build_removes_only_the_folder_it_made(tmp_path, step, extra, returncode, built):
    deps = tmp_path / "deps"
    user_folder(deps)
    before = snapshot(deps)
    result, calls = step(None, **extra)
    assert result.returncode == returncode, result.stderr
    assert calls[:2] == ["-S", "--build"]
    # Nothing set-up made for the build is left but its lock; what the user
    # had is there byte for byte, its empty folder included.
    assert sorted(set(os.listdir(deps)) - {"seal-3.7.1"}) == [
        "seal-build.keep", "seal-src", "seal.lock"]
    assert {k: v for k, v in snapshot(deps).items()
            if not k.startswith("seal-3.7.1/") and k != "seal.lock"} == before
    assert (deps / "seal-src" / "empty").is_dir()
    assert ((deps / "seal-3.7.1" / "lib/cmake/SEAL-3.7/SEALConfig.cmake").exists()) == built
    assert lock_is_free(deps)


def complete(prefix):
    """Whether the prefix holds every file of the install under its final stamp."""
    return ((prefix / STAMP).read_text().startswith(BUILD_ID_START) and
            all((prefix / name).is_file() for name in INSTALL_FILES))


def work_folders(deps):
    return sorted(name for name in os.listdir(deps) if name.startswith("seal-build."))


def waiting_line(deps):
    return ("[setup] another set-up run holds %s: waiting for it to finish with SEAL"
            % (deps / "seal.lock"))


@pytest.mark.parametrize("own", [True, False], ids=["own-prefix", "prefix-without-seal"])
def test_a_second_run_at_once_waits_for_the_first_and_reuses_its_seal(tmp_path, step, own):
    deps = tmp_path / "deps"
    prefix = deps / "seal-3.7.1" if own else tmp_path / "prefix"
    release = tmp_path / "release-build"
    first = step.start("first", None if own else prefix, STUB_BUILD_UNTIL=str(release))
    wait_for(lambda: "--build" in first.calls(), "the first run's build")
    second = step.start("second", None if own else prefix)
    try:
        wait_for(lambda: waiting_line(deps) in second.stdout() or second.proc.poll() is not None,
                 "the second run to wait or end")
    finally:
        release.touch()
    assert first.finish(60) == 0, first.stderr()
    assert second.finish(60) == 0, second.stderr()
    assert second.stdout().splitlines() == [
        waiting_line(deps), "[setup] reusing Microsoft SEAL at %s" % prefix]
    assert second.calls() == []
    assert first.calls() == ["-S", "--build", "--install"]
    assert complete(prefix)
    assert (prefix / "lib/libseal-3.7.a").read_text() == "installed\n"
    assert work_folders(deps) == []


@pytest.mark.parametrize("own", [True, False], ids=["own-prefix", "stamped-prefix"])
def test_a_complete_prefix_is_reused_at_once_while_another_run_holds_the_lock(tmp_path, step,
                                                                             own):
    deps = tmp_path / "deps"
    prefix = deps / "seal-3.7.1" if own else tmp_path / "prefix"
    check_built(*step(None if own else prefix), prefix)
    after = snapshot(prefix)
    # The holder's work folder, which no other run may remove.
    install_seal(deps / "seal-build.abc123", {"build/CMakeCache.txt": "in use\n"})
    with open(deps / "seal.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        run = step.start("reuse", None if own else prefix)
        assert run.finish(10) == 0, run.stderr()
    assert run.stdout() == "[setup] reusing Microsoft SEAL at %s\n" % prefix
    assert run.calls() == []
    assert snapshot(prefix) == after
    assert work_folders(deps) == ["seal-build.abc123"]


def test_a_complete_prefix_is_reused_where_no_deps_folder_can_be_made(tmp_path, step):
    prefix = tmp_path / "prefix"
    check_built(*step(prefix), prefix)
    (tmp_path / "a-file").write_text("")
    result, calls = step(prefix, QUORVANE_DEPS_DIR=str(tmp_path / "a-file" / "deps"))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[setup] reusing Microsoft SEAL at %s\n" % prefix
    assert result.stderr == ""
    assert calls == []


@pytest.fixture
def open_folder():
    """A folder that every user can reach, with a copy of the step's scripts
    (the repository and pytest's folders may be closed to other users)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-setup-"))
    scripts = folder / "repo" / "scripts"
    scripts.mkdir(parents=True)
    for name in ("seal.sh", "python-env.sh"):
        shutil.copy(SCRIPT.parent / name, scripts / name)
        (scripts / name).chmod(0o644)
    for path in (folder, folder / "repo", scripts):
        path.chmod(0o755)
    yield folder
    for path in [folder, *folder.rglob("*")]:
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    shutil.rmtree(folder)


def tree(folder):
    """Every path in the folder with its mode, and a file's bytes."""
    return {str(path.relative_to(folder)):
            (path.lstat().st_mode, path.read_bytes() if path.is_file() else None)
            for path in [folder, *folder.rglob("*")]}


# Set-up runs as a user who cannot write what these cases make read-only:
# root writes anywhere, so a test run as root starts it as nobody, for whom
# root's files and folders of these modes are read-only as they are for
# their owner otherwise.
def as_another_user():
    return (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if os.geteuid() == 0 else [])


def deps_with(folder, lock=None, mode=0o755):
    """A deps folder of that mode, with a lock file of that mode."""
    deps = folder / "deps"
    deps.mkdir()
    if lock is not None:
        (deps / "seal.lock").touch()
        (deps / "seal.lock").chmod(lock)
    deps.chmod(mode)
    return deps


def lock_is_a_folder(folder):
    (folder / "deps" / "seal.lock").mkdir(parents=True)
    return folder / "deps"


def deps_in_a_file(folder):
    (folder / "a-file").write_text("")
    return folder / "a-file" / "deps"


def deps_in_a_read_only_folder(folder):
    (folder / "closed").mkdir()
    (folder / "closed").chmod(0o555)
    return folder / "closed" / "deps"


@pytest.mark.parametrize("make, error, stdout", [
    (lambda f: deps_with(f, lock=0o444), "cannot open the lock file {deps}/seal.lock "
     "(Permission denied)", ""),
    (lambda f: deps_with(f, mode=0o555), "cannot open the lock file {deps}/seal.lock "
     "(Permission denied)", ""),
    (lock_is_a_folder, "cannot open the lock file {deps}/seal.lock (Is a directory)", ""),
    (deps_in_a_file, "cannot make the deps folder {deps} (Not a directory)", ""),
    (deps_in_a_read_only_folder, "cannot make the deps folder {deps} (Permission denied)", ""),
    (lambda f: deps_with(f, lock=0o666, mode=0o555),
     "cannot make a work folder in {deps} (Permission denied)",
     "[setup] building Microsoft SEAL 3.7.1 into {deps}/seal-3.7.1\n"),
], ids=["lock-of-another-user", "deps-folder-read-only", "lock-is-a-folder", "deps-in-a-file",
        "deps-in-a-read-only-folder", "no-work-folder-in-deps-folder"])
def test_a_deps_folder_set_up_cannot_build_in_is_named_and_left_as_it_is(open_folder, make,
                                                                         error, stdout):
    deps = make(open_folder)
    before = tree(open_folder)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PIP_", "QUORVANE_", "SEAL_"))}
    env.update(HOME=str(open_folder), LC_ALL="C", QUORVANE_DEPS_DIR=str(deps),
               QUORVANE_VENV=str(open_folder / "venv"))
    result = subprocess.run(as_another_user() + ["bash", str(open_folder / "repo/scripts/seal.sh")],
                            env=env, cwd=open_folder, capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr == "[setup] " + error.format(deps=deps) + (
        ": set QUORVANE_DEPS_DIR to a folder of your own\n")
    assert result.stdout == stdout.format(deps=deps)
    assert tree(open_folder) == before


def test_a_signal_stops_a_run_that_waits_for_another(tmp_path, step):
    deps = tmp_path / "deps"
    release = tmp_path / "release-build"
    first = step.start("first", STUB_BUILD_UNTIL=str(release))
    wait_for(lambda: "--build" in first.calls(), "the first run's build")
    second = step.start("second")
    try:
        wait_for(lambda: waiting_line(deps) in second.stdout() or second.proc.poll() is not None,
                 "the second run to wait or end")
        assert waiting_line(deps) in second.stdout()
        second.proc.send_signal(signal.SIGTERM)
        assert second.finish(20) == 143, second.stderr()
        # Its wait for the lock ended with it.
        check_ended(second)
    finally:
        release.touch()
    assert second.calls() == []
    assert first.finish(60) == 0, first.stderr()
    check_ended(first, second, deps=deps)
    assert complete(deps / "seal-3.7.1")
    assert work_folders(deps) == []


# A stub step that takes a minute, stopped by a signal: set-up and every
# process it started end within seconds; one that ignores TERM is killed
# after its 5 s of grace.
@pytest.mark.parametrize("slow, signum, returncode, ignore_term", [
    ("build", signal.SIGHUP, 129, False),
    ("build", signal.SIGINT, 130, False),
    ("build", signal.SIGTERM, 143, False),
    ("download", signal.SIGTERM, 143, False),
    ("configure", signal.SIGINT, 130, False),
    ("install", signal.SIGTERM, 143, False),
    ("build", signal.SIGTERM, 143, True),
], ids=["build-hup", "build-int", "build-term", "download-term", "configure-int",
        "install-term", "build-ignores-term"])
def test_a_signal_stops_a_long_step_at_once(tmp_path, step, slow, signum, returncode,
                                            ignore_term):
    deps = tmp_path / "deps"
    mark = tmp_path / "slow-step"
    run = step.start("run", STUB_SLOW=slow, STUB_SLOW_MARK=str(mark),
                     STUB_IGNORE_TERM="1" if ignore_term else "")
    wait_for(mark.exists, "the slow %s" % slow)
    run.proc.send_signal(signum)
    assert run.finish(15) == returncode, run.stderr()
    check_ended(run, deps=deps)
    assert work_folders(deps) == []
    stamp = deps / "seal-3.7.1" / STAMP
    assert not stamp.exists() or stamp.read_text().startswith("unfinished install of:\n")


# A signal that comes while set-up makes its work folder: the folder is
# removed all the same.
@pytest.mark.parametrize("signum, returncode", [(signal.SIGINT, 130), (signal.SIGTERM, 143)],
                         ids=["int", "term"])
def test_a_signal_while_the_work_folder_is_made_removes_it(tmp_path, step, signum, returncode):
    deps = tmp_path / "deps"
    mark = tmp_path / "slow-step"
    run = step.start("run", STUB_SLOW="mktemp", STUB_SLOW_MARK=str(mark))
    wait_for(mark.exists, "the work folder to be made")
    assert len(work_folders(deps)) == 1
    run.proc.send_signal(signum)
    assert run.finish(15) == returncode, run.stderr()
    check_ended(run, deps=deps)
    assert work_folders(deps) == []


# The tests that signal the runs they start, or whose stub signals set-up.
SIGNALLING_TESTS = ["test_a_build_removes_only_the_folder_it_made",
                    "test_a_signal_stops_a_run_that_waits_for_another",
                    "test_a_signal_stops_a_long_step_at_once",
                    "test_a_signal_while_the_work_folder_is_made_removes_it"]
# Set in the child test run below, which must not start another.
IGNORED_SIGNALS_RUN = "QUORVANE_TEST_STARTED_WITH_SIGNALS_IGNORED"


@pytest.mark.skipif(IGNORED_SIGNALS_RUN in os.environ, reason="already the child run")
def test_signal_tests_pass_when_started_with_int_and_hup_ignored(tmp_path):
    # As under nohup or as a background job of a script.
    def ignore_int_and_hup():
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)

    here = pathlib.Path(__file__).resolve()
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
         "--basetemp", str(tmp_path / "child")] + ["%s::%s" % (here, name)
                                                   for name in SIGNALLING_TESTS],
        cwd=here.parent, env=dict(os.environ, **{IGNORED_SIGNALS_RUN: "1"}),
        preexec_fn=ignore_int_and_hup, capture_output=True, text=True, timeout=600)
    summary = result.stdout.splitlines()[-1] if result.stdout else ""
    assert result.returncode == 0, result.stdout + result.stderr
    # Every one of them ran and passed: none was skipped or left out.
    assert re.fullmatch(r"[1-9][0-9]* passed(, [0-9]+ warnings?)? in .*", summary), summary


@pytest.mark.parametrize("missing", INSTALL_FILES)
def test_an_install_that_lacks_a_file_is_not_stamped_and_is_built_again(tmp_path, step, missing):
    prefix = tmp_path / "deps" / "seal-3.7.1"
    result, calls = step(STUB_OMIT=missing)
    assert (prefix / STAMP).read_text().startswith("unfinished install of:\n" + BUILD_ID_START)
    assert result.returncode == 1
    assert calls == ["-S", "--build", "--install"]
    assert result.stderr == (
        "[setup] SEAL's install into %s lacks %s: the prefix stays marked unfinished and is "
        "built again next time\n" % (prefix, missing))
    result, calls = step()
    check_built(result, calls, prefix)
    assert complete(prefix)


# As an older set-up could leave it: stamped complete, a file missing.
@pytest.mark.parametrize("own, missing", [(True, name) for name in INSTALL_FILES] +
                         [(False, "lib/libseal-3.7.a")],
                         ids=INSTALL_FILES + ["stamped-prefix"])
def test_a_stamped_prefix_that_lacks_a_file_says_so_and_is_built_again(tmp_path, step, own,
                                                                       missing):
    prefix = tmp_path / "deps" / "seal-3.7.1" if own else tmp_path / "prefix"
    result, calls = step(None if own else prefix)
    check_built(result, calls, prefix)
    (prefix / missing).unlink()
    result, calls = step(None if own else prefix)
    check_built(result, calls, prefix)
    assert ("[setup] the SEAL at %s lacks %s: building it again" % (prefix, missing)
            in result.stdout.splitlines())
    assert complete(prefix)


# The mark a run writes into its work folder right after making it: set-up
# and the folder's name, then the run.
WORK_MARK = "quorvane-seal-work.txt"
WORK_MARK_LINES = re.compile(
    r"quorvane set-up work folder (?P<folder>[^\n]*)\n"
    r"made by scripts/seal\.sh \(process (?P<pid>[0-9]+), "
    r"(?P<time>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) UTC\); "
    r"removed when that run ends\n")
# The mark of older set-up runs, the same for every folder.
OLDER_MARK_TEXT = "the work folder of a set-up run (scripts/seal.sh), removed when it ends\n"


def mark_text(folder):
    return ("quorvane set-up work folder %s\nmade by scripts/seal.sh (process 4242, "
            "2024-05-06 07:08:09 UTC); removed when that run ends\n" % folder)


def work_folder(path, files, mark=True):
    """A folder as a run makes its work folder: the folder, at once its mark
    (the text given, or the one a run writes for that folder), then what the
    run writes there."""
    path.mkdir(parents=True)
    if mark:
        (path / WORK_MARK).write_text(mark_text(path.name) if mark is True else mark)
    install_seal(path, files)


# Work folders of killed runs: named as mktemp names them, carrying the mark
# written for them, holding at their top only what set-up writes there; they
# go with all they hold.
LEFT_BY_KILLED_RUNS = {
    "seal-build.abc123": {"Pyfhel-3.3.2.tar.gz.part": b"\x1f\x8b",
                          "build/native/src/seal/util/config.h": "left\n"},
    "seal-build.XyZ789": {"sdist.txt": "https://example.org/Pyfhel-3.3.2.tar.gz\n",
                          "Pyfhel-3.3.2.tar.gz": b"\x1f\x8b",
                          "Pyfhel-3.3.2/Pyfhel/backend/SEAL/CMakeLists.txt": "left\n",
                          "build/CMakeCache.txt": "left\n"},
    "seal-build.mrk000": {},
    # Files the user put into its build or source later go with it.
    "seal-build.usrin1": {"build/CMakeCache.txt": "left\n", "build/notes.txt": "mine\n",
                          "Pyfhel-3.3.2/mine/patch.diff": "mine\n"},
}
# Folders of other names, never looked at.
OTHER_FOLDERS = ["seal-build.keep-me", "seal-build.keep", "seal-build.abc12",
                 "seal-build.abc1234", "seal-build.ab-123", "seal-build.", "seal-src"]
NO_MARK = ("it lacks the mark quorvane-seal-work.txt that set-up writes into each work folder "
           "it makes")
NOT_ITS_MARK = "its quorvane-seal-work.txt is not a mark that set-up wrote for this folder"
# Folders named as mktemp's that are left, with the reason the log gives: no
# mark ("link": the mark is a link to a file elsewhere), a file of the mark's
# name that set-up did not write for the folder (its text given), or a name at
# the top that set-up does not write there.
USER_FOLDERS_NAMED_AS_WORK = {
    "seal-build.backup": (False, {"notes.txt": "mine\n"}, NO_MARK),
    # A folder of the user's that holds nothing (a run killed between mktemp
    # and its mark leaves one too): it carries no mark.
    "seal-build.emp000": (False, {}, NO_MARK),
    "seal-build.usrbld": (False, {"build/CMakeCache.txt": "left\n", "build/notes.txt": "mine\n"},
                          NO_MARK),
    "seal-build.nomark": (False, LEFT_BY_KILLED_RUNS["seal-build.XyZ789"], NO_MARK),
    "seal-build.mrkdir": (False, {WORK_MARK + "/notes.txt": "mine\n",
                                  "build/CMakeCache.txt": "left\n"}, NO_MARK),
    "seal-build.mrklnk": ("link", {"build/CMakeCache.txt": "left\n"}, NO_MARK),
    "seal-build.mytext": ("my notes on this build\n",
                          {"build/notes.txt": "mine\n", "Pyfhel-3.3.2/mine/patch.diff": "mine\n"},
                          NOT_ITS_MARK),
    "seal-build.older1": (OLDER_MARK_TEXT, {"build/CMakeCache.txt": "left\n",
                                            "build/notes.txt": "mine\n"}, NOT_ITS_MARK),
    # Copied from another work folder, or made for a folder whose name this
    # one's starts with.
    "seal-build.copied": (mark_text("seal-build.abc123"), {"build/notes.txt": "mine\n"},
                          NOT_ITS_MARK),
    "seal-build.name12": (mark_text("seal-build.name1"), {"build/notes.txt": "mine\n"},
                          NOT_ITS_MARK),
    # Set-up's first line with another second, or none; the first line with
    # a NUL byte before its end.
    "seal-build.line2x": ("quorvane set-up work folder seal-build.line2x\nmy notes\n",
                          {"build/notes.txt": "mine\n"}, NOT_ITS_MARK),
    "seal-build.line1o": ("quorvane set-up work folder seal-build.line1o\n",
                          {"build/notes.txt": "mine\n"}, NOT_ITS_MARK),
    "seal-build.nulend": (mark_text("seal-build.nulend").replace("\n", "\0\n", 1),
                          {"build/notes.txt": "mine\n"}, NOT_ITS_MARK),
    "seal-build.mixed1": (True, {"build/CMakeCache.txt": "mine\n", "notes.txt": "mine\n"},
                          "it holds notes.txt, which set-up does not write there"),
    "seal-build.hidden": (True, {"sdist.txt": "mine\n", ".notes": "mine\n"},
                          "it holds .notes, which set-up does not write there"),
    "seal-build.spaced": (True, {"Pyfhel-3.3.2.tar.gz.part Pyfhel-3.3.2.tar.gz": "mine\n"},
                          "it holds Pyfhel-3.3.2.tar.gz.part Pyfhel-3.3.2.tar.gz, which set-up "
                          "does not write there"),
}


def work_lines(stdout):
    return sorted(line for line in stdout.splitlines()
                  if line.startswith(("[setup] leaving ", "[setup] remov")))


@pytest.mark.parametrize("built_before", [False, True], ids=["next-run-builds",
                                                             "next-run-reuses"])
def test_work_folders_left_by_killed_runs_are_removed_and_nothing_else(tmp_path, step,
                                                                      built_before):
    deps = tmp_path / "deps"
    if built_before:
        result, calls = step()
        check_built(result, calls, deps / "seal-3.7.1")
    for name, files in LEFT_BY_KILLED_RUNS.items():
        work_folder(deps / name, files)
    for name in OTHER_FOLDERS:
        install_seal(deps / name, {"notes.txt": "mine\n"})
    # A marked folder that a link leads to, outside the deps folder.
    outside = tmp_path / "outside"
    work_folder(outside, {"notes.txt": "mine\n"})
    for name, (mark, files, _) in USER_FOLDERS_NAMED_AS_WORK.items():
        work_folder(deps / name, files, mark=False if mark == "link" else mark)
        if mark == "link":
            (deps / name / WORK_MARK).symlink_to(outside / WORK_MARK)
    install_seal(deps, {"seal-build.fil123": "a file\n"})
    (deps / "seal-build.lnk123").symlink_to(outside, target_is_directory=True)
    kept = {k: v for k, v in snapshot(deps).items()
            if k.split("/")[0] not in list(LEFT_BY_KILLED_RUNS) + ["seal-3.7.1", "seal.lock"]}
    outside_before = snapshot(outside)

    result, calls = step()
    assert result.returncode == 0, result.stderr
    assert calls == ([] if built_before else ["-S", "--build", "--install"])
    # What the user had is there byte for byte.
    assert [name for name in USER_FOLDERS_NAMED_AS_WORK if not (deps / name).is_dir()] == []
    assert {k: v for k, v in snapshot(deps).items()
            if k.split("/")[0] not in ["seal-3.7.1", "seal.lock"]} == kept
    assert (deps / "seal-build.lnk123").is_symlink()
    assert (deps / "seal-build.mrklnk" / WORK_MARK).is_symlink()
    assert snapshot(outside) == outside_before
    for name in LEFT_BY_KILLED_RUNS:
        assert not os.path.lexists(deps / name)
    assert work_folders(deps) == sorted(
        [n for n in OTHER_FOLDERS if n.startswith("seal-build.")] +
        list(USER_FOLDERS_NAMED_AS_WORK) + ["seal-build.fil123", "seal-build.lnk123"])
    # One line for each folder of the pattern, removed or left.
    assert work_lines(result.stdout) == sorted(
        ["[setup] removing %s, left by an earlier set-up run" % (deps / name)
         for name in LEFT_BY_KILLED_RUNS] +
        ["[setup] leaving %s: %s" % (deps / name, reason)
         for name, (_, _, reason) in USER_FOLDERS_NAMED_AS_WORK.items()] +
        ["[setup] leaving %s: it is not a folder" % (deps / "seal-build.fil123"),
         "[setup] leaving %s: it is a symbolic link, not a work folder set-up made"
         % (deps / "seal-build.lnk123")])
    assert complete(deps / "seal-3.7.1")


def test_the_work_folder_of_a_killed_run_is_removed_by_the_next_run(tmp_path, step):
    deps = tmp_path / "deps"
    release = tmp_path / "release-build"
    started = time.time()
    killed = step.start("killed", STUB_BUILD_UNTIL=str(release))
    wait_for(lambda: "--build" in killed.calls(), "the run's build")
    [work] = work_folders(deps)
    # The mark names the folder and the run that made it.
    mark = WORK_MARK_LINES.fullmatch((deps / work / WORK_MARK).read_text())
    assert mark, (deps / work / WORK_MARK).read_text()
    assert (mark["folder"], int(mark["pid"])) == (work, killed.proc.pid)
    made = calendar.timegm(time.strptime(mark["time"], "%Y-%m-%d %H:%M:%S"))
    assert int(started) <= made <= time.time()
    # KILL ends set-up but not its build, which holds the lock until it ends.
    os.killpg(killed.proc.pid, signal.SIGKILL)
    killed.proc.wait()
    release.touch()
    wait_for(lambda: lock_is_free(deps), "the killed run's build to end")
    assert work_folders(deps) == [work]

    result, calls = step()
    check_built(result, calls, deps / "seal-3.7.1")
    assert work_lines(result.stdout) == [
        "[setup] removing %s, left by an earlier set-up run" % (deps / work)]
    assert work_folders(deps) == []
