# What scripts/board-check, scripts/board-boot and scripts/power-cut share:
# the checks' lines, the arm64 root and the booted board's disk image, the
# loopback update server and its signed tree, the board in qemu and over ssh,
# and a screen in tmux. Sourced after scripts/lib.sh, from the top of the
# source tree; it defines functions and variables and runs nothing.

board_out=$kelvo_repo/build-package
# scripts/package empties build-package/ but for this directory, so whatever
# takes minutes to make is kept here.
board_cache=$board_out/board-root-cache
# scripts/board-check's own: its packages' release key, the update server
# it builds and the certificate for the built-in host name.
board_check_work=$board_out/board-check
board_suite=bookworm
# The root as debootstrap makes it: tmux drives whiptail as a person would,
# man-db is for the manual page (minbase has neither). Everything the
# packages need comes from the archive when they are installed.
board_root_packages=tmux,man-db
board_root_tarball=$board_cache/debian-$board_suite-arm64-minbase-${board_root_packages//,/-}.tar
board_keyring_path=/usr/share/keyrings/kelvo-os-archive-keyring.gpg
# What systemd and pam_motd give their children.
board_system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
board_installed_name=v1.0.0_d01.01.25
# The tests scripts/package's filter leaves out for want of binfmt_misc: the
# checker tool and the whiptail probe, which the test program starts.
board_binfmt_tests='VersionTableCheckTool.*:PublishTreeCheck.*:WhiptailInTmuxTest.*'

# board_parse_url: url_host, url_port and url_path of KELVO_OS_UPDATE_URL,
# which the update server answers for; 1 when it cannot be served.
board_parse_url() {
  local re='^https://([A-Za-z0-9.-]+)(:([0-9]+))?(/([A-Za-z0-9._~/-]*/)?)$'
  [[ "$KELVO_OS_UPDATE_URL" =~ $re ]] || return 1
  url_host=${BASH_REMATCH[1]}
  url_port=${BASH_REMATCH[3]:-443}
  url_path=${BASH_REMATCH[4]}
}

# --- checks: one line each, kept in the file $results for the count ---
check() {  # NAME COMMAND...: passes when COMMAND does
  local name=$1
  shift
  if "$@"; then
    printf 'ok      %s\n' "$name"
    printf 'pass\t%s\n' "$name" >> "$results"
  else
    printf 'FAILED  %s\n' "$name"
    printf 'fail\t%s\n' "$name" >> "$results"
  fi
}
same() {  # WANT GOT: equal, else both shown
  [ "$1" = "$2" ] && return 0
  printf '        want: %s\n        got:  %s\n' "${1//$'\n'/\\n}" "${2//$'\n'/\\n}"
  return 1
}
has() {  # TEXT HAYSTACK: HAYSTACK holds TEXT, else HAYSTACK shown
  grep -qF -- "$1" <<< "$2" && return 0
  printf '        no "%s" in:\n' "$1"
  printf '%s\n' "$2" | tail -n 15 | sed 's/^/        | /'
  return 1
}
# count_results LABEL: the last line, "LABEL: N passed, N failed"; fails
# when a check did.
count_results() {
  local passed=0 failed=0
  if [ -f "$results" ]; then
    passed=$(grep -c '^pass' "$results" || true)
    failed=$(grep -c '^fail' "$results" || true)
  fi
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# --- a screen: the caller defines capture_screen, which prints it ---
# wait_for_screen TEXT [SECONDS]: until the screen shows TEXT (default 300 s).
wait_for_screen() {
  local i
  for i in $(seq $((${2:-300} * 2))); do
    if capture_screen 2> /dev/null | grep -qF -- "$1"; then return 0; fi
    sleep 0.5
  done
  echo "        the screen never showed: $1"
  capture_screen 2> /dev/null | sed -e '/^ *$/d' -e 's/^/        | /' || true
  return 1
}
show_screen() { capture_screen | sed -e '/^ *$/d' -e 's/^/    | /'; }

# --- the arm64 root, made with debootstrap through qemu-user-static ---
board_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc entry
  entry=$dir/qemu-aarch64
  if ! mountpoint -q "$dir"; then
    mount -t binfmt_misc binfmt_misc "$dir"
    echo "mounted binfmt_misc on $dir (a setting of the whole machine)"
  fi
  if [ ! -e "$entry" ]; then
    grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf | sed 's/:[A-Z]*$/:OPF/' > "$dir/register"
    echo "registered qemu-aarch64-static for arm64 programs with the fix-binary flag (flags OPF), for the whole"
    echo "machine until it reboots: /usr/lib/binfmt.d/qemu-aarch64.conf, written to $dir/register"
  fi
  sed 's/^/  /' "$entry"
  grep -qx enabled "$entry" || { echo "the arm64 interpreter is registered but disabled ($entry)" >&2; return 1; }
}

# The mirror of the machine's own apt sources, and its security archive.
board_apt_uris() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; break } }'
  cat /etc/apt/sources.list.d/*.sources 2> /dev/null | awk '$1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }'
}

# board_sources ROOT: a Debian 12 board's sources in ROOT: the release, its
# updates and security, from the machine's own mirror.
board_sources() {
  local mirror security
  mirror=$(board_apt_uris | grep -v security | head -n 1)
  security=$(board_apt_uris | grep security | head -n 1 || true)
  [ -n "$mirror" ] || { echo "no Debian mirror in apt's sources" >&2; return 1; }
  {
    echo "deb $mirror $board_suite main"
    echo "deb $mirror $board_suite-updates main"
    if [ -n "$security" ]; then echo "deb $security $board_suite-security main"; fi
  } > "$1/etc/apt/sources.list"
}

# in_root ROOT COMMAND...: COMMAND as root in the arm64 ROOT, with a clean
# environment, in a mount namespace of its own holding the kernel's /proc
# and a pseudo-terminal instance of its own (both gone with it).
in_root() {
  local root=$1
  shift
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    root=$1 path=$2
    shift 2
    mount -t proc proc "$root/proc"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    exec chroot "$root" /usr/bin/env -i PATH="$path" HOME=/root LANG=C.UTF-8 TERM=xterm \
      DEBIAN_FRONTEND=noninteractive "$@"' sh "$root" "$board_system_path" "$@"
}

# board_test_packages BINARY: the packages an arm64 test program needs on a
# board beyond the updater's own: its shared libraries' packages and the
# tools its tests run.
board_test_packages() {
  local lib pkgs=(openssl gnupg tmux whiptail)
  for lib in $(readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    pkgs+=("$(dpkg -S "/usr/lib/aarch64-linux-gnu/$lib" "/lib/aarch64-linux-gnu/$lib" 2> /dev/null |
      head -n 1 | cut -d: -f1)")
  done
  printf '%s\n' "${pkgs[@]}" | grep -v '^$' | sort -u | tr '\n' ' '
}

# board_spawn_tests: the arm64 unit tests that scripts/package leaves out
# under qemu-user for its posix_spawn (clone(CLONE_VM|CLONE_VFORK) run as a
# plain fork, so a child that fails to start shows as "exit status 127"), as
# a gtest filter: its filter, less those left out for want of binfmt_misc.
board_spawn_tests() {
  local qemu_filter name kept=()
  eval "$(grep -E '^ *qemu_filter\+?=' "$kelvo_repo/scripts/package")"
  qemu_filter=${qemu_filter#-}
  for name in ${qemu_filter//:/ }; do
    case ":$board_binfmt_tests:" in *":$name:"*) continue ;; esac
    kept+=("$name")
  done
  local IFS=:
  echo "${kept[*]}"
}

# --- the update server: the end-to-end tests' own, on loopback ---
# board_start_server ROOT PORT CERT_DIR ACCESS_LOG: serves ROOT over HTTPS
# on 127.0.0.1:PORT with CERT_DIR's server.crt and server.key, and sets
# server_pid once it answers; the caller ends it.
board_start_server() {
  local ready=$4.ready
  rm -f "$ready"
  "$board_check_work/server-build/tests/e2e/kelvo-test-update-server" --root "$1" --host 127.0.0.1 --port "$2" \
    --cert "$3/server.crt" --key "$3/server.key" --access-log "$4" --ready-file "$ready" < /dev/null &
  server_pid=$!
  for _ in $(seq 200); do [ -e "$ready" ] && return 0; sleep 0.05; done
  echo "the update server did not start" >&2
  return 1
}

# board_publish SERVED NAME...: the table of the versions NAME... (the
# installed one first) in the served base directory SERVED, signed as a maker
# would with board-check's release key. A version's Debs are the debs in its
# directory; a `postinst` there is its own script. A caller that defines
# board_section_extra NAME gets its lines into that version's section.
board_publish() {
  local served=$1 name deb debs
  shift
  {
    echo "; the board check's table"
    for name in "$@"; do
      echo "[$name]"
      echo "Test    = false"
      echo "Date    = ${name#*_d}"
      echo "Version = $(sed 's/^v//; s/_.*//' <<< "$name")"
      debs=()
      for deb in "$served/$name"/*.deb; do [ -e "$deb" ] && debs+=("$(basename "$deb")"); done
      if [ ${#debs[@]} -gt 0 ]; then
        printf 'Debs    = %s' "${debs[0]}"
        for deb in "${debs[@]:1}"; do printf ', %s' "$deb"; done
        echo
      fi
      if declare -F board_section_extra > /dev/null; then board_section_extra "$name"; fi
      echo
    done
  } > "$served/kelvo-os-version-table"
  rm -f "$served/kelvo-os-version-table.sig"
  GNUPGHOME=$board_check_work/gnupg "$kelvo_repo/scripts/sign-release" --days 7 "$served" \
    "$(cat "$board_check_work/fingerprint")" > /dev/null
}

# board_slow_deb OUT NAME SECONDS: a real tiny deb (one file below
# /usr/local) whose postinst prints a line every half second for SECONDS, and
# notes its start and end in /usr/local/trace. It fails on a write that
# fails, as a package's set -e script does on a lost terminal.
board_slow_deb() {
  local out=$1 name=$2 steps=$(($3 * 2)) dir
  dir=$(mktemp -d)
  chmod 0755 "$dir"
  mkdir -p "$dir/DEBIAN" "$dir/usr/local/share/$name"
  printf '%s\n' "Package: $name" "Version: 1.0" "Architecture: all" "Maintainer: Kelvo OS test <test@kelvo.invalid>" \
    "Description: slow tiny package for the board checks" " Prints while its postinst runs." > "$dir/DEBIAN/control"
  cat > "$dir/DEBIAN/postinst" << SCRIPT
#!/bin/sh
set -e
echo "deb-postinst $name \$1" >> /usr/local/trace
i=0
while [ \$i -lt $steps ]; do
  i=\$((i + 1))
  echo "$name: step \$i of $steps"
  sleep 0.5
done
echo "deb-postinst $name done" >> /usr/local/trace
SCRIPT
  chmod 0755 "$dir/DEBIAN/postinst"
  echo "hello from $name" > "$dir/usr/local/share/$name/hello.txt"
  dpkg-deb --build --root-owner-group "$dir" "$out" > /dev/null
  rm -rf "$dir"
}

# --- the booted board: its disk image, qemu, ssh ---
board_boot_dir=$board_cache/boot
board_boot_packages=(linux-image-arm64 systemd-sysv udev dbus libpam-systemd openssh-server ifupdown iproute2 kmod
                     ca-certificates)
board_ssh_port=2222

# board_boot_image: the booted board's disk image, $board_boot_dir/base.img,
# with its kernel and initrd beside it: board-check's minbase root, then, kept
# as a tarball, the kernel, systemd, udev, D-Bus, logind's PAM module, sshd
# and ifupdown installed with apt (minutes under qemu-user, once), then the
# packages of the last scripts/board-check run and the test program's
# libraries, the network, the host name, the update server's name and CA and
# a throwaway ssh key. Made again only when one of those changed.
board_boot_image() {
  local boot_tar dir=$board_boot_dir root=$board_boot_dir/root
  boot_tar=$board_cache/debian-$board_suite-arm64-boot-$(printf '%s\n' "${board_boot_packages[@]}" | sha256sum | cut -c1-12).tar
  mkdir -p "$dir"
  # scripts/board-boot and scripts/power-cut may be started together: one
  # makes the image, the other waits for it (the lock goes with the script).
  local lock
  exec {lock}> "$dir/.lock"
  flock "$lock"
  if [ ! -f "$boot_tar" ]; then
    [ -f "$board_root_tarball" ] || { echo "no $board_root_tarball: run scripts/board-check first" >&2; return 1; }
    echo "apt-get install ${board_boot_packages[*]} in the arm64 root, once (minutes: update-initramfs runs under qemu-user)"
    rm -rf "$root"
    mkdir -p "$root"
    tar --numeric-owner -C "$root" -xpf "$board_root_tarball"
    board_sources "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    { in_root "$root" apt-get update -q && in_root "$root" apt-get install -y -q --no-install-recommends \
        "${board_boot_packages[@]}"; } > "$dir/boot-packages.log" 2>&1 || { tail -n 30 "$dir/boot-packages.log"; return 1; }
    tar --numeric-owner -C "$root" -cpf "$boot_tar.new" .
    mv "$boot_tar.new" "$boot_tar"
    rm -rf "$root"
    echo "kept as $boot_tar ($(du -h "$boot_tar" | cut -f1))"
  fi
  [ -f "$dir/ssh/id_ed25519" ] || {
    mkdir -p -m 700 "$dir/ssh"
    ssh-keygen -q -t ed25519 -N '' -C "kelvo board boot, throwaway" -f "$dir/ssh/id_ed25519"
  }
  local debs tests=$board_out/arm64-tests/tests/kelvo_tests stamp
  debs=$(ls "$board_out"/kelvo-os-archive-keyring_*_all.deb "$board_out"/kelvo-os-update_*_arm64.deb)
  # shellcheck disable=SC2086
  stamp=$({ stat -c '%n %s %Y' "$boot_tar"; cat $debs "$board_check_work/certs/ca.crt" "$dir/ssh/id_ed25519.pub"
    declare -f board_configure; } | sha256sum | cut -c1-16)
  stamp+=" $(board_test_packages "$tests")"
  if [ -f "$dir/base.img" ] && [ "$(cat "$dir/base.stamp" 2> /dev/null)" = "$stamp" ]; then
    echo "from $dir/base.img"
  else
    local start=$SECONDS
    rm -rf "$root" "$dir/base.img" "$dir/base.stamp"
    mkdir -p "$root"
    tar --numeric-owner -C "$root" -xpf "$boot_tar"
    mkdir -p "$root/root/debs"
    # shellcheck disable=SC2086
    cp $debs "$root/root/debs/"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    local install="cd /root/debs && apt-get install -y -q --no-install-recommends ./*.deb ${stamp#* }"
    { in_root "$root" sh -c "$install" || { in_root "$root" apt-get update -q && in_root "$root" sh -c "$install"; }; } \
      > "$dir/base-packages.log" 2>&1 || { tail -n 30 "$dir/base-packages.log"; return 1; }
    echo "  set up: $(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$dir/base-packages.log" | tr '\n' ' ')"
    rm -rf "$root/root/debs"
    in_root "$root" apt-get clean
    : > "$root/etc/resolv.conf"
    board_configure "$root"
    cp "$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)" "$dir/vmlinuz"
    cp "$(ls "$root"/boot/initrd.img-* | sort -V | tail -n 1)" "$dir/initrd.img"
    truncate -s 3G "$dir/base.img.new"
    mkfs.ext4 -q -F -L board -d "$root" "$dir/base.img.new"
    mv "$dir/base.img.new" "$dir/base.img"
    rm -rf "$root"
    echo "$stamp" > "$dir/base.stamp"
    echo "made $dir/base.img in $((SECONDS - start))s"
  fi
  # The test program, on a disk of its own, mounted where it was built.
  if [ ! -f "$dir/tests.img" ] || [ "$tests" -nt "$dir/tests.img" ]; then
    rm -rf "$dir/tests"
    mkdir -p "$dir/tests"
    cp "$tests" "$dir/tests/"
    truncate -s $(($(stat -c %s "$tests") * 2 + 64 * 1024 * 1024)) "$dir/tests.img"
    mkfs.ext4 -q -F -d "$dir/tests" "$dir/tests.img"
    rm -rf "$dir/tests"
  fi
  exec {lock}>&-
}

# board_configure ROOT: what a board has that the root lacks: the network
# (minbase has no DHCP client: qemu's user network, static), its names (the
# built-in host name on the address qemu forwards to the update server), its
# root file system, a journal kept on disk, the CA of the update server's
# certificate, root's ssh key, the installed version and its wallpaper script.
board_configure() {
  local root=$1
  printf '%s\n' "auto lo" "iface lo inet loopback" "" "auto eth0" "iface eth0 inet static" \
    "  address 10.0.2.15/24" "  gateway 10.0.2.2" > "$root/etc/network/interfaces"
  echo board > "$root/etc/hostname"
  printf '%s\n' "127.0.0.1 localhost" "127.0.1.1 board" "10.0.2.100 $url_host" > "$root/etc/hosts"
  echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" > "$root/etc/fstab"
  mkdir -p "$root/var/log/journal"
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp "$board_check_work/certs/ca.crt" "$root/usr/local/share/ca-certificates/kelvo-board-check.crt"
  in_root "$root" update-ca-certificates > /dev/null
  mkdir -p -m 700 "$root/root/.ssh"
  cp "$board_boot_dir/ssh/id_ed25519.pub" "$root/root/.ssh/authorized_keys"
  printf '%s' "$board_installed_name" > "$root/usr/local/kelvo-os-version"
  mkdir -p "$root/usr/local/scripts"
  printf '#!/bin/sh\necho "wallpaper $(cat /usr/local/kelvo-os-version)" >> /usr/local/trace\n' \
    > "$root/usr/local/scripts/startChangeWallpaper.sh"
  chmod 0755 "$root/usr/local/scripts/startChangeWallpaper.sh"
}

# board_ssh_config FILE: ssh's configuration for the host "board", the
# forwarded port, with the throwaway key; the client sends LANG as Debian's
# does.
board_ssh_config() {
  cat > "$1" << CONFIG
Host board
  HostName 127.0.0.1
  Port $board_ssh_port
  User root
  IdentityFile $board_boot_dir/ssh/id_ed25519
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  ConnectTimeout 5
  SendEnv LANG LC_*
CONFIG
}

# vm_start IMAGE CONSOLE_LOG [QEMU_ARG...]: boots the board from IMAGE and
# sets vm_pid. Its network reaches nothing but the forwarded ports: ssh from
# 127.0.0.1:$board_ssh_port, and the update server on 127.0.0.1:$url_port
# as 10.0.2.100:443 (one socat per connection). A guest reboot resets the
# same qemu process. The host never loses its page cache here, so the
# image's cache may ignore flushes: killing qemu loses the guest's own cache,
# as a power cut does.
vm_start() {
  local image=$1 console=$2
  shift 2
  qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on -smp 4 -m 2048 -nographic \
    -kernel "$board_boot_dir/vmlinuz" -initrd "$board_boot_dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyAMA0" \
    -drive "file=$image,format=raw,if=virtio,cache=unsafe" \
    -netdev "user,id=n0,restrict=on,hostfwd=tcp:127.0.0.1:$board_ssh_port-:22,guestfwd=tcp:10.0.2.100:443-cmd:socat - TCP:127.0.0.1:$url_port" \
    -device virtio-net-device,netdev=n0 "$@" < /dev/null > "$console" 2>&1 &
  vm_pid=$!
}

# vm_stop: the board's qemu killed (a power cut), and reaped.
vm_stop() {
  [ -n "${vm_pid:-}" ] || return 0
  kill -KILL "$vm_pid" 2> /dev/null || true
  wait "$vm_pid" 2> /dev/null || true
  vm_pid=
}

bssh() { ssh -F "$ssh_config" board "$@"; }

# vm_wait_ssh [SECONDS]: until sshd answers (default 300 s); 1 when qemu
# ended or the time ran out.
vm_wait_ssh() {
  local until=$((SECONDS + ${1:-300}))
  while [ $SECONDS -lt $until ]; do
    kill -0 "$vm_pid" 2> /dev/null || { echo "        qemu ended"; return 1; }
    if timeout 15 ssh -F "$ssh_config" -o ConnectTimeout=3 board true 2> /dev/null; then return 0; fi
    sleep 1
  done
  echo "        no ssh in ${1:-300}s"
  return 1
}

# vm_wait_reboot OLD_BOOT_ID [SECONDS]: until sshd answers again from a boot
# other than OLD_BOOT_ID (default 300 s).
vm_wait_reboot() {
  local until=$((SECONDS + ${2:-300})) id
  while [ $SECONDS -lt $until ]; do
    kill -0 "$vm_pid" 2> /dev/null || { echo "        qemu ended"; return 1; }
    id=$(timeout 15 ssh -F "$ssh_config" -o ConnectTimeout=3 board cat /proc/sys/kernel/random/boot_id 2> /dev/null) ||
      id=
    if [ -n "$id" ] && [ "$id" != "$1" ]; then return 0; fi
    sleep 1
  done
  echo "        not booted again in ${2:-300}s"
  return 1
}

# --- a person's terminal on the host: tmux, its screen, ssh -t in it ---
btmux() { LANG=C.UTF-8 tmux -u -L "$tmux_socket" "$@"; }
capture_screen() { btmux capture-pane -p -J -t board; }
# tmux_run COMMAND: COMMAND (a shell command) in a new terminal of 100x30,
# the only one; the terminal stays when COMMAND ends, for its last screen.
tmux_run() {
  btmux kill-server 2> /dev/null || true
  btmux new-session -d -s board -x 100 -y 30 "$1; sleep 900"
}
# wait_file FILE [SECONDS]: until FILE is not empty (default 300 s).
wait_file() {
  local i
  for i in $(seq $((${2:-300} * 4))); do
    [ -s "$1" ] && return 0
    sleep 0.25
  done
  echo "        nothing in $1 after ${2:-300}s"
  return 1
}

# board_serve DIR: the update server for the booted board, serving DIR/www,
# its access log DIR/access.log; the caller ends it (server_pid). In a
# network namespace of the caller's own, the board's ssh and server ports
# meet no one else's.
board_serve() {
  ip link set lo up
  board_start_server "$1/www" "$url_port" "$board_check_work/certs" "$1/access.log"
}
# served_requests: how many requests the update server has answered.
served_requests() { wc -l < "$work/access.log"; }

# --- the booted board's checks: what board-boot and power-cut share ---
# They set work (their directory under build-package/), served (the base
# directory the server serves, under $work/www), ssh_config, tmux_socket,
# results, and the version names installed, one and two.

# board_boot_prepare: what the checks need before they leave the network:
# the tools, scripts/board-check's packages, key, server and root (it is run
# when they are missing), the image, ssh's configuration and the debs the
# versions install (two tiny ones and a slow one).
board_boot_prepare() {
  install_missing qemu-system-arm socat openssh-client tmux e2fsprogs qemu-user-static
  if ! board_check_outputs; then
    echo "=== no packages of scripts/board-check: running it"
    "$kelvo_repo/scripts/board-check" || true
    board_check_outputs || { echo "scripts/board-check left no packages, key, server or root" >&2; return 1; }
  fi
  printf '\n=== the board image\n'
  board_binfmt
  board_boot_image
  rm -rf "$work"
  mkdir -p "$work/debs"
  : > "$results"
  board_ssh_config "$ssh_config"
  local deb
  for deb in kelvo-board-one kelvo-board-two; do
    "$kelvo_repo/tests/e2e/make-tiny-deb.sh" "$work/debs/${deb}_1.0_all.deb" "$deb" 1.0
  done
  board_slow_deb "$work/debs/kelvo-board-slow_1.0_all.deb" kelvo-board-slow 8
}
board_check_outputs() {
  ls "$board_out"/kelvo-os-update_*_arm64.deb "$board_out"/kelvo-os-archive-keyring_*_all.deb > /dev/null 2>&1 &&
    [ -e "$board_check_work/fingerprint" ] && [ -e "$board_check_work/certs/server.crt" ] &&
    [ -x "$board_check_work/server-build/tests/e2e/kelvo-test-update-server" ] &&
    [ -e "$board_out/arm64-tests/tests/kelvo_tests" ] && [ -f "$board_root_tarball" ]
}

# board_version_dir NAME DEB...: the version's directory, with those debs
# of $work/debs.
board_version_dir() {
  local name=$1 deb
  shift
  mkdir -p "$served/$name"
  for deb in "$@"; do cp "$work/debs/${deb}_1.0_all.deb" "$served/$name/"; done
}
# board_publish_tree COMMAND...: a new served tree: the installed version,
# what COMMAND makes, the table of them all signed.
board_publish_tree() {
  rm -rf "$work/www"
  mkdir -p "$served/$installed"
  "$@"
  local names=("$installed") dir
  for dir in "$served"/v*; do [ "$(basename "$dir")" = "$installed" ] || names+=("$(basename "$dir")"); done
  board_publish "$served" "${names[@]}"
}
# The first version's deb is slow, the second is not.
board_slow_first() { board_version_dir "$one" kelvo-board-slow && board_version_dir "$two" kelvo-board-two; }

# board_ssh_t COMMAND: ssh -t board COMMAND in tmux, as a person types it;
# its exit status goes to $work/rc.
board_ssh_t() {
  rm -f "$work/rc"
  tmux_run "ssh -F $ssh_config -t board $1; echo \$? > $work/rc"
}
# board_answer_offer NAME: the offer of NAME shown, and taken (Enter).
board_answer_offer() {
  wait_for_screen "Доступна новая версия Kelvo OS: $1" && btmux send-keys -t board Enter
}
# Until the slow package's postinst prints.
board_wait_slow_postinst() { wait_for_screen "kelvo-board-slow: step 2 of" 120; }

# board_answer_all SECONDS: every box of the run answered as a person who wants
# the update would (each offer, the closing box, a failure's box: Enter),
# until its exit status is in $work/rc; answered names in $work/answered.
board_answer_all() {
  local until=$((SECONDS + $1)) screen name
  : > "$work/answered"
  while [ $SECONDS -lt $until ]; do
    [ -s "$work/rc" ] && return 0
    screen=$(capture_screen 2> /dev/null) || screen=
    name=$(sed -n 's/.*Доступна новая версия Kelvo OS: \([^ │]*\).*/\1/p' <<< "$screen" | head -n 1)
    if [ -z "$name" ]; then
      if grep -q 'У вас установлена самая актуальная версия' <<< "$screen"; then
        name=closing
      elif grep -q 'произошла ошибка' <<< "$screen"; then
        name=failure
      fi
    fi
    if [ -n "$name" ] && ! grep -qxF -- "$name" "$work/answered"; then
      echo "$name" >> "$work/answered"
      btmux send-keys -t board Enter
    fi
    sleep 0.2
  done
  return 1
}
