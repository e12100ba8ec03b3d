# What the scripts under scripts/ share. Sourced, not run:
#   . scripts/lib.sh            (from the top of the source tree)
# It defines functions and the variable kelvo_repo, the source tree; it runs
# nothing and changes no option of the shell that sources it.

kelvo_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# as_root COMMAND [ARG...]: runs COMMAND as root, through sudo unless this
# script already runs as root. sudo clears the environment, so a variable
# the command needs goes through env: as_root env NAME=VALUE COMMAND...
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# install_missing PACKAGE...: installs with apt-get those Debian packages
# (NAME or NAME:ARCH) that are not installed yet, naming them first, and
# leaves them in the array `missing`. With every package there it does
# nothing at all: no package index is downloaded, nothing needs root.
install_missing() {
  local p
  missing=()
  for p in "$@"; do
    # A name with two architectures installed has a line for each.
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# configure_build DIR [CMAKE_ARG...]: configures a build of the source tree
# in DIR the way every script and the README build it: Ninja, RelWithDebInfo
# (-O2 -g, the flags the Debian package is compiled with). A directory that
# was configured before keeps its generator, which cmake cannot change.
configure_build() {
  local dir=$1 generator=(-G Ninja)
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then generator=(); fi
  cmake -S "$kelvo_repo" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# build_targets [--quiet] DIR TARGET...: configures DIR (configure_build)
# and builds TARGET... there with KELVO_JOBS parallel jobs (default: one per
# CPU). --quiet keeps the build's own lines back unless the build fails,
# and then shows them on standard error, the compiler's errors among them.
build_targets() {
  local quiet=no
  if [ "$1" = --quiet ]; then quiet=yes; shift; fi
  local dir=$1
  shift
  configure_build "$dir" > /dev/null
  local command=(cmake --build "$dir" -j"${KELVO_JOBS:-$(nproc)}" --target "$@")
  if [ "$quiet" = no ]; then
    "${command[@]}"
    return
  fi
  local log status=0
  log=$(mktemp "${TMPDIR:-/tmp}/kelvo-build.XXXXXX")
  "${command[@]}" > "$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then cat "$log" >&2; fi
  rm -f "$log"
  return "$status"
}

# sign_with_throwaway_key GNUPGHOME USER_ID KEYRING DIR [SIGN-RELEASE OPTION...]
# Signs the release directory DIR (the update base directory, as a publish
# tree) with scripts/sign-release and a new ed25519 signing key for USER_ID
# that lives only in GNUPGHOME, a new directory (made here; the caller
# removes it). The key's public half goes to the binary keyring KEYRING,
# as boards get it; `fingerprint` names the key. What sign-release reports
# goes to standard output. For demonstrations and benchmarks only: the key
# has no passphrase, and a release key is made as README's "Sign a release"
# says.
sign_with_throwaway_key() {
  local -x GNUPGHOME=$1
  local user_id=$2 keyring=$3 dir=$4 status=0
  shift 4
  mkdir -m 700 "$GNUPGHOME"
  fingerprint=
  if gpg --batch --no-tty --quiet --passphrase '' --quick-gen-key "$user_id" ed25519 sign never \
      2> "$GNUPGHOME/made"; then
    fingerprint=$(gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }') ||
      fingerprint=
  fi
  if [ -z "$fingerprint" ]; then
    cat "$GNUPGHOME/made" >&2
    echo "gpg made no throwaway key in $GNUPGHOME" >&2
    status=1
  else
    # sign-release checks the tree with the checker: the build's own when
    # there is one, rather than a build of its own in build-tools/.
    local checker=${KELVO_VERSION_TABLE_CHECK:-}
    if [ -z "$checker" ] && [ -x "$kelvo_repo/build/kelvo-version-table-check" ]; then
      checker=$kelvo_repo/build/kelvo-version-table-check
    fi
    { mkdir -p "$(dirname "$keyring")" && gpg --batch --export "$fingerprint" > "$keyring" &&
      KELVO_VERSION_TABLE_CHECK=$checker "$kelvo_repo/scripts/sign-release" "$@" "$dir" "$fingerprint"; } ||
      status=$?
  fi
  # The agent gpg started for the key would outlive the script otherwise.
  gpgconf --kill gpg-agent 2>/dev/null || true
  return "$status"
}
