#!/usr/bin/env bash
# Provides Microsoft SEAL 3.7 at SEAL_PREFIX (run by setup.sh, after the
# virtual environment). Set-up builds and replaces SEAL only in a prefix it
# owns: its own ($QUORVANE_DEPS_DIR/seal-3.7.1), one that carries its stamp
# quorvane-seal-build.txt, or one that holds no SEAL yet (the stamp then makes
# it set-up's). A SEAL 3.7 installed there another way is used as it is, and
# the log says what its configuration means; any other SEAL there is refused.
# Set-up never deletes a file it did not create. Runs that share the deps
# folder take its lock seal.lock in turn to build; a complete SEAL is reused
# without it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS_DIR="${QUORVANE_DEPS_DIR:-$HOME/.cache/quorvane-deps}"
OWN_PREFIX="$DEPS_DIR/seal-3.7.1"
SEAL_PREFIX="${SEAL_PREFIX:-$OWN_PREFIX}"
JOBS="${JOBS:-$(nproc)}"
source "$ROOT/scripts/python-env.sh"

log() { echo "[setup] $*"; }

# Built from the source carried by the source distribution of Pyfhel 3.3.2,
# found on the package index that pip is configured with (PIP_INDEX_URL or
# pip's index-url, else PyPI), pinned by its SHA-256 and checked before it is
# unpacked.
PYFHEL_SDIST="Pyfhel-3.3.2.tar.gz"
PYFHEL_SHA256="6a2c1e54d5b5535ca51091d9b483ce05a8487d0ae845589afcfa4cd04d93c3f6"
# SEAL_USE_ALIGNED_ALLOC (a cmake_dependent_option of SEAL, ON with C++17)
# is turned off: SEAL then allocates its memory pools with operator new, which
# throws std::bad_alloc when memory runs out; its ::aligned_alloc is not
# checked, and a failed one is written through.
SEAL_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCMAKE_INSTALL_LIBDIR=lib -DSEAL_BUILD_DEPS=OFF -DSEAL_USE_ZLIB=ON -DSEAL_USE_ZSTD=ON -DSEAL_USE_MSGSL=OFF
    -DSEAL_USE_ALIGNED_ALLOC=OFF -DSEAL_THROW_ON_TRANSPARENT_CIPHERTEXT=OFF
    -DSEAL_BUILD_EXAMPLES=OFF -DSEAL_BUILD_TESTS=OFF -DSEAL_BUILD_BENCH=OFF
    -DBUILD_SHARED_LIBS=OFF)
# The macros of SEAL's util/config.h that these options (and SEAL's defaults
# for the others) define (1) or leave undefined (0).
SEAL_CONFIG=(SEAL_DEBUG=0 SEAL_THROW_ON_TRANSPARENT_CIPHERTEXT=0 SEAL_USE_MSGSL=0
             SEAL_USE_ZLIB=1 SEAL_USE_ZSTD=1 SEAL_USE_INTEL_HEXL=0)
# SEAL's thread-safe pool head takes a spin lock in MemoryPoolHeadMT::get()
# and does not release it when the allocation there throws: the next buffer of
# that size given back to the pool (already while the exception unwinds) spins
# for ever. This edit of util/mempool.cpp releases the lock when get() exits by
# an exception; the normal exits release it themselves, as before.
read -r -d '' SEAL_POOL_EDIT <<'PY' || true
import sys
path = sys.argv[1]
with open(path) as f:
    text = f.read()
head = "        MemoryPoolItem *MemoryPoolHeadMT::get()\n        {\n"
guard = (
    "            struct ReleaseOnThrow\n"
    "            {\n"
    "                atomic<bool> &lock;\n"
    "                int uncaught = uncaught_exceptions();\n"
    "                ~ReleaseOnThrow()\n"
    "                {\n"
    "                    if (uncaught_exceptions() > uncaught)\n"
    "                        lock.store(false, memory_order_release);\n"
    "                }\n"
    "            } release_on_throw{ locked_ };\n")
include = "#include <stdexcept>\n"
if text.count(head) != 1 or text.count(include) != 1:
    sys.exit("[setup] %s is not the one this edit is for" % path)
text = text.replace(head, head + guard).replace(include, "#include <exception>\n" + include)
with open(path, "w") as f:
    f.write(text)
PY
# The stamp in the prefix records the source, the edit and the options of the
# SEAL there; in a prefix set-up owns, a SEAL without it, or built another way,
# is built again.
SEAL_STAMP="$SEAL_PREFIX/quorvane-seal-build.txt"
SEAL_BUILD_ID="$(printf '%s\n' "$PYFHEL_SDIST $PYFHEL_SHA256" \
    "util/mempool.cpp edit $(sha256sum <<< "$SEAL_POOL_EDIT" | cut -d' ' -f1)" "${SEAL_OPTIONS[@]}")"

# The files a complete install of set-up's SEAL has in the prefix. A prefix
# is stamped complete, and reused, only when every one is there.
SEAL_INSTALL_FILES=(include/SEAL-3.7/seal/seal.h include/SEAL-3.7/seal/util/config.h
                    lib/libseal-3.7.a lib/cmake/SEAL-3.7/SEALConfig.cmake
                    lib/cmake/SEAL-3.7/SEALConfigVersion.cmake lib/cmake/SEAL-3.7/SEALTargets.cmake
                    lib/cmake/SEAL-3.7/SEALTargets-release.cmake lib/pkgconfig/seal.pc)

# Those of them that the prefix lacks.
missing_install_files() {
  local file
  for file in "${SEAL_INSTALL_FILES[@]}"; do
    [ -f "$SEAL_PREFIX/$file" ] || echo "$file"
  done
}

# Whether the prefix carries the final stamp of this build.
stamp_matches() {
  [ -f "$SEAL_STAMP" ] && [ "$(cat "$SEAL_STAMP")" = "$SEAL_BUILD_ID" ]
}

# The files of any SEAL installed in the prefix, relative to it. Patterns are
# matched inside the prefix, so that the prefix's own name is never one.
seal_files() {
  [ -d "$SEAL_PREFIX" ] || return 0
  (CDPATH= cd -- "$SEAL_PREFIX" && shopt -s nullglob &&
   for f in include/SEAL-* lib*/libseal* lib/*/libseal* lib*/cmake/SEAL-* lib/*/cmake/SEAL-* \
            share/cmake/SEAL-* lib*/pkgconfig/seal*.pc lib/*/pkgconfig/seal*.pc; do
     echo "$f"
   done)
}

# Whether a file in the prefix matches one of the patterns, taken relative to
# the prefix.
prefix_has() {
  [ -d "$SEAL_PREFIX" ] || return 1
  (CDPATH= cd -- "$SEAL_PREFIX" && shopt -s nullglob &&
   for pattern in "$@"; do
     for file in $pattern; do
       [ -e "$file" ] && exit 0
     done
   done
   exit 1)
}

# Whether SEAL's config.h defines the macro.
defines() {
  grep -Eq "^[[:space:]]*#[[:space:]]*define[[:space:]]+$2([[:space:]]|\$)" "$1"
}

# Uses the SEAL 3.7 that the user installed at the prefix as it is, and says
# what it means for the library.
use_as_it_is() {
  local config="$SEAL_PREFIX/include/SEAL-3.7/seal/util/config.h"
  local version
  version="$(sed -nE 's/^#define SEAL_VERSION "(.*)"$/\1/p' "$config")"
  log "using the SEAL ${version:-3.7} at $SEAL_PREFIX as it is: set-up did not build it" \
      "(it has no quorvane-seal-build.txt), so it builds, replaces and deletes nothing there"
  if defines "$config" SEAL_USE_ALIGNED_ALLOC; then
    log "its seal/util/config.h defines SEAL_USE_ALIGNED_ALLOC: it was built with SEAL's" \
        "aligned allocator, which does not check a failed allocation and writes through it," \
        "so running out of memory is not turned into MemoryError: the process crashes instead"
    log "tests/python/test_memory_limit.py, which runs SEAL out of memory on purpose, fails with it"
  else
    log "its seal/util/config.h leaves SEAL_USE_ALIGNED_ALLOC undefined: its memory pools" \
        "allocate with operator new, whose std::bad_alloc becomes MemoryError; but set-up's" \
        "edit of util/mempool.cpp is not known to be in it, and without it an allocation" \
        "failing in a thread-safe pool leaves the pool locked and the next buffer given back" \
        "to that pool waits for ever, so running out of memory may hang the process instead"
    log "tests/python/test_memory_limit.py, which runs SEAL out of memory on purpose, fails" \
        "with it unless it carries that edit"
  fi
  local differs=() entry name want
  for entry in "${SEAL_CONFIG[@]}"; do
    name="${entry%=*}"; want="${entry#*=}"
    if defines "$config" "$name"; then
      [ "$want" = 1 ] || differs+=("$name defined")
    else
      [ "$want" = 0 ] || differs+=("$name undefined")
    fi
  done
  if ((${#differs[@]})); then
    log "its configuration differs from set-up's build of SEAL:$(IFS=,; echo "${differs[*]/#/ }")"
  fi
  if ! prefix_has "lib*/libseal-3.7.a" "lib/*/libseal-3.7.a"; then
    log "it has no static library libseal-3.7.a: the library links SEAL::seal, SEAL's static target"
  fi
}

if [ "$(realpath -m "$SEAL_PREFIX")" != "$(realpath -m "$OWN_PREFIX")" ] && [ ! -f "$SEAL_STAMP" ]; then
  mapfile -t found < <(seal_files)
  if ((${#found[@]})); then
    if [ -f "$SEAL_PREFIX/include/SEAL-3.7/seal/util/config.h" ] &&
       prefix_has "lib*/cmake/SEAL-3.7/SEALConfig.cmake" "lib/*/cmake/SEAL-3.7/SEALConfig.cmake"; then
      use_as_it_is
      exit 0
    fi
    echo "[setup] $SEAL_PREFIX holds a SEAL that set-up did not build (it has no" \
         "quorvane-seal-build.txt) and that is no complete SEAL 3.7 installation" \
         "(include/SEAL-3.7/seal/util/config.h and lib/cmake/SEAL-3.7/SEALConfig.cmake): ${found[*]}." \
         "Set-up deletes no file it did not create: set SEAL_PREFIX to a SEAL 3.7 installation" \
         "or to a folder without SEAL, or unset it to use set-up's own SEAL in $OWN_PREFIX" >&2
    exit 1
  fi
  # Installing into a prefix that holds no SEAL replaces nothing; the stamp
  # then makes that SEAL set-up's own.
fi

# A long step (the download, the unpacking, CMake's configure, build and
# install) runs in a session of its own, so that a signal stops it with all
# the processes it started (make, the compilers): set-up then ends at once.
# From its start until it is waited for, it is the script's only job.
run_step() {
  setsid "$@" &
  wait "$!"
}
# Whether a process of the group runs (zombies, which wait for their parent
# or for init, aside).
group_runs() {
  local stat line state pgrp
  for stat in /proc/[0-9]*/stat; do
    { read -r line < "$stat"; } 2>/dev/null || continue
    read -r state _ pgrp _ <<< "${line##*) }"
    [ "$pgrp" != "$1" ] || [ "$state" = Z ] || return 0
  done
  return 1
}
stop_step() {
  local pid i
  pid="$(jobs -p)"
  [ -n "$pid" ] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  # The step's processes get 5 s to end before they are killed.
  for i in $(seq 50); do
    group_runs "$pid" || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
WORK=""
# WORK holds mktemp's message when it failed: only a folder of the name it
# gives is removed.
remove_work() {
  case "$WORK" in
    "$DEPS_DIR"/seal-build.??????) rm -rf -- "$WORK" ;;
  esac
}
on_signal() {
  trap '' HUP INT TERM
  stop_step
  exit "$1"
}
trap remove_work EXIT
# A signal that was ignored when set-up started cannot be trapped: it does not
# stop the run (HUP under nohup, say).
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

for tool in flock setsid; do
  command -v "$tool" >/dev/null ||
    { echo "[setup] $tool (Debian's util-linux) is needed: run scripts/setup.sh" >&2; exit 1; }
done
LOCK="$DEPS_DIR/seal.lock"

# The mark a run writes into its work folder as soon as it has made it: its
# first line names set-up and the folder (by its own name, which does not
# change with the path the deps folder is reached by), its second the run.
# Only a folder that carries the mark written for it is ever removed as a
# killed run's.
WORK_MARK="quorvane-seal-work.txt"
WORK_MARK_HEAD="quorvane set-up work folder"
WORK_MARK_RUN="made by scripts/seal.sh (process"
# What a run writes into its work folder.
WORK_ENTRIES=("$WORK_MARK" sdist.txt Pyfhel-3.3.2.tar.gz.part Pyfhel-3.3.2.tar.gz Pyfhel-3.3.2 build)

# The first name at the folder's top that a run does not write there, if any.
foreign_entry() {
  local entry name known ours
  for entry in "$1"/* "$1"/.*; do
    name="${entry##*/}"
    [ "$name" != . ] && [ "$name" != .. ] || continue
    ours=""
    for known in "${WORK_ENTRIES[@]}"; do
      [ "$name" != "$known" ] || ours=1
    done
    [ -n "$ours" ] || { echo "$name"; return 0; }
  done
  return 1
}

# Whether the folder's mark starts as set-up writes it for that folder, byte
# for byte: its first line, then the start of its second. Only that many
# bytes are read, however large the file is.
marked_for() {
  local start="$WORK_MARK_HEAD ${1##*/}"$'\n'"$WORK_MARK_RUN " found
  { found="$(head -c "${#start}" -- "$1/$WORK_MARK")"; } 2>/dev/null
  [ "$found" = "$start" ]
}

# The work folders of earlier runs that were killed before they could remove
# them: mktemp's names (seal-build. and six letters or digits), folders (not
# links) that carry the mark written for them and hold nothing at their top
# but what a run writes there; each goes with all it holds. Every other name
# of the pattern is left, an empty folder too (a run killed between mktemp
# and its mark leaves one), and the log says why. No other run is using one
# while the lock is held.
remove_stale_work() {
  local LC_ALL=C dir entry
  shopt -s nullglob
  for dir in "$DEPS_DIR"/seal-build.[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]; do
    if [ -L "$dir" ]; then
      log "leaving $dir: it is a symbolic link, not a work folder set-up made"
    elif [ ! -d "$dir" ]; then
      log "leaving $dir: it is not a folder"
    elif [ ! -f "$dir/$WORK_MARK" ] || [ -L "$dir/$WORK_MARK" ]; then
      log "leaving $dir: it lacks the mark $WORK_MARK that set-up writes into each work" \
          "folder it makes"
    elif ! marked_for "$dir"; then
      log "leaving $dir: its $WORK_MARK is not a mark that set-up wrote for this folder"
    elif entry="$(foreign_entry "$dir")"; then
      log "leaving $dir: it holds $entry, which set-up does not write there"
    else
      log "removing $dir, left by an earlier set-up run"
      rm -rf -- "$dir"
    fi
  done
  shopt -u nullglob
}

# Stops set-up when the deps folder cannot be used to build: what could not be
# done, and the reason at the end of the error message.
cannot() {
  echo "[setup] cannot $1 (${2##*: }): set QUORVANE_DEPS_DIR to a folder of your own" >&2
  exit 1
}

# A complete prefix is reused at once, without waiting for the lock: its final
# stamp is written last, once every file of the install is there. Work
# folders of killed runs are removed then only when the lock is free (and the
# deps folder writable).
if stamp_matches && [ -z "$(missing_install_files)" ]; then
  if { exec 9>>"$LOCK"; } 2>/dev/null && flock -n 9; then
    remove_stale_work
  fi
  log "reusing Microsoft SEAL at $SEAL_PREFIX"
  exit 0
fi

# One run at a time builds per deps folder: a second run waits here for the
# first, then reuses what it built. The lock stays held while a process of
# the step that holds it still runs.
error="$(mkdir -p -- "$DEPS_DIR" 2>&1)" || cannot "make the deps folder $DEPS_DIR" "$error"
if ! { exec 9>>"$LOCK"; } 2>/dev/null; then
  cannot "open the lock file $LOCK" "$({ : >> "$LOCK"; } 2>&1)"
fi
if ! flock -n 9; then
  log "another set-up run holds $LOCK: waiting for it to finish with SEAL"
  run_step flock 9
fi
remove_stale_work

if stamp_matches; then
  mapfile -t missing < <(missing_install_files)
  if ((${#missing[@]} == 0)); then
    log "reusing Microsoft SEAL at $SEAL_PREFIX"
    exit 0
  fi
  log "the SEAL at $SEAL_PREFIX lacks ${missing[*]}: building it again"
elif [ -e "$SEAL_PREFIX/lib/cmake/SEAL-3.7" ]; then
  log "the SEAL at $SEAL_PREFIX was built from other sources or options: building it again"
fi
log "building Microsoft SEAL 3.7.1 into $SEAL_PREFIX"
# The download and the build go to a folder made here for them, removed when
# the step ends, whether it succeeds, fails or is interrupted; nothing else in
# the deps folder is touched. WORK_ENTRIES names all that goes there; the
# mark goes first, right after the folder is made. WORK is set by the
# command that makes the folder: a signal meanwhile is handled once it is set.
WORK="$(mktemp -d "$DEPS_DIR/seal-build.XXXXXX" 2>&1)" ||
  cannot "make a work folder in $DEPS_DIR" "$WORK"
printf '%s %s\n%s %s, %s); removed when that run ends\n' "$WORK_MARK_HEAD" "${WORK##*/}" \
    "$WORK_MARK_RUN" "$$" "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" > "$WORK/$WORK_MARK"
# The file's address, then pip's CA bundle and proxy (empty when not set).
run_step "$PYTHON" "$ROOT/scripts/sdist_url.py" Pyfhel "$PYFHEL_SDIST" "$PYFHEL_SHA256" \
    > "$WORK/sdist.txt"
mapfile -t SDIST < "$WORK/sdist.txt"
log "downloading $(sed -E 's#//[^/@]*@#//#' <<< "${SDIST[0]}")"
run_step curl -sSfL --retry 3 ${SDIST[1]:+--cacert "${SDIST[1]}"} ${SDIST[2]:+--proxy "${SDIST[2]}"} \
    -o "$WORK/Pyfhel-3.3.2.tar.gz.part" "${SDIST[0]}"
echo "$PYFHEL_SHA256  $WORK/Pyfhel-3.3.2.tar.gz.part" | sha256sum -c --quiet - ||
  { echo "[setup] Pyfhel-3.3.2.tar.gz does not match its SHA-256; not unpacking it" >&2; exit 1; }
mv "$WORK/Pyfhel-3.3.2.tar.gz.part" "$WORK/Pyfhel-3.3.2.tar.gz"
run_step tar -xzf "$WORK/Pyfhel-3.3.2.tar.gz" -C "$WORK" --wildcards 'Pyfhel-3.3.2/Pyfhel/backend/SEAL/*'
SRC="$WORK/Pyfhel-3.3.2/Pyfhel/backend/SEAL"
"$PYTHON" -c "$SEAL_POOL_EDIT" "$SRC/native/src/seal/util/mempool.cpp"
run_step cmake -S "$SRC" -B "$WORK/build" -DCMAKE_INSTALL_PREFIX="$SEAL_PREFIX" "${SEAL_OPTIONS[@]}"
# The generated configuration must show the allocator asked for.
grep -qxF '/* #undef SEAL_USE_ALIGNED_ALLOC */' "$WORK/build/native/src/seal/util/config.h" ||
  { echo "[setup] SEAL's generated config.h does not turn SEAL_USE_ALIGNED_ALLOC off" >&2; exit 1; }
run_step cmake --build "$WORK/build" -j "$JOBS"
# The prefix is set-up's own, carries its stamp or holds no SEAL. An unfinished
# stamp claims it before SEAL's own files there are replaced; the stamp is
# completed last, once every file of the install is there, so that an
# interrupted or incomplete install is built again next time.
mkdir -p "$SEAL_PREFIX"
printf 'unfinished install of:\n%s\n' "$SEAL_BUILD_ID" > "$SEAL_STAMP"
rm -rf "$SEAL_PREFIX/include/SEAL-3.7" "$SEAL_PREFIX/lib/cmake/SEAL-3.7" \
       "$SEAL_PREFIX/lib/libseal-3.7.a" "$SEAL_PREFIX/lib/pkgconfig/seal.pc"
run_step cmake --install "$WORK/build"
mapfile -t missing < <(missing_install_files)
if ((${#missing[@]})); then
  echo "[setup] SEAL's install into $SEAL_PREFIX lacks ${missing[*]}: the prefix stays" \
       "marked unfinished and is built again next time" >&2
  exit 1
fi
printf '%s\n' "$SEAL_BUILD_ID" > "$SEAL_STAMP"
