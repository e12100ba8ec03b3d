# The signed rounds of scripts/chaos, which sources this file: rounds whose
# seed is even run the build with a release keyring against the same tree
# signed with a throwaway key (scripts/sign-release: SHA256SUMS, Sums, Size,
# Valid-Until, the table's signature). A fault may then also fall on a
# version's SHA256SUMS or on the table's signature. Such a board keeps what
# a faulty run fetched, so its clean run must go on from it: the checker is
# handed what the faulty run left (chaos_signed_snapshot) and the clean
# run's access log, and finds any kept whole file fetched again or kept part
# fetched from its first byte (chaos-check.py, check_resumed).
#
# Defines functions only; uses the variables of scripts/chaos (work, www,
# manifest, build, fault_paths, fault_sizes, program, sudo).

# chaos_signed_prepare: after the tree is made. The served tree becomes the
# link $work/www, pointed at $work/www-plain or $work/www-signed each round.
chaos_signed_prepare() {
  signed_program=$build/tests/e2e/kelvo-os-update-e2e-signed
  plain_program=$program
  [ -x "$signed_program" ] || { echo "chaos: no $signed_program" >&2; exit 1; }
  mv "$work/www" "$work/www-plain"
  cp -a "$work/www-plain" "$work/www-signed"
  ln -s www-plain "$work/www"
  # shellcheck source=scripts/lib.sh
  . "$repo/scripts/lib.sh"
  sign_with_throwaway_key "$work/gnupg" 'Chaos <chaos@example.test>' "$work/keyring.gpg" \
    "$work/www-signed/kelvo-os" > /dev/null
  local v f
  for v in "${versions[@]}"; do
    echo "sums $v $(sha256sum < "$work/www-signed/kelvo-os/$v/SHA256SUMS" | cut -d' ' -f1)" >> "$manifest"
  done
  plain_paths=("${fault_paths[@]}") plain_sizes=("${fault_sizes[@]}")
  signed_paths=() signed_sizes=()
  for f in "$work/www-signed/kelvo-os/kelvo-os-version-table" "$work/www-signed/kelvo-os/kelvo-os-version-table.sig"; do
    signed_paths+=("/kelvo-os/${f##*/}") signed_sizes+=("$(stat -c %s "$f")")
  done
  for v in "${versions[@]}"; do
    for f in "$work/www-signed/kelvo-os/$v"/*; do
      # The list's own signature is for boards of an earlier build only.
      [ "${f##*/}" = SHA256SUMS.sig ] && continue
      signed_paths+=("/kelvo-os/$v/${f##*/}") signed_sizes+=("$(stat -c %s "$f")")
    done
  done
  signed_rounds=0 resumed_parts=0 kept_whole=0
}

# chaos_signed_round ROUND_SEED BOARD: picks the round's build and tree (an
# even seed: signed) and the files a fault may fall on; sets $signed.
chaos_signed_round() {
  if [ $(($1 % 2)) -eq 0 ]; then
    signed=yes program=$signed_program
    fault_paths=("${signed_paths[@]}") fault_sizes=("${signed_sizes[@]}")
    ln -sfn www-signed "$work/www"
    mkdir -p "$2/usr-local/share/keyrings"
    cp "$work/keyring.gpg" "$2/usr-local/share/keyrings/kelvo-test.gpg"
    signed_rounds=$((signed_rounds + 1))
  else
    signed=no program=$plain_program
    fault_paths=("${plain_paths[@]}") fault_sizes=("${plain_sizes[@]}")
    ln -sfn www-plain "$work/www"
  fi
}

# chaos_signed_snapshot BOARD: after the faulty run of a signed round, what
# it left for the clean run (chaos-check.py --kept), in BOARD/kept-faulty;
# sets signed_check to the checker's options for the clean run.
chaos_signed_snapshot() {
  signed_check=()
  [ "$signed" = yes ] || return 0
  local board=$1 dir f v
  : > "$board/kept-faulty"
  for dir in "$board/usr-local"/v*; do
    [ -d "$dir" ] && [ ! -L "$dir" ] || continue
    v=${dir##*/}
    for f in "$dir"/*; do
      [ -f "$f" ] && [ ! -L "$f" ] || continue
      echo "file $v ${f##*/} $(stat -c %s "$f") $(sha256sum < "$f" | cut -d' ' -f1)" >> "$board/kept-faulty"
    done
  done
  for f in "$board/state/kept"/*; do
    [ -f "$f" ] || continue
    echo "record ${f##*/} $(head -c 200 "$f" | tr '\n' ' ')" >> "$board/kept-faulty"
  done
  signed_check=(--kept "$board/kept-faulty" --access-log "$board/access-clean")
}

# chaos_signed_counted BOARD: after the clean run, counts what it did not
# fetch again; the text for the round's line.
chaos_signed_counted() {
  signed_text=
  [ "$signed" = yes ] || return 0
  local parts whole
  parts=$(grep -c ' 206 bytes=' "$1/access-clean" 2>/dev/null || true)
  whole=$(awk '$1 == "file" { print $2 "/" $3 }' "$1/kept-faulty" | while read -r f; do
    grep -q " /kelvo-os/$f " "$1/access-clean" || echo "$f"; done | wc -l)
  resumed_parts=$((resumed_parts + parts)) kept_whole=$((kept_whole + whole))
  signed_text="; signed: $parts continued, $whole not fetched again"
}

# chaos_signed_summary: the campaign's line about its signed rounds.
chaos_signed_summary() {
  echo "signed rounds: $signed_rounds; files their clean runs continued (206): $resumed_parts; kept files they did not fetch again: $kept_whole"
}
