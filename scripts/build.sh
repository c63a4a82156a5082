#!/usr/bin/env bash
# Builds the library, the C++ tests and the Python module in build/ and installs
# the module into the project's virtual environment (see python-env.sh).
#   bash scripts/build.sh                everything (scripts/test.sh)
#   bash scripts/build.sh --module-only  the library and the module (scripts/demo.sh)
# Both configure build/ alike, so either reuses what the other built. The
# build's whole output goes to build/build.log; the terminal gets its stages
# and a progress line about every 20 seconds (never more than 21 apart).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source "$ROOT/scripts/python-env.sh"
targets=()
case "${1:-}" in
  "") ;;
  --module-only) targets=(--config-settings=build.targets=_pyquorvanelite_cppwrappers) ;;
  *) echo "usage: bash scripts/build.sh [--module-only]" >&2; exit 2 ;;
esac
# CMake looks for SEAL first in SEAL_PREFIX, the prefix setup.sh installs it into.
SEAL_PREFIX="${SEAL_PREFIX:-${QUORVANE_DEPS_DIR:-$HOME/.cache/quorvane-deps}/seal-3.7.1}"
export SEAL_PREFIX

LOG="$ROOT/build/build.log"
mkdir -p "$ROOT/build"

# Seconds between progress lines (tests shorten it).
INTERVAL="${QUORVANE_BUILD_PROGRESS_SECONDS:-20}"

# Reads the build's output, keeps it in LOG and prints the stages, the
# result, and every INTERVAL seconds (also when the build is silent) the last
# build step finished.
progress() {
  local line="" pending="" step="" start=$SECONDS last=$SECONDS status wait
  : > "$LOG"
  while :; do
    status=0
    # Waits only for what is left of the interval, so that a line read just
    # before it ends does not put off the progress line by a whole interval.
    wait=$((INTERVAL - (SECONDS - last)))
    ((wait >= 1)) || wait=1
    IFS= read -r -t "$wait" line || status=$?
    if ((status > 128)); then
      pending+="$line"   # a timeout keeps what it read of a line
    elif [ -n "$pending$line" ]; then
      line="$pending$line"
      pending=""
      printf '%s\n' "$line" >> "$LOG"
      line="${line#"${line%%[![:space:]]*}"}"   # pip indents the build's output
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]]; then
        step="step ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} (${BASH_REMATCH[3]})"
      elif [[ $line == "*** "* ]]; then
        echo "[build] ${line#\*\*\* }"
        last=$SECONDS
      elif [[ $line == "Successfully installed "* ]]; then
        echo "[build] $line"
      fi
    fi
    ((status == 0 || status > 128)) || break
    line=""
    if ((SECONDS - last >= INTERVAL)); then
      echo "[build] $((SECONDS - start)) s${step:+, $step}"
      last=$SECONDS
    fi
  done
}

# build/ is kept between runs (incremental builds) and holds the C++ tests.
status=0
"$PYTHON" -m pip install --disable-pip-version-check --no-build-isolation -v . \
    --config-settings=build-dir=build \
    --config-settings=cmake.define.QUORVANE_BUILD_TESTS=ON "${targets[@]}" 2>&1 |
  progress || status=$?
if ((status != 0)); then
  # The first failed step and what follows it, else the end of the log.
  if grep -q "^ *FAILED: " "$LOG"; then
    sed -n '/^ *FAILED: /,$p' "$LOG" | head -n 80 >&2
  else
    tail -n 40 "$LOG" >&2
  fi
  echo "[build] failed (exit $status); the whole output is in $LOG" >&2
  exit "$status"
fi
