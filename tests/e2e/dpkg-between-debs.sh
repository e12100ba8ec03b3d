#!/usr/bin/env bash
# dpkg-between-debs.sh FIRST DEB COMMAND...: inside the sandbox (with --dpkg),
# COMMAND (the program) installs a version whose first deb, package FIRST,
# waits in its postinst while /usr/local/dpkg-hold exists (make-tiny-deb.sh
# ... HOLD_FILE). While it waits there the program is stopped (SIGSTOP), the
# hold is let go of, and once that dpkg has ended, another dpkg installs DEB
# from outside: in the moment between the version's first dpkg and its
# second, held open for as long as that other dpkg takes (5 s at most, should
# it wait). Then the program goes on. When that other dpkg ends it notes
# "outside-dpkg STATUS" in /usr/local/trace; its output goes to
# /usr/local/outside-dpkg.out.
# Exits with COMMAND's status; 125 when the moment was not reached.
set -u
first=$1 deb=$2
shift 2
hold=/usr/local/dpkg-hold trace=/usr/local/trace
: > "$hold"
# Standard input kept: a job in the background gets /dev/null otherwise, and
# the program needs its terminal.
"$@" <&0 &
program=$!

# "STATE PPID COMM" of process $1; nothing once it is gone.
about() {
  local stat comm state parent
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  comm=${stat#*(}
  read -r state parent _ <<< "${stat##*) }"
  echo "$state $parent ${comm%)*}"
}
give_up() {
  echo "dpkg-between-debs: $*" >&2
  rm -f "$hold"
  kill -CONT "$program" 2>/dev/null
  wait "$program"
  exit 125
}

# The program starts, fetches and runs the version's preinst first: a minute at most.
for _ in $(seq 2400); do
  grep -qxs "deb-postinst $first configure" "$trace" && break
  sleep 0.025
done
grep -qxs "deb-postinst $first configure" "$trace" || give_up "the first deb's postinst was not reached"
kill -STOP "$program"
first_dpkg=
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  read -r _ parent comm <<< "$(about "$pid")"
  if [ "${parent:-}" = "$program" ] && [ "${comm:-}" = dpkg ]; then first_dpkg=$pid; fi
done
[ -n "$first_dpkg" ] || give_up "no dpkg of the program's"
rm -f "$hold"
# Ended: a zombie that the stopped program has not collected yet.
for _ in $(seq 1200); do
  read -r state _ <<< "$(about "$first_dpkg")"
  [ "${state:-Z}" = Z ] && break
  sleep 0.025
done
[ "${state:-Z}" = Z ] || give_up "the first deb's dpkg did not end"

( dpkg --install "$deb" </dev/null >/usr/local/outside-dpkg.out 2>&1; echo "outside-dpkg $?" >> "$trace" ) &
outside=$!
for _ in $(seq 200); do
  grep -qs '^outside-dpkg ' "$trace" && break
  sleep 0.025
done
kill -CONT "$program"
wait "$outside"
wait "$program"
