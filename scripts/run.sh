#!/usr/bin/env bash
# The one command for a fresh machine: installs what is missing, builds
# zuv-private (and nothing else) and starts a local node. Ctrl-C stops the
# node; the chain stays in the data folder and the next start finds it whole.
#
# Run it as your own user, not through sudo: it calls sudo itself, only to
# install missing Debian packages, and everything it writes (the build folder,
# the data folder, the token) then belongs to you.
#
# Settings, by environment:
#   ZUV_BIND       address and port the node listens on; default 127.0.0.1:18880.
#                  The miner and the wallets then need --node http://ADDRESS:PORT.
#   ZUV_DATA       the node's data folder, created owner-only if missing;
#                  default data/ in the clone. The database is private-node.db in it.
#   ZUV_RPC_TOKEN  the node's API token. When it is not set, a token is
#                  generated once, kept owner-only in ~/.config/zuv/rpc-token
#                  and reused.
#   ZUV_JOBS       build jobs; default: every core.
#   ZUV_SKIP_SANITIZERS  as for scripts/test.sh, whose configuration of
#                  build/ this script repeats.
#
# The build folder is build/, configured exactly as scripts/test.sh configures
# it, so a later scripts/test.sh builds only what is still missing there.
set -euo pipefail
cd "$(dirname "$0")/.."

bind=${ZUV_BIND:-127.0.0.1:18880}
data=${ZUV_DATA:-data}

if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && $(stat -c %u .) -ne 0 ]]; then
  echo "run: this clone belongs to $(stat -c %U .); run 'bash scripts/run.sh' as that user, not through sudo." >&2
  echo "     It asks for sudo itself when packages are missing; a build, data folder and token made" >&2
  echo "     as root would be root's." >&2
  exit 1
fi

bash scripts/setup.sh

# The normal tree of scripts/test.sh: the same options, so that neither script
# rebuilds what the other built.
unit_tests=outside-sanitizers
[[ "${ZUV_SKIP_SANITIZERS:-0}" == 1 ]] && unit_tests=all
if [[ -x build/zuv-private ]]; then
  echo "run: bringing build/zuv-private up to date"
else
  # Measured on a fresh clone pinned to 2 cores, ZUV_JOBS=2, no ccache.
  echo "run: building build/zuv-private for the first time: about 4 minutes on 2 cores, longer on a busy machine"
fi
bash scripts/build.sh build --target zuv-private -DZUV_DESKTOP=ON "-DZUV_UNIT_TESTS=$unit_tests" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

if [[ -z "${ZUV_RPC_TOKEN:-}" ]]; then
  token_file="${XDG_CONFIG_HOME:-$HOME/.config}/zuv/rpc-token"
  if [[ ! -s "$token_file" ]]; then
    (umask 077 && mkdir -p "$(dirname "$token_file")" &&
      head -c 36 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n' > "$token_file")
    echo "run: generated an API token in $token_file (owner-only)"
  fi
  ZUV_RPC_TOKEN=$(cat "$token_file")
  export ZUV_RPC_TOKEN
  echo "run: using the token in $token_file; for the miner and wallets in another shell:"
  echo "       export ZUV_RPC_TOKEN=\"\$(cat $token_file)\""
fi
# Owner-only: the node refuses a data folder that others may write.
(umask 077 && mkdir -p "$data")
echo "run: starting the node on $bind with its chain in $data/private-node.db; Ctrl-C stops it"
exec ./build/zuv-private node --db "$data/private-node.db" --bind "$bind"
