#!/usr/bin/env bash
# Configures and builds one build folder:
#   scripts/build.sh [folder] [--target NAME]... [cmake options...]
# Without --target it builds everything the configuration holds. The build
# tool's status line and the compiler's messages go to the terminal; a failed
# configuration or compilation ends the script with its status.
#
# Builds in one folder take turns: each holds a lock on the folder's
# .build-lock (flock) from the configuration to the end of the build, and a
# second one says that it waits for the first. Two at once would relink the
# same programs under each other (a node started meanwhile fails with "Text
# file busy") and leave the build tool's records torn, so that a later build
# redoes work already done. scripts/run.sh and scripts/test.sh build through
# this script.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
targets=()
options=()
while (($#)); do
  if [[ "$1" == --target ]]; then
    [[ $# -ge 2 ]] || { echo "build: --target needs a name" >&2; exit 2; }
    targets+=(--target "$2")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
jobs=${ZUV_JOBS:-$(nproc)}

mkdir -p "$dir"
lock="$dir/.build-lock"
[[ -e "$lock" ]] || : >>"$lock"
# Read-only is enough for flock, and lets a user who may not write the folder
# wait all the same (the build itself then fails with the system's message).
exec {lock_fd}<"$lock"
if ! flock --nonblock "$lock_fd"; then
  echo "build: another build is running in $dir/; waiting for it to end"
  flock "$lock_fd"
  echo "build: the other build in $dir/ has ended; building"
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
