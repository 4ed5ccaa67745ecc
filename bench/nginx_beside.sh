# Sourced by the benchmark scripts that set the node beside nginx serving a
# static file: loopback ports, waiting for an address to answer, and an
# nginx under "$work/nginx" serving one file of a given length as
# /status.json, configured as one serves a small static file fast (access
# log off, sendfile, an open-file cache, keep-alive connections never closed
# by a request count or a short time-out: the node closes none either); and
# installing what they need. The caller sets $work and calls
# stop_static_nginx from its exit trap. $bench_server_cpus (a taskset -c
# list), when set, is where both servers run.

nginx_started=""

# install_bench_tools LABEL: wrk, nginx and curl from Debian when missing.
install_bench_tools() {
  local missing=() sudo_cmd=()
  command -v wrk >/dev/null 2>&1 || missing+=(wrk)
  [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
  command -v curl >/dev/null 2>&1 || missing+=(curl)
  ((${#missing[@]})) || return 0
  echo "$1: installing ${missing[*]}"
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

wait_http() {
  for _ in $(seq 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): $1 never answered" >&2
  return 1
}

# server_prefix: taskset on $bench_server_cpus, or nothing, for the servers'
# command lines (taskset execs the server, so $! is the server's pid).
server_prefix() {
  server_on=()
  [[ -z "${bench_server_cpus:-}" ]] || server_on=(taskset -c "$bench_server_cpus")
}

# start_bench_node [DB_FOLDER]: build/zuv-private on a free port, on a copy
# of the chain database in DB_FOLDER (its node.db files) or on a fresh one,
# under $work, with a random token that never leaves the script (passed in
# the environment, not on a command line); sets node_port, token and
# node_pid, which stop_bench_node ends.
start_bench_node() {
  node_port=$(free_port)
  token=$(head -c 24 /dev/urandom | base64 | tr '+/' 'ab')
  if [[ -n "${1:-}" ]]; then
    local f
    for f in "$1"/node.db*; do
      [[ "$f" == *.lock ]] || cp "$f" "$work/"
    done
  fi
  server_prefix
  ZUV_RPC_TOKEN=$token "${server_on[@]}" ./build/zuv-private node --db "$work/node.db" --bind "127.0.0.1:$node_port" \
    >"$work/node.log" 2>&1 &
  node_pid=$!
  wait_http "http://127.0.0.1:$node_port/status" || { cat "$work/node.log" >&2; return 1; }
}

stop_bench_node() {
  if [[ -n "${node_pid:-}" ]]; then
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
}

# start_static_nginx BYTES: sets nginx_port and nginx_workers.
start_static_nginx() {
  mkdir -p "$work/nginx/www" "$work/nginx/logs"
  head -c "$1" /dev/zero | tr '\0' 'x' >"$work/nginx/www/status.json"
  nginx_port=$(free_port)
  # One worker for each core nginx is given (nginx_workers): the servers'
  # cores, or else every core this script may use. Not "auto", which counts
  # the machine's cores, not the ones nginx may run on (8 workers on 2 cores
  # under taskset): workers crowding each other on too few cores slow nginx
  # and flatter the node.
  if [[ -n "${bench_server_cpus:-}" ]]; then
    nginx_workers=$(taskset -c "$bench_server_cpus" nproc)
  else
    nginx_workers=$(nproc)
  fi
  cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=64 inactive=300s;
  open_file_cache_valid 300s;
  keepalive_timeout 300s;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    default_type application/json;
  }
}
EOF
  server_prefix
  "${server_on[@]}" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'user root;' 2>/dev/null ||
    "${server_on[@]}" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
  nginx_started=1
  wait_http "http://127.0.0.1:$nginx_port/status.json"
}

stop_static_nginx() {
  [[ -n "$nginx_started" ]] || return 0
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null || true
  # Wait for the master to go, so the folder it writes in can go too.
  for _ in $(seq 50); do [[ -e "$work/nginx/nginx.pid" ]] || break; sleep 0.1; done
}
