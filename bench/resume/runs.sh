#!/usr/bin/env bash
# The two runs of scripts/bench-resume, inside the end-to-end sandbox (the
# bench CA the only trusted one, /usr/local and the state directory the
# sandbox's own). Starts the delaying proxy on 127.0.0.1:8443 (the update
# port of the end-to-end build) with a rate, in front of the update server
# on 127.0.0.1:8444; the first run meets a server that cuts the version's
# second file, the second run the same server without the cut. Each run
# gets a pseudo-terminal of its own (PTY_RUN, kelvo-pty-run), as on a board. Prints:
#   run N STATUS BYTES_FROM_THE_SERVER MILLISECONDS
#   kept NAME BYTES          (the scratch directory after the first run)
#   request N LINE           (the server's access log of run N)
#
# runs.sh WORK PROGRAM SERVER PROXY RATE DELAY_MS CUT_PATH CUT_BYTES PTY_RUN
set -euo pipefail
work=$1 program=$2 server=$3 proxy=$4 rate=$5 delay=$6 cut_path=$7 cut_bytes=$8 pty_run=$9
installed=v1.0.0_d01.01.24 offered=v1.1.0_d01.02.24
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

server_pid= proxy_pid=
stop() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
trap 'stop "$proxy_pid"; stop "$server_pid"' EXIT

# Waits until FILE exists, or fails after 5 s.
await() {
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.025; done
  echo "runs.sh: $2 did not start" >&2
  exit 1
}

start_server() {  # start_server RUN [fault arguments...]
  local run=$1
  shift
  rm -f "$work/server.ready"
  "$server" --root "$work/www" --cert "$work/certs/server.crt" --key "$work/certs/server.key" --port 8444 \
    --access-log "$work/access-$run" --ready-file "$work/server.ready" "$@" &
  server_pid=$!
  await "$work/server.ready" "the update server"
}

sent() { cat "$work/count" 2>/dev/null || echo 0; }

run() {  # run N: one run of the program, on a terminal of its own
  local n=$1 before start status=0
  before=$(sent)
  start=$(date +%s%N)
  # On a pseudo-terminal of its own, as the end-to-end runner starts it.
  env -i PATH="$work/standins:$system_path" LANG=C.UTF-8 TERM=xterm KELVO_BENCH_ANSWER=0 \
    "$pty_run" "$program" < /dev/null > "$work/run-$n.out" 2>&1 || status=$?
  local ms=$(( ($(date +%s%N) - start) / 1000000 ))
  # The proxy writes its count once it has seen the program's connection end.
  sleep 0.5
  echo "run $n $status $(( $(sent) - before )) $ms"
}

printf '%s' "$installed" > /usr/local/kelvo-os-version
rm -f "$work/proxy.ready" "$work/count"
"$proxy" --listen 8443 --to 8444 --delay-ms "$delay" --rate "$rate" --count-file "$work/count" \
  --ready-file "$work/proxy.ready" &
proxy_pid=$!
await "$work/proxy.ready" "the delaying proxy"

start_server 1 --fault cut --fault-path "$cut_path" --fault-bytes "$cut_bytes"
run 1
for f in /usr/local/"$offered"/*; do [ -f "$f" ] && echo "kept ${f##*/} $(stat -c %s "$f")"; done
stop "$server_pid"
server_pid=

start_server 2
run 2
[ "$(cat /usr/local/kelvo-os-version)" = "$offered" ] || { echo "runs.sh: $offered not recorded" >&2; exit 1; }
for n in 1 2; do sed "s/^/request $n /" "$work/access-$n"; done
