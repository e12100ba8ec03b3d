#!/usr/bin/env bash
# make-tiny-deb.sh OUT.deb NAME VERSION [PAD_KIB [HOLD_FILE [HOLD_IN]]]: a real, tiny deb
# package that installs only below /usr/local (/usr/local/share/NAME/hello.txt,
# and with PAD_KIB a random padding.bin of that size, so a download takes a
# moment); its postinst notes itself in /usr/local/trace, so a run shows when
# dpkg configured it. With HOLD_FILE the postinst then waits while that file
# exists and notes "deb-postinst NAME released" when it goes on: a dpkg run
# that stays busy for as long as a test wants. HOLD_IN "postrm" makes the
# wait a postrm's instead, on an upgrade only (noted as "deb-postrm NAME ARG"
# first), after the new files are unpacked: a kill there leaves the package
# half-installed, which dpkg --configure -a cannot mend and only installing
# it again does.
set -euo pipefail
out=$1 name=$2 version=$3 pad_kib=${4:-0} hold=${5:-} hold_in=${6:-postinst}
root=$(mktemp -d)
chmod 0755 "$root"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/DEBIAN" "$root/usr/local/share/$name"
cat > "$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: all
Maintainer: Kelvo OS test <test@kelvo.invalid>
Description: tiny package for the update tests
 Installs one text file below /usr/local.
CONTROL
printf '#!/bin/sh\necho "deb-postinst %s $1" >> /usr/local/trace\n' "$name" > "$root/DEBIAN/postinst"
if [ -n "$hold" ]; then
  if [ "$hold_in" = postrm ]; then
    printf '#!/bin/sh\necho "deb-postrm %s $1" >> /usr/local/trace\n[ "$1" = upgrade ] || exit 0\n' \
      "$name" > "$root/DEBIAN/postrm"
  fi
  printf 'while [ -e "%s" ]; do sleep 0.05; done\necho "deb-%s %s released" >> /usr/local/trace\n' \
    "$hold" "$hold_in" "$name" >> "$root/DEBIAN/$hold_in"
fi
chmod 0755 "$root/DEBIAN/"post*
echo "hello from $name $version" > "$root/usr/local/share/$name/hello.txt"
if [ "$pad_kib" -gt 0 ]; then
  head -c "$((pad_kib * 1024))" /dev/urandom > "$root/usr/local/share/$name/padding.bin"
fi
dpkg-deb --build --root-owner-group "$root" "$out" >/dev/null
