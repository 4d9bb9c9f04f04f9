#!/usr/bin/env bash
# scripts/elf_versions.sh against real programs of this build:
#   elf_versions_test.sh CXX_SHARED_PROGRAM STATIC_CXX_PROGRAM STATIC_PROGRAM
# the first links the shared C++ runtime (GLIBCXX versions), the second links
# it in but needs this machine's glibc (2.34 or newer on Debian 12), the third
# is linked statically (no dynamic symbols at all).
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/elf_versions.sh
shared_cxx=$1 static_cxx=$2 static=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "not a program" > "$tmp/text"
ln -s "$static_cxx" "$tmp/link"
fails=0
# max | files | exit status | text the report must hold ("" for none)
cases=(
  "2.31|$static_cxx|1|GLIBC_2.3[2-9]"
  "2.99|$static_cxx|0|"
  "2.99|$shared_cxx|1|GLIBCXX_3\.4"
  "2.99|$tmp/text $tmp/link|0|"
  "2.31|$static|0|"
  "2.31|$tmp/text $static_cxx|1|$static_cxx needs"
  "two|$static_cxx|2|no version"
)
for c in "${cases[@]}"; do
  IFS='|' read -r max files want_rc want_text <<<"$c"
  # shellcheck disable=SC2086
  out=$(bash "$check" "$max" $files 2>&1); rc=$?
  if [ "$rc" != "$want_rc" ]; then
    echo "FAIL max=$max files=$files: exit $rc, want $want_rc"; echo "$out"; fails=$((fails + 1))
  elif [ -n "$want_text" ] && ! grep -qE -- "$want_text" <<<"$out"; then
    echo "FAIL max=$max files=$files: the report lacks /$want_text/"; echo "$out"; fails=$((fails + 1))
  elif [ -z "$want_text" ] && [ -n "$out" ]; then
    echo "FAIL max=$max files=$files: a report where none was due"; echo "$out"; fails=$((fails + 1))
  fi
done
[ "$fails" = 0 ] && echo "elf_versions: all cases pass"
exit $((fails > 0))
