#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Quiet and quick
# when everything is already present; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsodium-dev libargon2-dev libssl-dev libutf8proc-dev
  libsqlite3-dev sqlite3
  libacl1-dev  # the data folder's access ACL
  acl  # setfacl and getfacl: scripts/run.sh makes and checks the token file by them
  libboost1.81-dev
  libcurl4-openssl-dev
  libcli11-dev
  libqrcodegencpp-dev
  librsvg2-bin zbar-tools
  dosfstools fusefat
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecp256k1-dev  # benchmarks only: the yardstick of bench_zk and bench_replay_crypto
  libsimdjson-dev  # benchmarks only: the yardstick of bench_reader
  faketime util-linux  # benchmarks only: bench/chain_growth_side_by_side.py (a node clock ahead, taskset)
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  nlohmann-json3-dev
  python3
  # the desktop wallet's window, and its tests in a real window under Xvfb
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
  xvfb webkit2gtk-driver xdotool x11-utils
)
if [[ -n "${ZUV_EXTRA_PACKAGES:-}" ]]; then
  read -r -a extra <<<"$ZUV_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
