#!/usr/bin/env bash
# Configures and builds one build folder:
#   scripts/build.sh [folder] [--target NAME]... [cmake options...]
# Without --target it builds everything the configuration holds. The build
# tool's status line and the compiler's messages go to the terminal; a failed
# configuration or compilation ends the script with its status.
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
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
