#!/usr/bin/env bash
# Installs what is missing, builds zuv-private and starts a local node on
# 127.0.0.1:18880 with its database in data/.
# The node's API token comes from ZUV_RPC_TOKEN; when that is not set, a token
# is generated once, kept owner-only in ~/.config/zuv/rpc-token and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build >/dev/null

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
(umask 077 && mkdir -p data)
exec ./build/zuv-private node --db data/private-node.db --bind 127.0.0.1:18880
