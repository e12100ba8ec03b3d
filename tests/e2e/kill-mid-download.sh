#!/usr/bin/env bash
# kill-mid-download.sh FILE BYTES COMMAND...: runs COMMAND and ends it with
# SIGKILL as soon as FILE holds at least BYTES bytes, as a pulled plug or the
# kernel's out-of-memory killer would. Exits with the command's status (137).
set -u
file=$1 bytes=$2
shift 2
# Standard input kept: a job in the background gets /dev/null otherwise, and
# the program needs its terminal.
"$@" <&0 &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
  size=$(stat -c %s "$file" 2>/dev/null || echo 0)
  if [ "$size" -ge "$bytes" ]; then
    kill -KILL "$pid"
    break
  fi
  sleep 0.02
done
wait "$pid"
