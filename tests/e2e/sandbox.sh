#!/usr/bin/env bash
# Runs one command as root in a throwaway copy of the parts of the machine
# that kelvo-os-update touches: its own mount and network namespaces, with
# /usr/local, the CA bundle, /etc and /dev (as overlays) and optionally the
# dpkg database replaced by per-run copies. Nothing mounted here outlives the
# run, and the host's files are never written. /dev/log is the sandbox's own:
# none (the program's system-log messages are lost, as in a container), or
# with --syslog a socket whose messages go to a file; never the host's.
#
# sandbox.sh [options] -- command [args...]
#   --usr-local DIR     bound over /usr/local (required)
#   --usr-local-size SIZE
#                       /usr/local is instead a tmpfs of SIZE bytes (a small
#                       disk that can fill) holding a copy of DIR; what it holds
#                       when the command ends is copied back into DIR
#   --ca FILE           bound over /etc/ssl/certs/ca-certificates.crt (required)
#   --scratch DIR       an empty directory for the sandbox's own files (required)
#   --server BIN        started inside with the --server-arg's and --ready-file;
#                       the command runs once it listens, and it is stopped after
#   --server-arg ARG    one argument for the server (repeatable)
#   --proxy BIN         started inside like --server, with the --proxy-arg's
#   --proxy-arg ARG     one argument for the proxy (repeatable)
#   --hosts-line LINE   appended to /etc/hosts (repeatable)
#   --apt-conf FILE     copied to /etc/apt/apt.conf.d/90kelvo-test; the
#                       machine's own apt configuration (apt.conf and
#                       apt.conf.d, where its proxy would be) is never seen
#   --dev-mode KIND     /etc/kelvo-os-update/dev_mode as: none (no directory),
#                       absent (directory only), file, dir, link-file, link-nothing
#   --dpkg              a copy of /var/lib/dpkg and an empty /var/log/dpkg.log,
#                       so a real dpkg can install; otherwise /var is read-only,
#                       and dpkg's lock and journal are empty ones of the sandbox
#   --dpkg-dir DIR      as --dpkg, but DIR (a copy of /var/lib/dpkg that the
#                       caller made) is the database, so that what one run
#                       leaves there (a journal cut off mid-install) meets the
#                       next run
#   --ro PATH           PATH (as seen inside) bound onto itself read-only, after
#                       the other mounts (repeatable)
#   --hide FILE         FILE (as seen inside) covered by an empty file that is
#                       not executable, as on a board without that tool
#                       (repeatable)
#   --run DIR           bound over /run, where the program takes its
#                       one-run-at-a-time lock; runs given the same DIR
#                       exclude each other (default: a directory of the
#                       sandbox's own); DIR/lock is the world-writable
#                       /run/lock that every board has
#   --state DIR         bound over /var/lib/kelvo-os-update, where the program
#                       keeps what it remembers between runs (default: an
#                       empty directory of the sandbox's own); the rest of
#                       /var/lib is an overlay whose changes stay in here
#   --workdir DIR       working directory of the command
#   --syslog SINK FILE  SINK (kelvo-test-syslog-sink) bound at /dev/log before
#                       the command starts, writing each message it receives
#                       to FILE as one line; stopped after the command, once
#                       it has read every message
#   --status-file FILE  the command's exit status is written there
#   --umask MASK        file-creation mask of the command
# The exit status is the command's; 125 when the sandbox itself failed.
set -euo pipefail

fail() { echo "sandbox: $*" >&2; exit 125; }

if [ "${KELVO_SANDBOX_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "needs root (mount and network namespaces)"
  export KELVO_SANDBOX_INSIDE=1
  exec unshare --mount --net --propagation private -- "$0" "$@"
fi

usr_local= usr_local_size= ca= scratch= server= syslog_sink= syslog_file= dev_mode=none dpkg=0 dpkg_dir= workdir= status_file= mask= run_dir= state=
server_args=() ro_paths=() hidden=() proxy= proxy_args=() hosts_lines=() apt_conf=
while [ $# -gt 0 ]; do
  case "$1" in
    --usr-local) usr_local=$2; shift 2 ;;
    --usr-local-size) usr_local_size=$2; shift 2 ;;
    --ca) ca=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --server-arg) server_args+=("$2"); shift 2 ;;
    --proxy) proxy=$2; shift 2 ;;
    --proxy-arg) proxy_args+=("$2"); shift 2 ;;
    --hosts-line) hosts_lines+=("$2"); shift 2 ;;
    --apt-conf) apt_conf=$2; shift 2 ;;
    --dev-mode) dev_mode=$2; shift 2 ;;
    --dpkg) dpkg=1; shift ;;
    --dpkg-dir) dpkg=1; dpkg_dir=$2; shift 2 ;;
    --ro) ro_paths+=("$2"); shift 2 ;;
    --hide) hidden+=("$2"); shift 2 ;;
    --workdir) workdir=$2; shift 2 ;;
    --run) run_dir=$2; shift 2 ;;
    --state) state=$2; shift 2 ;;
    --syslog) syslog_sink=$2; syslog_file=$3; shift 3 ;;
    --status-file) status_file=$2; shift 2 ;;
    --umask) mask=$2; shift 2 ;;
    --) shift; break ;;
    *) fail "unknown option $1" ;;
  esac
done
[ $# -gt 0 ] || fail "no command"
[ -d "$usr_local" ] || fail "--usr-local: no directory $usr_local"
[ -f "$ca" ] || fail "--ca: no file $ca"
[ -d "$scratch" ] || fail "--scratch: no directory $scratch"
unset KELVO_SANDBOX_INSIDE

# Loopback only: a fixed port cannot meet anything else on the machine.
ip link set lo up || fail "cannot bring up loopback"

# Every case starts this script a few times, and each process it starts
# costs: directories are made together, and nothing is started for what the
# shell can do itself.
#
# /etc, /dev and /var/lib as overlays whose upper layers live on tmpfs of
# their own, so the scratch directory's file system does not matter to
# overlayfs.
made=("$scratch/etc" "$scratch/dev" "$scratch/var-lib")
if [ -z "$run_dir" ]; then run_dir="$scratch/run"; made+=("$run_dir"); fi
if [ -z "$state" ]; then state="$scratch/state"; made+=("$state"); fi
mkdir -p "${made[@]}" || fail "directories in $scratch"
mount -t tmpfs -o size=16m kelvo-etc "$scratch/etc" || fail "tmpfs for /etc"
mount -t tmpfs -o size=1m kelvo-dev "$scratch/dev" || fail "tmpfs for /dev"
mount -t tmpfs -o size=16m kelvo-var-lib "$scratch/var-lib" || fail "tmpfs for /var/lib"
mkdir "$scratch/etc/up" "$scratch/etc/work" "$scratch/dev/up" "$scratch/dev/work" "$scratch/dev/host" \
  "$scratch/var-lib/up" "$scratch/var-lib/work" || fail "overlay directories"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc/up,workdir=$scratch/etc/work" /etc ||
  fail "overlay on /etc"
mount --bind "$ca" /etc/ssl/certs/ca-certificates.crt || fail "CA bundle"
for line in "${hosts_lines[@]}"; do printf '%s\n' "$line" >> /etc/hosts || fail "/etc/hosts"; done
# The program reads apt's proxy setting: the machine's own (a proxy of the
# building machine above all) must not reach a case, whose network is
# loopback only.
if [ -d /etc/apt ]; then
  rm -rf /etc/apt/apt.conf.d /etc/apt/apt.conf && mkdir /etc/apt/apt.conf.d || fail "apt's configuration"
  if [ -n "$apt_conf" ]; then cp "$apt_conf" /etc/apt/apt.conf.d/90kelvo-test || fail "--apt-conf $apt_conf"; fi
fi

# /dev as an overlay too, so that /dev/log is the sandbox's own and no
# message reaches the host's system log. The overlay shows the device nodes
# but not the file systems mounted below /dev (pts, shm, ...): those are
# bound in again from a view of the old /dev.
declare -A seen_dev_mounts=()
dev_mounts=()
while read -r _ _ _ _ mount_point _; do
  if [[ $mount_point =~ ^/dev/[^/]+$ && -z ${seen_dev_mounts[$mount_point]:-} ]]; then
    seen_dev_mounts[$mount_point]=1
    dev_mounts+=("$mount_point")
  fi
done < /proc/self/mountinfo
mount --rbind /dev "$scratch/dev/host" || fail "a view of /dev"
mount -t overlay overlay -o "lowerdir=$scratch/dev/host,upperdir=$scratch/dev/up,workdir=$scratch/dev/work" /dev ||
  fail "overlay on /dev"
for m in "${dev_mounts[@]}"; do
  mount --rbind "$scratch/dev/host/${m#/dev/}" "$m" || fail "$m in /dev"
done
if [ -e /dev/log ] || [ -L /dev/log ]; then rm -f /dev/log; fi

case "$dev_mode" in
  none) ;;
  absent) mkdir /etc/kelvo-os-update ;;
  file) mkdir /etc/kelvo-os-update && : > /etc/kelvo-os-update/dev_mode ;;
  dir) mkdir -p /etc/kelvo-os-update/dev_mode ;;
  link-file) mkdir /etc/kelvo-os-update && ln -s /etc/hostname /etc/kelvo-os-update/dev_mode ;;
  link-nothing) mkdir /etc/kelvo-os-update && ln -s /nonexistent/dev_mode /etc/kelvo-os-update/dev_mode ;;
  *) fail "unknown --dev-mode $dev_mode" ;;
esac

if [ -n "$usr_local_size" ]; then
  mkdir -p "$scratch/usr-local"
  mount -t tmpfs -o "size=$usr_local_size,mode=0755" kelvo-usr-local "$scratch/usr-local" ||
    fail "tmpfs for /usr/local"
  cp -a "$usr_local/." "$scratch/usr-local/" || fail "copy of $usr_local into the tmpfs"
  mount --bind "$scratch/usr-local" /usr/local || fail "/usr/local"
else
  mount --bind "$usr_local" /usr/local || fail "/usr/local"
fi

[ -d "$run_dir" ] || fail "--run: no directory $run_dir"
if [ ! -d "$run_dir/lock" ]; then mkdir -m 1777 "$run_dir/lock" || fail "$run_dir/lock"; fi
mount --bind "$run_dir" /run || fail "/run"

# /var read-only keeps the host's package database safe from anything that
# runs in here; a real dpkg gets copies of the two places it writes.
mount --bind /var /var && mount -o remount,ro,bind /var || fail "read-only /var"
# /var/lib/kelvo-os-update does not exist on the host, and /var is read-only:
# an overlay on /var/lib (its upper layer on a tmpfs, like /etc's) gives it a
# place that vanishes with the sandbox.
mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$scratch/var-lib/up,workdir=$scratch/var-lib/work" /var/lib ||
  fail "overlay on /var/lib"
[ -d "$state" ] || fail "--state: no directory $state"
mkdir -p /var/lib/kelvo-os-update
mount --bind "$state" /var/lib/kelvo-os-update || fail "/var/lib/kelvo-os-update"

if [ "$dpkg" = 1 ]; then
  if [ -z "$dpkg_dir" ]; then
    cp -a /var/lib/dpkg "$scratch/dpkg" || fail "copy of /var/lib/dpkg"
    # A copy taken while the host's own dpkg is at work holds its journal or
    # half-configured packages: the program would then repair them in here,
    # running their maintainer scripts against the host's real /usr.
    if ls "$scratch/dpkg/updates" 2>/dev/null | grep -qx '[0-9]*' ||
       [ -n "$(dpkg --admindir="$scratch/dpkg" --audit 2>&1)" ]; then
      fail "the host's dpkg is busy or interrupted (see dpkg --audit); try again once it is done"
    fi
    dpkg_dir=$scratch/dpkg
  fi
  [ -d "$dpkg_dir" ] || fail "--dpkg-dir: no directory $dpkg_dir"
  : > "$scratch/dpkg.log"
  mount --bind "$dpkg_dir" /var/lib/dpkg || fail "/var/lib/dpkg"
  mount --bind "$scratch/dpkg.log" /var/log/dpkg.log || fail "/var/log/dpkg.log"
else
  # The program waits while dpkg's lock is held and repairs a dpkg whose
  # journal is pending: neither the host's package runs nor an interrupted
  # host dpkg may reach a case, so both places are the sandbox's own.
  if [ -e /var/lib/dpkg/lock-frontend ]; then
    : > "$scratch/dpkg-lock-frontend"
    mount --bind "$scratch/dpkg-lock-frontend" /var/lib/dpkg/lock-frontend || fail "dpkg's lock-frontend"
  fi
  if [ -d /var/lib/dpkg/updates ]; then
    mkdir "$scratch/dpkg-updates"
    mount --bind "$scratch/dpkg-updates" /var/lib/dpkg/updates || fail "dpkg's updates"
  fi
fi

for p in "${ro_paths[@]}"; do
  mount --bind "$p" "$p" && mount -o remount,ro,bind "$p" || fail "read-only $p"
done
if [ ${#hidden[@]} -gt 0 ]; then
  : > "$scratch/hidden"
  chmod 0644 "$scratch/hidden"
  for p in "${hidden[@]}"; do
    mount --bind "$scratch/hidden" "$p" || fail "hiding $p"
  done
fi

helper_pids=() sink_pid=
stop_helpers() {
  for pid in "${helper_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
# The sink reads what is queued before it ends on SIGTERM.
stop_sink() {
  if [ -n "$sink_pid" ]; then
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
    sink_pid=
  fi
}
trap 'stop_sink; stop_helpers' EXIT
if [ -n "$syslog_sink" ]; then
  "$syslog_sink" /dev/log "$syslog_file" </dev/null &
  sink_pid=$!
  for ((try = 0; try < 200; try++)); do
    [ -S /dev/log ] && break
    kill -0 "$sink_pid" 2>/dev/null || fail "the system log sink ended at start"
    sleep 0.025
  done
  [ -S /dev/log ] || fail "the system log sink did not start"
fi
# start_helper NAME BIN ARGS...: BIN started in the background with ARGS and
# --ready-file; returns once that file exists.
start_helper() {
  local name=$1 bin=$2 ready="$scratch/${1// /-}.ready"
  shift 2
  rm -f "$ready"
  "$bin" "$@" --ready-file "$ready" </dev/null &
  helper_pids+=($!)
  for ((try = 0; try < 200; try++)); do
    [ -e "$ready" ] && return 0
    kill -0 "${helper_pids[-1]}" 2>/dev/null || fail "the $name ended at start"
    sleep 0.025
  done
  fail "the $name did not start"
}
if [ -n "$server" ]; then start_helper "update server" "$server" "${server_args[@]}"; fi
if [ -n "$proxy" ]; then start_helper proxy "$proxy" "${proxy_args[@]}"; fi

if [ -n "$workdir" ]; then cd "$workdir" || fail "cd $workdir"; fi
if [ -n "$mask" ]; then umask "$mask"; fi
set +e
"$@"
status=$?
set -e
stop_sink
if [ -n "$usr_local_size" ]; then
  find "$usr_local" -mindepth 1 -delete || fail "emptying $usr_local"
  cp -a "$scratch/usr-local/." "$usr_local/" || fail "copy of the tmpfs back into $usr_local"
fi
if [ -n "$status_file" ]; then echo "$status" > "$status_file"; fi
exit "$status"
