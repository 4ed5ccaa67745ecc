#!/usr/bin/env bash
# Load on a local node, side by side with nginx in the same run: wrk with 64
# connections for 10 seconds against the node's /status, against a protected
# /template/{miner}, and against nginx serving a static file as large as the
# /status reply. Prints requests per second, the ratio to nginx, and every
# error or non-2xx answer wrk saw. Installs wrk and nginx (Debian) when they
# are missing, so the test command does not pay for them.
#   bench/load_status.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${2:-64}
threads=4

# shellcheck source=bench/nginx_beside.sh
. bench/nginx_beside.sh  # the working folder is the tree's root
install_bench_tools load
[[ -x build/zuv-private ]] || bash scripts/build.sh build >/dev/null

work=$(mktemp -d)
node_pid=""
cleanup() {
  stop_bench_node
  stop_static_nginx
  rm -rf "$work"
}
trap cleanup EXIT


start_bench_node

# A valid miner address: the Ed25519 base point's encoding as the key.
key=5866666666666666666666666666666666666666666666666666666666666666
sum=$(printf '%s' "zuv-shielded-devnet-2:$key" | sha256sum | cut -c1-8)
miner="zuvdev2$key$sum"
curl -fsS -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$node_port/template/$miner"

# nginx with one static file of the /status reply's size.
status_size=$(curl -fsS "http://127.0.0.1:$node_port/status" | wc -c)
start_static_nginx "$status_size"

# One wrk run; prints "rate errors" (errors: socket errors plus non-2xx).
run_wrk() {
  local out
  out=$(wrk -t "$threads" -c "$connections" -d "${seconds}s" "$@")
  echo "$out" >>"$work/wrk.log"
  local rate errors=0
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  if grep -q 'Socket errors' <<<"$out"; then
    errors=$((errors + $(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1+\2+\3+\4/p' <<<"$out")))
  fi
  if grep -q 'Non-2xx' <<<"$out"; then
    errors=$((errors + $(awk '/Non-2xx/ {print $NF}' <<<"$out")))
  fi
  echo "$rate $errors"
}

read -r nginx_rate nginx_errors < <(run_wrk "http://127.0.0.1:$nginx_port/status.json")
read -r status_rate status_errors < <(run_wrk "http://127.0.0.1:$node_port/status")
read -r template_rate template_errors < <(run_wrk -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$node_port/template/$miner")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", 100 * a / b }'; }
echo "load: ${connections} connections, ${seconds} s each, wrk with ${threads} threads, $(nproc) cores"
printf '%-34s %12s req/s  errors %s\n' "nginx static file (${status_size} B)" "$nginx_rate" "$nginx_errors"
printf '%-34s %12s req/s  errors %s  (%s %% of nginx)\n' "node /status" "$status_rate" "$status_errors" \
  "$(ratio "$status_rate" "$nginx_rate")"
printf '%-34s %12s req/s  errors %s  (%s %% of nginx)\n' "node /template/{miner} (token)" "$template_rate" \
  "$template_errors" "$(ratio "$template_rate" "$nginx_rate")"
kill -0 "$node_pid" 2>/dev/null || { echo "load: the node died" >&2; cat "$work/node.log" >&2; exit 1; }
if ((status_errors + template_errors > 0)); then
  echo "load: the node answered with errors" >&2
  exit 1
fi
