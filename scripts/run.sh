#!/usr/bin/env bash
# Installs what is missing, builds zuv-private and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build >/dev/null
exec ./build/zuv-private genesis
