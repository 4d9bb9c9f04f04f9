#!/usr/bin/env bash
# Checks that ELF files start on an old system:
#   scripts/elf_versions.sh GLIBC_MAX FILE...
# fails (exit 1) when one of the ELF files among FILE needs a GLIBC symbol
# version above GLIBC_MAX (for example 2.31), or any GLIBCXX or CXXABI
# version (the C++ runtime must be linked in), and lists every such file with
# the symbols and versions it needs. Files that are not ELF are skipped;
# static programs need no versions at all.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: elf_versions.sh GLIBC_MAX FILE..." >&2; exit 2; }
max=$1; shift
[[ $max =~ ^[0-9]+(\.[0-9]+)+$ ]] || { echo "elf_versions: \"$max\" is no version" >&2; exit 2; }
bad=0
for f in "$@"; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  # objdump -T: one dynamic symbol a line, its version before its name,
  # in parentheses when it is not the default one.
  # A static program has no dynamic symbols: objdump fails, nothing is found.
  found=$({ objdump -T "$f" 2>/dev/null || true; } | awk -v max="$max" '
    function above(v, m,   a, b, i, n) {
      n = split(v, a, "."); split(m, b, ".")
      for (i = 1; i <= (n > 3 ? n : 3); i++) {
        if ((a[i] + 0) > (b[i] + 0)) return 1
        if ((a[i] + 0) < (b[i] + 0)) return 0
      }
      return 0
    }
    {
      for (i = 1; i < NF; i++) {
        v = $i; gsub(/[()]/, "", v)
        if (v ~ /^(GLIBCXX|CXXABI)_[0-9.]+$/ || (v ~ /^GLIBC_[0-9.]+$/ && above(substr(v, 7), max)))
          print "    " v " " $NF
      }
    }' | sort -u)
  if [ -n "$found" ]; then
    echo "elf_versions: $f needs:" >&2
    printf '%s\n' "$found" >&2
    bad=1
  fi
done
exit $bad
