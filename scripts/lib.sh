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
