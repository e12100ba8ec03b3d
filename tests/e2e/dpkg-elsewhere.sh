#!/usr/bin/env bash
# dpkg-elsewhere.sh MODE DEB COMMAND...: inside the sandbox (with --dpkg),
# another dpkg installs DEB, a tiny deb whose postinst (or postrm) waits while
# /usr/local/dpkg-hold exists (make-tiny-deb.sh ... HOLD_FILE), before COMMAND
# runs. Its PID goes to /usr/local/other-dpkg.pid.
#   busy    that dpkg still holds its lock when COMMAND starts, and lets go of
#           it one second after COMMAND says on standard error that it waits
#           (or after 15 s, should it never say so)
#   killed  that dpkg is killed with SIGKILL in that script, as a power cut
#           would leave it: its journal pending, its package half-configured
#   reinstreq  as killed, but DEB (waiting in its postrm) is installed once
#           first and the kill cuts off installing it again; the package is
#           then marked as a kill a moment later leaves it (seen in the fault
#           campaign, in a window no maintainer script waits in): unpacked
#           and "must be reinstalled", which dpkg --configure -a refuses
# Exits with COMMAND's status; 125 when the other dpkg did not get so far.
set -u
mode=$1 deb=$2
shift 2
hold=/usr/local/dpkg-hold
: > "$hold"
# The package's first maintainer script, where it waits for the hold file.
reached='^deb-(postinst .* configure|preinst .* install)$'
if [ "$mode" = reinstreq ]; then
  dpkg --install "$deb" </dev/null >/dev/null 2>&1 || { echo "dpkg-elsewhere: first install failed" >&2; exit 125; }
  reached='^deb-postrm .* upgrade$'
fi
# A group of its own, so that a kill reaches the postinst below it too.
setsid dpkg --install "$deb" </dev/null >/dev/null 2>&1 &
other=$!
echo "$other" > /usr/local/other-dpkg.pid
for _ in $(seq 400); do
  grep -Eqs "$reached" /usr/local/trace && break
  sleep 0.025
done
grep -Eqs "$reached" /usr/local/trace || { echo "dpkg-elsewhere: dpkg did not reach its script" >&2; exit 125; }

case "$mode" in
  busy)
    (
      for _ in $(seq 300); do
        # Our standard error is COMMAND's, a file in the tests.
        grep -qs "Ожидание: " "/proc/$$/fd/2" && { sleep 1; break; }
        sleep 0.05
      done
      rm -f "$hold"
    ) &
    releaser=$!
    "$@"
    status=$?
    wait "$releaser" "$other"
    exit "$status"
    ;;
  killed | reinstreq)
    kill -KILL -- "-$other"
    { wait "$other"; } 2>/dev/null
    rm -f "$hold"
    ls /var/lib/dpkg/updates | grep -qx '[0-9][0-9]*' ||
      { echo "dpkg-elsewhere: the killed dpkg left no journal" >&2; exit 125; }
    if [ "$mode" = reinstreq ]; then
      sed -i 's/^Status: install reinstreq half-installed$/Status: install reinstreq unpacked/' \
        /var/lib/dpkg/status /var/lib/dpkg/updates/[0-9]*
      dpkg-query -W -f='${Status}\n' "$(dpkg-deb -f "$deb" Package)" | grep -qx 'install reinstreq unpacked' ||
        { echo "dpkg-elsewhere: the package is not left unpacked and to be reinstalled" >&2; exit 125; }
    fi
    exec "$@"
    ;;
  *) echo "dpkg-elsewhere: unknown mode $mode" >&2; exit 125 ;;
esac
