#!/usr/bin/env bash
# kill-mid-download.sh FILE BYTES [-SIGNAL] COMMAND...: runs COMMAND and ends
# it with SIGKILL (or SIGNAL) as soon as FILE holds at least BYTES bytes, as a
# pulled plug or the kernel's out-of-memory killer would (or a shutdown's
# SIGTERM). Exits with the command's status (137 for SIGKILL).
set -u
file=$1 bytes=$2 signal=-KILL
shift 2
case ${1:-} in -*) signal=$1; shift ;; esac
# Standard input kept: a job in the background gets /dev/null otherwise, and
# the program needs its terminal.
"$@" <&0 &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
  size=$(stat -c %s "$file" 2>/dev/null || echo 0)
  if [ "$size" -ge "$bytes" ]; then
    kill "$signal" "$pid"
    break
  fi
  sleep 0.02
done
wait "$pid"
