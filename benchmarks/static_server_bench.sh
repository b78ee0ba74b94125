#!/usr/bin/env bash
# The static web server of `kivo-devtool run --web` against nginx serving the
# same files on the same machine in the same run:
#   1. requests per second for one small file, one request per connection
#      (wrk with "Connection: close"), both servers given the same time;
#   2. the time to fetch a 100 MB file with curl (median of several runs).
# Usage: benchmarks/static_server_bench.sh [kivo-devtool binary]
# Needs nginx-light, wrk and curl (benchmarks/setup_bench_tools.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/src/kivo-devtool}"
duration="${BENCH_DURATION:-10s}"
threads="${BENCH_THREADS:-4}"
connections="${BENCH_CONNECTIONS:-64}"
runs="${BENCH_RUNS:-7}"
for tool in nginx wrk curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run benchmarks/setup_bench_tools.sh" >&2; exit 1; }
done
[[ -x "$bin" ]] || { echo "no kivo-devtool at $bin (build it first)" >&2; exit 1; }

work="$(mktemp -d)"
# nginx's workers drop to an unprivileged user when started as root; they must read the files too.
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

project="$work/project"
engine="$project/.kivo/engine/1.0.0/web-universal"
mkdir -p "$engine"
echo '{}' > "$project/index.json"
echo '{"active":{"version":"1.0.0","channel":"stable"},"downloads":{}}' > "$project/.kivo/engine/meta.json"
head -c 4096 /dev/urandom | base64 -w 76 | head -c 4096 > "$engine/bench.js"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$engine/big.bin"
echo '<!doctype html><p>bench</p>' > "$engine/index.html"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# kivo-devtool run --web
kivo_port="$(free_port)"
(cd "$project" && exec "$bin" run --web --port "$kivo_port" 2>"$work/kivo.err" >/dev/null) &
pids+=($!)

# nginx with a configuration of its own, everything under the work folder.
nginx_port="$(free_port)"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/javascript js; application/octet-stream bin; text/html html; }
  server { listen 127.0.0.1:$nginx_port; root $engine; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_up() {
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/bench.js" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not come up" >&2
  cat "$work/kivo.err" >&2
  exit 1
}
wait_up "$kivo_port"
wait_up "$nginx_port"
cmp <(curl -s "http://127.0.0.1:$kivo_port/bench.js") "$engine/bench.js"
cmp <(curl -s "http://127.0.0.1:$nginx_port/bench.js") "$engine/bench.js"

rps() {
  wrk -t"$threads" -c"$connections" -d"$duration" -H 'Connection: close' "http://127.0.0.1:$1/bench.js" \
    | awk '/Requests\/sec/ {print $2} /Non-2xx|Socket errors/ {print "  (" $0 ")" > "/dev/stderr"}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The two servers take turns, so that a change in the machine's load falls on both.
rounds="${BENCH_ROUNDS:-3}"
echo "Requests per second, one 4 KiB file, one request per connection ($threads threads, $connections connections, $duration, median of $rounds alternating rounds):"
kivo_all=() nginx_all=()
for _ in $(seq 1 "$rounds"); do
  kivo_all+=("$(rps "$kivo_port")")
  nginx_all+=("$(rps "$nginx_port")")
done
kivo_rps="$(printf '%s\n' "${kivo_all[@]}" | median)"
nginx_rps="$(printf '%s\n' "${nginx_all[@]}" | median)"
printf '  kivo-devtool  %10.0f   (%s)\n  nginx         %10.0f   (%s)\n  ratio         %10.2f\n' \
  "$kivo_rps" "${kivo_all[*]}" "$nginx_rps" "${nginx_all[*]}" "$(echo "$kivo_rps / $nginx_rps" | bc -l)"

fetch_time() { curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$1/big.bin"; }
echo "Seconds to fetch a 100 MB file with curl (median of $runs alternating fetches):"
fetch_time "$kivo_port" >/dev/null
fetch_time "$nginx_port" >/dev/null
kivo_times=() nginx_times=()
for _ in $(seq 1 "$runs"); do
  kivo_times+=("$(fetch_time "$kivo_port")")
  nginx_times+=("$(fetch_time "$nginx_port")")
done
kivo_big="$(printf '%s\n' "${kivo_times[@]}" | median)"
nginx_big="$(printf '%s\n' "${nginx_times[@]}" | median)"
printf '  kivo-devtool  %10.3f\n  nginx         %10.3f\n  ratio         %10.2f\n' "$kivo_big" "$nginx_big" \
  "$(echo "$kivo_big / $nginx_big" | bc -l)"
