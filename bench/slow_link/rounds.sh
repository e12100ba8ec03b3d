#!/usr/bin/env bash
# The rounds of scripts/bench-slow-link, run inside the end-to-end sandbox
# (private mount and network namespaces, the bench CA as the only trusted
# one). Starts nginx on 127.0.0.1:8444 and, for each round trip, the delaying
# proxy on 127.0.0.1:8443 (the update port of the end-to-end build) in front
# of it; then, for each workload, alternates the program (installing the
# offered version) with curl fetching the same URLs in one process. Prints
# one line per run:
#   run RTT_MS ITEMS ours|curl MILLISECONDS CONNECTIONS MILLISECONDS_TO_LAST
# the last: from the start until nginx answered the run's last request, that
# is the run without what the program does after its downloads (running the
# executables and the wallpaper script, recording the version).
#
# The program runs on a pseudo-terminal of its own (PTY_RUN, kelvo-pty-run),
# as on a board, with TERM set.
#
# rounds.sh WORK PROGRAM PROXY ROUNDS PTY_RUN
set -euo pipefail
work=$1 program=$2 proxy=$3 rounds=$4 pty_run=$5
installed=v1.0.0_d01.01.24 offered=v1.1.0_d01.02.24
base=https://127.0.0.1:8443/kelvo-os
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

nginx_pid= proxy_pid=
stop() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
trap 'stop "$proxy_pid"; stop "$nginx_pid"' EXIT

mkdir -p "$work/nginx/tmp"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
user root;
worker_processes 1;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  # Which requests shared a connection, and when each was answered.
  log_format connections '\$connection \$request_uri \$status \$msec';
  access_log $work/nginx/access.log connections;
  keepalive_timeout 75s;
  server {
    listen 127.0.0.1:8444 ssl;
    ssl_certificate $work/certs/server.crt;
    ssl_certificate_key $work/certs/server.key;
    root $work/www;
  }
}
CONF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

# Waits until FILE exists, or fails after 5 s.
await() {
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.025; done
  echo "rounds.sh: $2 did not start" >&2
  exit 1
}
for _ in $(seq 200); do curl -s -o /dev/null https://127.0.0.1:8444/ && break; sleep 0.025; done

now_ns() { date +%s%N; }
# figures START END: "MILLISECONDS CONNECTIONS MILLISECONDS_TO_LAST"
figures() {
  local conns last
  conns=$(awk '{ print $1 }' "$work/nginx/access.log" | sort -u | wc -l)
  last=$(awk -v s="$1" '{ t = $4 } END { printf "%d", t * 1000 - s / 1e6 }' "$work/nginx/access.log")
  echo "$(( ($2 - $1) / 1000000 )) $conns $last"
}

# run_ours, run_curl ITEMS: the run's figures
run_ours() {
  printf '%s' "$installed" > /usr/local/kelvo-os-version
  : > "$work/nginx/access.log"
  local start=$(now_ns)
  env -i PATH="$work/standins:$system_path" LANG=C.UTF-8 TERM=xterm KELVO_BENCH_ANSWER=0 \
    "$pty_run" "$program" < /dev/null > /dev/null 2> "$work/ours.err" ||
    { echo "rounds.sh: the program failed:" >&2; tail -3 "$work/ours.err" >&2; exit 1; }
  local end=$(now_ns)
  [ "$(cat /usr/local/kelvo-os-version)" = "$offered" ] || { echo "rounds.sh: $offered not recorded" >&2; exit 1; }
  figures "$start" "$end"
}

# The program's requests, in its order: the table, the version's preinst
# (which the server does not have: 404), its items, its postinst (404).
run_curl() {
  local urls=("$base/kelvo-os-version-table" "$base/$offered/preinst") i
  for i in $(seq "$1"); do urls+=("$base/$offered/$(printf 'item%02d' "$i")"); done
  urls+=("$base/$offered/postinst")
  rm -rf "$work/curl-out" && mkdir "$work/curl-out"
  : > "$work/nginx/access.log"
  local start=$(now_ns)
  (cd "$work/curl-out" && curl -sS --noproxy '*' --remote-name-all "${urls[@]}")
  local end=$(now_ns)
  [ -s "$work/curl-out/item01" ] || { echo "rounds.sh: curl fetched nothing" >&2; exit 1; }
  figures "$start" "$end"
}

for delay in 50 150; do
  rm -f "$work/proxy.ready"
  "$proxy" --listen 8443 --to 8444 --delay-ms "$delay" --ready-file "$work/proxy.ready" &
  proxy_pid=$!
  await "$work/proxy.ready" "the delaying proxy"
  for items in 20 2; do
    cp "$work/tables/$items" "$work/www/kelvo-os/kelvo-os-version-table"
    for r in $(seq "$rounds"); do
      # Alternating order, so that neither side always runs on a warm cache.
      sides=(ours curl)
      if [ $((r % 2)) -eq 0 ]; then sides=(curl ours); fi
      for side in "${sides[@]}"; do
        figures=$(run_"$side" "$items")
        echo "run $((2 * delay)) $items $side $figures"
      done
    done
  done
  stop "$proxy_pid"
  proxy_pid=
done
