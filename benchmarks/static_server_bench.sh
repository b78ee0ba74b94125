#!/usr/bin/env bash
# The static web server of `kivo-devtool run --web` against nginx serving the
# same files on the same machine in the same run, both started as users start
# them. Requests per second with one request per connection (wrk with
# "Connection: close"), for a 2 KB file at 1, 16 and 64 connections and a
# 1 MB file at 1 connection. The two servers take turns in every round, so a
# change in the machine's load falls on both; each figure is the median of the
# rounds, with the lowest and highest beside it.
# Usage: benchmarks/static_server_bench.sh [kivo-devtool binary]
# Needs nginx-light, wrk and curl (benchmarks/setup_bench_tools.sh).
# BENCH_DURATION (per measurement, default 4s), BENCH_ROUNDS (default 5).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/src/kivo-devtool}"
duration="${BENCH_DURATION:-4s}"
rounds="${BENCH_ROUNDS:-5}"
for tool in nginx wrk curl python3; do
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
chmod -R 755 "$work"
echo '{}' > "$project/index.json"
echo '{"active":{"version":"1.0.0","channel":"stable"},"downloads":{}}' > "$project/.kivo/engine/meta.json"
head -c 2048 /dev/urandom | base64 -w 76 | head -c 2048 > "$engine/small.js"
head -c $((1024 * 1024)) /dev/urandom > "$engine/large.bin"
echo '<!doctype html><p>bench</p>' > "$engine/index.html"
chmod 644 "$engine"/*

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

kivo_port="$(free_port)"
(cd "$project" && exec "$bin" run --web --port "$kivo_port" 2>"$work/kivo.err" >/dev/null) &
pids+=($!)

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
    curl -sf -o /dev/null "http://127.0.0.1:$1/small.js" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not come up" >&2
  cat "$work/kivo.err" >&2
  exit 1
}
wait_up "$kivo_port"
wait_up "$nginx_port"
for f in small.js large.bin; do
  cmp <(curl -s "http://127.0.0.1:$kivo_port/$f") "$engine/$f"
  cmp <(curl -s "http://127.0.0.1:$nginx_port/$f") "$engine/$f"
done

# rps PORT FILE CONNECTIONS
rps() {
  local threads=$(( $3 < 4 ? $3 : 4 ))
  wrk -t"$threads" -c"$3" -d"$duration" -H 'Connection: close' "http://127.0.0.1:$1/$2" \
    | awk '/Requests\/sec/ {print $2} /Non-2xx|Socket errors/ {print "  (" $0 ")" > "/dev/stderr"}'
}
# median, lowest and highest of the numbers on standard input
summary() { sort -n | awk '{a[NR]=$1} END {printf "%.0f %.0f %.0f", a[int((NR+1)/2)], a[1], a[NR]}'; }

shapes=("small.js 1" "small.js 16" "small.js 64" "large.bin 1")
declare -A kivo_runs nginx_runs
for _ in $(seq 1 "$rounds"); do
  for shape in "${shapes[@]}"; do
    read -r file conns <<<"$shape"
    kivo_runs[$shape]+="$(rps "$kivo_port" "$file" "$conns") "
    nginx_runs[$shape]+="$(rps "$nginx_port" "$file" "$conns") "
  done
done

echo "Requests per second, one request per connection, $rounds alternating rounds of $duration (median, lowest-highest):"
printf '  %-22s %22s %22s %7s\n' "file, connections" "kivo-devtool" "nginx" "ratio"
for shape in "${shapes[@]}"; do
  read -r file conns <<<"$shape"
  read -r km kl kh <<<"$(tr ' ' '\n' <<<"${kivo_runs[$shape]}" | grep . | summary)"
  read -r nm nl nh <<<"$(tr ' ' '\n' <<<"${nginx_runs[$shape]}" | grep . | summary)"
  label="$([[ $file == small.js ]] && echo "2 KB" || echo "1 MB"), $conns"
  printf '  %-22s %8s (%6s-%6s) %8s (%6s-%6s) %7.2f\n' "$label" "$km" "$kl" "$kh" "$nm" "$nl" "$nh" \
    "$(echo "$km / $nm" | bc -l)"
done
