#!/usr/bin/env bash
# The build folder's own signing key pair (minisign's format, no password),
# made once:
#   scripts/signing_key.sh DIR
# writes DIR/minisign.key and DIR/minisign.pub when they are missing and
# prints the public key line (what QM_UPDATE_PUBKEY holds). A launcher built
# with it trusts only releases signed by this pair, so the tests and the
# release check verify real signatures without the project's secret key.
set -euo pipefail
dir=${1:?usage: signing_key.sh DIR}
mkdir -p "$dir"
if [ ! -s "$dir/minisign.key" ] || [ ! -s "$dir/minisign.pub" ]; then
  command -v minisign >/dev/null || { echo "signing_key: minisign is missing (scripts/deps.sh installs it)" >&2; exit 1; }
  rm -f "$dir/minisign.key" "$dir/minisign.pub"
  umask 077
  minisign -G -W -p "$dir/minisign.pub" -s "$dir/minisign.key" >/dev/null
fi
line=$(sed -n 2p "$dir/minisign.pub")
[[ $line =~ ^[A-Za-z0-9+/]{56}$ ]] || { echo "signing_key: $dir/minisign.pub holds no public key line" >&2; exit 1; }
printf '%s\n' "$line"
