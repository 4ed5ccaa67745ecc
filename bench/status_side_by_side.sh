#!/usr/bin/env bash
# /status beside nginx serving a static file of the same length, configured
# as one serves a small file fast (bench/nginx_beside.sh: sendfile, an
# open-file cache, long keep-alive, access log off), on loopback, with the
# same wrk settings (64 connections), in alternating rounds. The node runs on
# a copy of a chain of BLOCKS blocks (default 2,000; built with
# chain_growth_side_by_side.py's recipe under WORK, default
# build-side-by-side/, when missing), not on an empty one. With 4 cores or
# more, wrk runs on the first half of them and both servers on the other
# half (taskset), so the load generator takes no server's core; wrk's
# threads are as many as its cores, at most 4. nginx has one worker for each
# core the servers are given (all this script's cores below 4). Each round gives two ratios,
# node over nginx: requests per second, and CPU time per request (user +
# system ticks of every process of each server, from /proc/<pid>/stat, over
# wrk's count). Prints each round, the min and median of the rounds, and the
# load average before and after (the machine may be shared). Installs wrk
# and nginx (Debian) when missing; they serve only this script.
#   bench/status_side_by_side.sh [seconds] [rounds] [blocks] [work]
# Goals: requests per second at least 0.8 of nginx's, CPU per request at
# most 2 times nginx's.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
rounds=${2:-3}
blocks=${3:-2000}
chain_work=${4:-build-side-by-side}
connections=64

# The cores this script may use: wrk on the first half, the servers on the rest.
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
wrk_cpus=""
bench_server_cpus=""
threads=4
if ((${#cpus[@]} >= 4)); then
  half=$((${#cpus[@]} / 2))
  wrk_cpus=$(IFS=,; echo "${cpus[*]:0:half}")
  bench_server_cpus=$(IFS=,; echo "${cpus[*]:half}")
  threads=$((half < 4 ? half : 4))
fi

# shellcheck source=bench/nginx_beside.sh
. bench/nginx_beside.sh  # the working folder is the tree's root
install_bench_tools status
[[ -x build/zuv-private ]] || bash scripts/build.sh build >/dev/null

work=$(mktemp -d)
node_pid=""
cleanup() {
  stop_bench_node
  stop_static_nginx
  rm -rf "$work"
}
trap cleanup EXIT


chain="$chain_work/chain-$blocks"
if [[ ! -f "$chain/complete" ]]; then
  echo "status: building a $blocks-block chain in $chain ..."
  python3 -c 'import sys; sys.path.insert(0, "bench")
from chain_growth_side_by_side import build_chain
build_chain("build/zuv-private", sys.argv[1], int(sys.argv[2]))' "$chain" "$blocks"
fi
start_bench_node "$chain/db"
height=$(curl -fsS "http://127.0.0.1:$node_port/status" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("height", d))')

# nginx with one static file as long as the /status reply.
status_size=$(curl -fsS "http://127.0.0.1:$node_port/status" | wc -c)
start_static_nginx "$status_size"
nginx_master=$(cat "$work/nginx/nginx.pid")

# User + system ticks of these processes (all their threads).
ticks() {
  local total=0 pid line
  for pid in "$@"; do
    line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    line=${line##*) }  # the fields after the command name, from field 3 on
    read -r -a f <<<"$line"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}
node_pids() { echo "$node_pid"; }
nginx_pids() { echo "$nginx_master" $(ps --ppid "$nginx_master" -o pid= 2>/dev/null); }

# One wrk run against $2 while measuring the processes named by $1; prints
# "requests-per-second ticks-per-request errors". Non-2xx answers end the
# script; socket errors (wrk's 2 s time-outs on a loaded machine) are
# counted and shown.
measure() {
  local pids out before after requests rate errors
  pids=$($1)
  before=$(ticks $pids)
  if [[ -n "$wrk_cpus" ]]; then
    out=$(taskset -c "$wrk_cpus" wrk -t "$threads" -c "$connections" -d "${seconds}s" "$2")
  else
    out=$(wrk -t "$threads" -c "$connections" -d "${seconds}s" "$2")
  fi
  after=$(ticks $pids)
  echo "$out" >>"$work/wrk.log"
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "status: non-2xx answers from $2:" >&2
    echo "$out" >&2
    exit 1
  fi
  errors=0
  if grep -q 'Socket errors' <<<"$out"; then
    errors=$(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1+\2+\3+\4/p' <<<"$out")
    errors=$((errors))
  fi
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  awk -v r="$rate" -v t=$((after - before)) -v n="$requests" -v e="$errors" 'BEGIN { printf "%s %.9f %d\n", r, t / n, e }'
}

echo "status: wrk -t$threads -c$connections, ${seconds} s a run, $rounds rounds, $(nproc) cores;" \
  "reply and file $status_size B; node on $chain (height $height)"
echo "status: wrk on cores ${wrk_cpus:-any}, node and nginx on ${bench_server_cpus:-any} ($nginx_workers nginx workers, one a core)"
echo "status: load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
rate_ratios=()
cpu_ratios=()
for ((i = 1; i <= rounds; i++)); do
  # The order alternates, so neither server always runs first.
  if ((i % 2)); then
    read -r nginx_rate nginx_cpu nginx_errors < <(measure nginx_pids "http://127.0.0.1:$nginx_port/status.json")
    read -r node_rate node_cpu node_errors < <(measure node_pids "http://127.0.0.1:$node_port/status")
  else
    read -r node_rate node_cpu node_errors < <(measure node_pids "http://127.0.0.1:$node_port/status")
    read -r nginx_rate nginx_cpu nginx_errors < <(measure nginx_pids "http://127.0.0.1:$nginx_port/status.json")
  fi
  rr=$(awk -v a="$node_rate" -v b="$nginx_rate" 'BEGIN { printf "%.3f", a / b }')
  cr=$(awk -v a="$node_cpu" -v b="$nginx_cpu" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  rate_ratios+=("$rr")
  cpu_ratios+=("$cr")
  printf 'round %d: nginx %10s req/s  node %10s req/s  req/s ratio %s  CPU/request ratio %s' \
    "$i" "$nginx_rate" "$node_rate" "$rr" "$cr"
  printf '  (socket errors nginx %s node %s; load %s)\n' "$nginx_errors" "$node_errors" "$(cut -d' ' -f1 /proc/loadavg)"
done
kill -0 "$node_pid" 2>/dev/null || { echo "status: the node died" >&2; cat "$work/node.log" >&2; exit 1; }

summary() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "min %s  median %s", v[1], v[int((NR + 1) / 2)] }'; }
echo "req/s, node over nginx:           $(summary "${rate_ratios[@]}")   (goal: at least 0.8)"
echo "CPU per request, node over nginx: $(summary "${cpu_ratios[@]}")   (goal: at most 2)"
echo "status: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
