#!/usr/bin/env bash
# Checks the release the way players meet it (make release-check):
#   scripts/release_check.sh [BUILD]
# On this machine (the newest system) and inside the Debian 11 root of
# scripts/oldroot.sh (the oldest one the release supports), for the folder
# release (BUILD/release/quillmarch-launcher-VERSION-linux-x86_64.tar.zst,
# unpacked into a folder whose name holds spaces and non-ASCII letters) and
# for the AppImage (BUILD/release/Quillmarch-VERSION-x86_64.AppImage), each
# with no python3 on PATH and an empty home folder, walk():
#   1. starts the launcher in screenshot mode: a picture, its log and
#      settings beside itself, the remembered game folder (the sample game)
#      checked by the bundled interpreter;
#   2. prepares the sample game into an install folder with the stand-in
#      builder through the bundled interpreter;
#   3. starts again on the Mods tab: from an AppImage that is a new mount
#      point, and the install's deps link is renewed to it; the tab lists the
#      sample mods with the install's own mods tool through that link;
#   4. --play starts the stand-in game in the install folder.
# The AppImage walks once more as user 65534 with FUSE refused (/dev/fuse is
# mode 0600 here, and hidden for that run anyway): the runtime extracts the
# image instead, says why on one line, and leaves no folder and no mount
# behind. On this machine the folder
# release's desktop entry is checked as well (desktop_entry), and what
# software centres and the licences ask of both downloads (metadata): the
# AppStream metainfo and the desktop entry validate, the icon is there in
# each hicolor size, and licences/ holds a licence text for every bundled
# part, the same in the AppImage as in the folder.
#
# Then the self-update, against a loopback release server (127.0.0.1 only)
# that offers the next version with its sha256 digest and its signature
# (update_walks): from the AppImage, from the folder release and from an
# AppImage whose install folder is elsewhere, each downloads, verifies the
# digest and the signature, runs the trial start, swaps and starts the new
# launcher; a new file that starts and ends at once fails its trial start and
# leaves the previous one; the next version signed by another key is refused.
# The release's own signatures are checked with minisign as a player would.
#
# The pictures are kept as PNG files in BUILD/release/check/ to look at.
# Each walk is a function of its own; a new walk (say, an update) is one more
# function called from host_suite and root_suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
inside=""
if [ "${1:-}" = --inside ]; then inside=$2; shift 2; fi
build=$(cd "${1:-$here/build}" && pwd)
line=$(head -n1 "$here/VERSION.txt")
version=${line#Quillmarch }
name=quillmarch-launcher-$version-linux-x86_64
image=Quillmarch-$version-x86_64.AppImage
sample=$here/tests/prepare/sample_game
fails=0
where=${inside:+root}
where=${where:-host}
ok() { printf 'release-check [%s]: ok   %s\n' "$where" "$*"; }
bad() { printf 'release-check [%s]: FAIL %s\n' "$where" "$*" >&2; fails=$((fails + 1)); }
check() {  # check WHAT COMMAND...: the command's success is the check
  local what=$1; shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
now() { date +%s%N; }
# gone PATH: PATH is no more within 10 s (a copy's folder is removed by its
# watching process just after the launcher ends).
gone() {
  for _ in $(seq 100); do [ ! -e "$1" ] && return 0; sleep 0.1; done
  return 1
}
secs() { echo "$(( ($(now) - $1) / 1000000 ))" | sed -E 's/^([0-9]*)([0-9]{3})$/\1.\2 s/; s/^\./0./'; }

# The environment of a player's desktop session without any Python: PATH
# names an empty folder, HOME an empty one. Every run ends within two
# minutes, so a start that hangs fails the check instead of stalling CI.
player() {
  env -i HOME="$tmp/home" PATH="$tmp/empty" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmpdir" LANG=C.UTF-8 \
    SDL_VIDEO_DRIVER=offscreen SDL_RENDER_DRIVER=software QMRCH_LAUNCHER_SCALE=1 /usr/bin/timeout -k 5 120 /usr/bin/env "$@"
}
settings() {  # settings DIR INSTALL: the launcher's settings file in DIR
  printf '# Quillmarch Launcher\nlang=en\nupdates=off\ndump=%s\ninstall=%s\n' "$sample" "$2" > "$1/quillmarch-launcher.ini"
}
# The folder the most recent start's log says its deps link points into.
linked_to() { sed -n "s|^.*deps: $1/deps -> \(.*\)/deps\$|\1|p" "$2" | tail -n1; }

# walk LABEL DIR COMMAND...: the four steps above for the launcher that
# COMMAND starts, whose settings and log are in DIR.
walk() {
  local label=$1 dir=$2; shift 2
  local install="$tmp/$label install ё" log="$dir/quillmarch-launcher.log" t
  t=$(now)
  settings "$dir" "$install"
  # 1. the first start
  if player QMRCH_LAUNCHER_SHOT="$tmp/shots/$label-start.bmp" QMRCH_LAUNCHER_SHOT_SECS=3 \
       "$@" > "$tmp/$label-start.out" 2>&1; then
    ok "$label: the launcher starts"
  else
    bad "$label: the launcher starts"; cat "$tmp/$label-start.out" >&2
  fi
  check "$label: a picture of its window" test -s "$tmp/shots/$label-start.bmp"
  check "$label: its log and settings beside itself" test -s "$log" -a -s "$dir/quillmarch-launcher.ini"
  check "$label: the game folder checked by the bundled interpreter" \
    grep -qE "builder: .*/deps/python/bin/python3 .*/tools/setup.py --check-dump $sample" "$log"
  check "$label: the check ended well" grep -q "builder ended: exit 0" "$log"

  # 2. a preparation into the install folder (the "run" sample really prepares)
  player QMRCH_LAUNCHER_DEMO=run QMRCH_STANDIN_PACE=0 QMRCH_STANDIN_HW=none \
    QMRCH_LAUNCHER_SHOT="$tmp/shots/$label-prepared.bmp" QMRCH_LAUNCHER_SHOT_SECS=8 "$@" > "$tmp/$label-run.out" 2>&1 || true
  # deps: a copy, or from an AppImage a link into its (by now gone) mount point.
  check "$label: the builder copied into the install folder" \
    test -f "$install/tools/setup.py" -a \( -x "$install/deps/python/bin/python3" -o -L "$install/deps" \)
  if grep -q '"ev": *"done"' "$install/quillmarch-setup.log" 2>/dev/null && [ -x "$install/linux/quillmarch" ]; then
    ok "$label: the sample game prepared there"
  else
    bad "$label: the sample game prepared there"; cat "$tmp/$label-run.out" "$install/quillmarch-setup.log" >&2 || true
  fi

  # 3. a restart on the Mods tab, whose listing runs the install's own mods
  # tool through the install's deps
  local before after
  before=$(readlink "$install/deps" 2>/dev/null || true)
  cp -r "$here/tests/mods/sample_mods" "$install/mods"
  chown -R --reference="$install" "$install/mods"
  player QMRCH_LAUNCHER_DEMO=play_mods QMRCH_LAUNCHER_SHOT="$tmp/shots/$label-restart.bmp" QMRCH_LAUNCHER_SHOT_SECS=3 \
    "$@" > "$tmp/$label-restart.out" 2>&1 || bad "$label: the restart ends well"
  if [ -n "$before" ]; then  # from an AppImage: the link follows the new mount point
    after=$(linked_to "$install" "$log")
    if [ -n "$after" ] && [ "$after/deps" != "$before" ]; then
      ok "$label: the restart renewed the deps link ($before -> $after/deps)"
    else
      bad "$label: the restart renewed the deps link (was $before, log says \"$after\")"
    fi
    check "$label: the mount point is gone after the run" gone "$after"
  else
    check "$label: the install keeps its own copy of deps" test -d "$install/deps/python/lib"
  fi
  check "$label: the install's mods tool lists its mods through its deps" \
    grep -qF "builder: $install/deps/python/bin/python3 $install/tools/mods_code.py list" "$log"
  check "$label: that listing ended well" grep -q "builder ended: exit 0" "$log"

  # 4. --play
  # The game writes its marker as the player; a launcher that opens instead
  # of the game (nothing prepared) is stopped by player's time limit.
  local marker=$tmp/marks/$label-played
  player QMRCH_STANDIN_PACE=0 QMRCH_STANDIN_GAME_SECS=0 QMRCH_STANDIN_GAME_MARKER="$marker" \
    "$@" --play > "$tmp/$label-play.out" 2>&1 || true
  for _ in $(seq 50); do [ -s "$marker" ] && break; sleep 0.1; done
  local played_in
  played_in=$(sed -n 2p "$marker" 2>/dev/null || true)
  if [ "$played_in" = "$install" ] || [ "$played_in" = "$install/linux" ]; then
    ok "$label: --play started the stand-in game in the install folder"
  else
    bad "$label: --play started the stand-in game in the install folder"; cat "$tmp/$label-play.out" >&2
  fi
  echo "release-check [$where]: $label walked in $(secs "$t")"
}

# The AppImage as user 65534 with FUSE refused, so it extracts.
walk_without_fuse() {
  local label=$1 img=$2
  local dir="$tmp/nobody"
  mkdir -p "$dir"
  cp "$img" "$dir/$image"
  chown -R 65534:65534 "$dir" "$tmp/home" "$tmp/run" "$tmp/tmpdir" "$tmp/shots"
  chmod 700 "$tmp/run"
  # Its install folder, made by that user (walk names it).
  mkdir -p "$tmp/$label install ё" && chown 65534:65534 "$tmp/$label install ё"
  local as_nobody=(/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --)
  if [ -e /dev/fuse ] && "${as_nobody[@]}" /bin/sh -c ': < /dev/fuse' 2>/dev/null; then
    # Where every user may open /dev/fuse, it is hidden under /dev/null in a
    # mount namespace of this run only.
    as_nobody=(/usr/bin/unshare --mount --propagation private /bin/sh -c
      'PATH=/usr/sbin:/usr/bin:/sbin:/bin mount --bind /dev/null /dev/fuse && exec "$@"' sh "${as_nobody[@]}")
  fi
  walk "$label" "$dir" "${as_nobody[@]}" "$dir/$image"
  check "$label: the runtime says why it extracts" grep -qi 'fuse' "$tmp/$label-start.out"
  check "$label: no folder left in TMPDIR" test -z "$(ls -A "$tmp/tmpdir")"
  # (Other programs on this machine may mount and unmount meanwhile: only
  # mount points in this check's folder count.)
  check "$label: nothing left mounted" test -z "$(grep -F " $tmp/" /proc/mounts || true)"
  chown -R 0:0 "$tmp/home" "$tmp/run" "$tmp/tmpdir" "$tmp/shots"
}

# The folder release's menu entry (AppRun --install-desktop), on this machine.
desktop_entry() {
  local app=$1
  desktop() { env -i HOME="$tmp/home" PATH=/usr/bin:/bin "$@"; }
  local data=$tmp/home/.local/share
  local entry=$data/applications/quillmarch-launcher.desktop
  local icon=$data/icons/hicolor/256x256/apps/quillmarch-launcher.png
  check "the AppDir's desktop entry is valid" desktop-file-validate "$app/quillmarch-launcher.desktop"
  desktop "$app/AppRun" --install-desktop > /dev/null
  check "--install-desktop writes a valid entry" desktop-file-validate "$entry"
  check "the entry starts this folder's AppRun" grep -qF "Exec=\"$app/AppRun\"" "$entry"
  check "the icon beside it" cmp -s "$icon" "$app/quillmarch-launcher.png"
  local others
  others=$(cd "$tmp/home" && find . -type f ! -path './.local/share/*')
  check "nothing written outside the data folder" test -z "$others"
  desktop "$app/AppRun" --uninstall-desktop > /dev/null
  check "--uninstall-desktop removes both" test ! -e "$entry" -a ! -e "$icon"
  desktop XDG_DATA_HOME="$tmp/xdg data" "$app/AppRun" --install-desktop > /dev/null
  check "XDG_DATA_HOME is honoured" test -f "$tmp/xdg data/applications/quillmarch-launcher.desktop"
  # A folder name with every character the entry's quoting treats specially.
  local odd="$tmp/odd \"q\" \$x %y \\z \`w\` 'v'"
  mkdir -p "$odd"
  cp "$app/AppRun" "$app/quillmarch-launcher.desktop" "$app/quillmarch-launcher.png" "$odd/"
  desktop XDG_DATA_HOME="$tmp/odd data" "$odd/AppRun" --install-desktop > /dev/null
  check "an entry for a folder named $odd is valid" desktop-file-validate "$tmp/odd data/applications/quillmarch-launcher.desktop"
  # Unquoted by the entry's string rules (\\ to \), then by Exec's (\" to ") and %% to %.
  local want='odd \\"q\\" \\$x %%y \\\\z \\`w\\` '"'v'"'/AppRun'
  check "its Exec line quotes that name" grep -qxF "Exec=\"$tmp/$want\"" "$tmp/odd data/applications/quillmarch-launcher.desktop"
}

# The metadata and the licences of both downloads, on this machine, in a
# fresh unpack of the folder release (the walks left logs and settings in theirs).
metadata() {
  local img=$1
  local app=$tmp/fresh/$name meta
  rm -rf "$tmp/fresh"
  mkdir -p "$tmp/fresh"
  zstd -dc "$archive" | tar -C "$tmp/fresh" -xf -
  meta=$(ls "$app"/usr/share/metainfo/*.appdata.xml 2>/dev/null | head -n1)
  check "the AppStream metainfo is there" test -n "$meta"
  check "the AppStream metainfo validates" appstreamcli validate --no-net "${meta:-/nonexistent}"
  check "the metainfo names this version" grep -qF "<release version=\"$version\"" "${meta:-/nonexistent}"
  check "the metainfo's desktop entry is the AppDir's" \
    grep -qF '<launchable type="desktop-id">quillmarch-launcher.desktop</launchable>' "${meta:-/nonexistent}"
  check "the desktop entry validates" desktop-file-validate "$app/quillmarch-launcher.desktop"
  local px size
  for px in 16 24 32 48 64 128 256; do
    size=$(identify -format '%wx%h' "$app/usr/share/icons/hicolor/${px}x$px/apps/quillmarch-launcher.png" 2>/dev/null || true)
    check "the ${px}x$px icon" test "$size" = "${px}x$px"
  done
  check "licences/ covers every bundled part" python3 "$here/scripts/licences.py" check "$app"
  local offset
  offset=$("$img" --appimage-offset)
  unsquashfs -o "$offset" -lc "$img" 2>/dev/null | sed -n 's|^squashfs-root/||p' | grep -E '^(licences/|usr/share/)' | sort > "$tmp/in-image.txt"
  (cd "$app" && find licences usr/share -type f | sort) > "$tmp/in-folder.txt"
  check "the AppImage carries the same licences and metadata as the folder" cmp -s "$tmp/in-image.txt" "$tmp/in-folder.txt"
}

# --- the self-update -------------------------------------------------------------
# The launchers of the update walks are this release with a launcher whose
# releases API is the loopback server, so their release checks ask it. It is
# linked in the Debian 11 root from what make release compiled there
# (build-release/, target quillmarch-launcher-check): only the file that names
# the API is compiled again. $served/current.AppImage
# (this version), the next version's AppImage (VERSION.txt with the patch
# number one up) and Quillmarch.AppImage, whose AppRun ends at once. The
# server reads releases.json at each request: offer NAME VERSION puts one
# release with that asset there.
update_launchers() {
  served=$work/served
  mkdir -p "$served/appdirs"
  local port_file=$work/server.port
  python3 "$here/tests/update/release_server.py" "$served" > "$port_file" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done
  port=$(head -n1 "$port_file")
  # A failure here is counted and ends only this step: the walks still run
  # (update_walks says it has nothing to walk) and the summary is printed.
  [ -n "$port" ] || { bad "the loopback release server started"; return 0; }
  next=$(printf '%s' "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
  local rbuild=$here/build-release t
  t=$(now)
  # They trust the build folder's key pair, which signs the served files: never
  # the project's own key, since a file signed for a check would then be one
  # that every player's launcher accepts.
  signing=$build/signing
  local pubkey
  pubkey=$(bash "$here/scripts/signing_key.sh" "$signing") || { bad "the build folder's signing key pair"; return 0; }
  if [ -z "${QM_UPDATE_PUBKEY:-}" ]; then
    # The release trusts that same pair: linked from what make release compiled.
    bash "$here/scripts/oldroot.sh" run -w "$rbuild" -C "$here" -- /bin/sh -c '
      set -e
      cmake -S . -B "$1" -DQM_CHECK_API_ROOT="$2" >/dev/null
      cmake --build "$1" --target quillmarch-launcher-check -j"$3" >/dev/null
    ' sh "$rbuild" "http://127.0.0.1:$port" "${JOBS:-3}" || { bad "the check's launcher compiled"; return 0; }
    check_launcher=$rbuild/quillmarch-launcher-check
  else
    # The release trusts the project's key: the check's launcher is compiled
    # on its own, trusting the build folder's pair.
    local cbuild=$here/build-release-check
    mkdir -p "$cbuild"
    bash "$here/scripts/oldroot.sh" run -w "$cbuild" -C "$here" -- /bin/sh -c '
      set -e
      cmake -S . -B "$1" -G Ninja -DQM_DEPS=/opt/qmdeps -DQM_API_ROOT="$2" -DQM_UPDATE_PUBKEY="$4" >/dev/null
      cmake --build "$1" --target quillmarch-launcher -j"$3" >/dev/null
    ' sh "$cbuild" "http://127.0.0.1:$port" "${JOBS:-3}" "$pubkey" || { bad "the check's launcher compiled"; return 0; }
    check_launcher=$cbuild/quillmarch-launcher
  fi
  # The runtime is the part of the release's AppImage before its image.
  local offset
  offset=$("$build/release/$image" --appimage-offset)
  head -c "$offset" "$build/release/$image" > "$served/runtime"
  local v dir
  for v in "$version" "$next"; do
    dir=$served/appdirs/$v
    cp -a "$build/release/$name" "$dir"
    cp "$check_launcher" "$dir/quillmarch-launcher"
    strip --strip-unneeded "$dir/quillmarch-launcher"
    printf 'Quillmarch %s\n' "$v" > "$dir/VERSION.txt"
  done
  bash "$here/scripts/make_appimage.sh" "$served/runtime" "$served/appdirs/$version" "$served/current.AppImage"
  bash "$here/scripts/make_appimage.sh" "$served/runtime" "$served/appdirs/$next" "$served/Quillmarch-$next-x86_64.AppImage"
  mkdir -p "$served/appdirs/broken"
  printf '#!/bin/sh\nexit 0\n' > "$served/appdirs/broken/AppRun"
  chmod 755 "$served/appdirs/broken/AppRun"
  bash "$here/scripts/make_appimage.sh" "$served/runtime" "$served/appdirs/broken" "$served/Quillmarch.AppImage"
  # Signatures beside them, as the release publishes them; a copy of the next
  # version signed by a key pair the launchers do not trust.
  local f
  for f in "$served/Quillmarch-$next-x86_64.AppImage" "$served/Quillmarch.AppImage"; do
    minisign -S -s "$signing/minisign.key" -m "$f" </dev/null >/dev/null || { bad "signed $f"; return 0; }
  done
  cp "$served/Quillmarch-$next-x86_64.AppImage.minisig" "$served/good.minisig"
  mkdir -p "$work/other-key"
  minisign -G -W -p "$work/other-key/minisign.pub" -s "$work/other-key/minisign.key" >/dev/null
  cp "$served/Quillmarch-$next-x86_64.AppImage" "$work/other-key/next.AppImage"
  minisign -S -s "$work/other-key/minisign.key" -m "$work/other-key/next.AppImage" </dev/null >/dev/null
  cp "$work/other-key/next.AppImage.minisig" "$served/foreign.minisig"
  echo "$port $next" > "$served/check"
  echo "release-check: the update's launchers (server port $port, next version $next): $(secs "$t")"
}

offer() {  # offer NAME VERSION [SIG]: the server's one release, NAME its AppImage with its signature (SIG's, if given)
  local file=$served/$1
  [ -z "${3:-}" ] || cp "$served/$3" "$file.minisig"
  printf '[{"tag_name":"v%s","html_url":"http://127.0.0.1:%s/","assets":[{"name":"%s","digest":"sha256:%s","browser_download_url":"http://127.0.0.1:%s/files/%s","size":%s},{"name":"%s.minisig","browser_download_url":"http://127.0.0.1:%s/files/%s.minisig","size":%s}]}]\n' \
    "$2" "$port" "$1" "$(sha256sum "$file" | cut -d' ' -f1)" "$port" "$1" "$(stat -c %s "$file")" \
    "$1" "$port" "$1" "$(stat -c %s "$file.minisig")" > "$served/releases.json"
}

# update_run LABEL DIR COMMAND...: one start in screenshot mode with the
# release check on; the update sample downloads and installs at once what it
# offers. Its window is gone while the new launcher starts, which takes its
# own picture; the old launcher's picture is only taken when it comes back.
update_run() {
  local label=$1 dir=$2; shift 2
  printf '# Quillmarch Launcher\nlang=en\ndump=%s\n%s' "$sample" "${extra_settings:-}" > "$dir/quillmarch-launcher.ini"
  player QMRCH_LAUNCHER_DEMO=update QMRCH_LAUNCHER_SHOT="$tmp/shots/$label.bmp" QMRCH_LAUNCHER_SHOT_SECS=12 \
    "$@" > "$tmp/$label.out" 2>&1 || bad "$label: the launcher ends well"
}
# A start without the update sample (a picture after 3 s).
plain_run() {
  local label=$1; shift
  player QMRCH_LAUNCHER_SHOT="$tmp/shots/$label.bmp" QMRCH_LAUNCHER_SHOT_SECS=3 "$@" > "$tmp/$label.out" 2>&1 \
    || bad "$label: the launcher ends well"
}
says() {  # says FILE TEXT: the log FILE holds the line TEXT
  grep -qF -- "$2" "$1"
}
not_says() { ! grep -qF -- "$2" "$1"; }
not_grep() { ! grep -q -- "$1" "$2"; }
# The new launcher that an update started runs on after the old one has
# ended: wait until the log LOG (its own) says it closed.
closed() {
  for _ in $(seq 300); do grep -q '\] closed$' "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

update_walks() {
  # Written last by update_launchers: without it there is nothing to update to.
  if [ ! -s "$served/check" ]; then
    bad "the update walks: the update's launchers were not made (above)"
    return 0
  fi
  read -r port next < "$served/check"
  local t d install img
  t=$(now)
  offer "Quillmarch-$next-x86_64.AppImage" "$next"
  local new=$served/Quillmarch-$next-x86_64.AppImage

  # 1. The AppImage in its install folder as Quillmarch.AppImage: replaced there.
  d="$tmp/update appimage"
  mkdir -p "$d"
  cp "$served/current.AppImage" "$d/Quillmarch.AppImage"
  extra_settings="install=$d"$'\n' update_run update-appimage "$d" "$d/Quillmarch.AppImage"
  check "update-appimage: the old launcher verified the signature of $next" \
    says "$d/quillmarch-launcher-previous.log" "update: the signature of Quillmarch-$next-x86_64.AppImage is good"
  check "update-appimage: its trial start drew a frame" \
    grep -q "update: the trial start of .* drew a frame" "$d/quillmarch-launcher-previous.log"
  check "update-appimage: the old launcher found and verified $next" \
    says "$d/quillmarch-launcher-previous.log" "is the new Quillmarch.AppImage, starting it"
  check "update-appimage: the old launcher heard the new one report $next" \
    says "$d/quillmarch-launcher-previous.log" "update: the new launcher runs ($next)"
  check "update-appimage: the new launcher runs $next" says "$d/quillmarch-launcher.log" "Quillmarch Launcher, $next"
  check "update-appimage: the new launcher ended its picture run" closed "$d/quillmarch-launcher.log"
  check "update-appimage: the previous file went only once the new one ran" \
    grep -qE "update: (this|the new) launcher runs: the previous one is removed" \
    "$d/quillmarch-launcher.log" "$d/quillmarch-launcher-previous.log"
  check "update-appimage: Quillmarch.AppImage is $next" cmp -s "$d/Quillmarch.AppImage" "$new"
  check "update-appimage: the update folder is cleaned" test ! -e "$d/update"
  check "update-appimage: no swap left over" test ! -e "$d/Quillmarch.AppImage.old-update" -a ! -e "$d/Quillmarch.AppImage.swap"
  plain_run update-appimage-again "$d/Quillmarch.AppImage"
  check "update-appimage: the next start is $next" \
    test "$(grep -c "Quillmarch Launcher, $next" "$d/quillmarch-launcher.log")" = 1

  # 2. The folder release: the new AppImage beside AppRun, which hands over to it.
  d="$tmp/update folder"
  cp -a "$served/appdirs/$version" "$d"
  extra_settings="" update_run update-folder "$d" "$d/AppRun"
  check "update-folder: the new AppImage beside AppRun" cmp -s "$d/Quillmarch.AppImage" "$new"
  check "update-folder: the new launcher ran $next" \
    grep -q "Quillmarch Launcher, $next" "$d/quillmarch-launcher.log" "$d/quillmarch-launcher-previous.log"
  check "update-folder: the new launcher ended its picture run" closed "$d/quillmarch-launcher.log"
  check "update-folder: the update folder is cleaned" test ! -e "$d/update"
  plain_run update-folder-again "$d/AppRun"
  check "update-folder: the next ./AppRun hands over before its log" \
    says "$d/quillmarch-launcher.log" "update: started by an older launcher's hand-over"
  check "update-folder: and runs $next" says "$d/quillmarch-launcher.log" "Quillmarch Launcher, $next"
  check "update-folder: the install folder stays as stored (none)" not_grep '^install=.' "$d/quillmarch-launcher.ini"

  # 3. An AppImage whose install folder is elsewhere: the new one lands there
  # with the settings, and the old file hands over to it.
  d="$tmp/update elsewhere"
  install="$tmp/update elsewhere install"
  img=$d/Quillmarch-$version-x86_64.AppImage
  mkdir -p "$d"
  cp "$served/current.AppImage" "$img"
  extra_settings="install=$install"$'\n' update_run update-elsewhere "$d" "$img"
  check "update-elsewhere: the new AppImage in the install folder" cmp -s "$install/Quillmarch.AppImage" "$new"
  check "update-elsewhere: it took the settings along" grep -qxF "dump=$sample" "$install/quillmarch-launcher.ini"
  check "update-elsewhere: it ran $next" says "$install/quillmarch-launcher.log" "Quillmarch Launcher, $next"
  check "update-elsewhere: it ended its picture run" closed "$install/quillmarch-launcher.log"
  check "update-elsewhere: the update folder is cleaned" test ! -e "$install/update"
  plain_run update-elsewhere-again "$img"
  check "update-elsewhere: the old file hands over" \
    says "$install/quillmarch-launcher.log" "update: started by an older launcher's hand-over"
  check "update-elsewhere: to $next" test "$(grep -c "Quillmarch Launcher, $next" "$install/quillmarch-launcher.log")" = 1

  # 4. A new file that starts and ends at once, with the right digest and
  # signature: its trial start fails, so it never takes the launcher's place.
  offer Quillmarch.AppImage "$next"
  d="$tmp/update broken"
  mkdir -p "$d"
  cp "$served/current.AppImage" "$d/Quillmarch.AppImage"
  extra_settings="install=$d"$'\n' update_run update-broken "$d" "$d/Quillmarch.AppImage"
  check "update-broken: the old launcher says why" \
    says "$d/quillmarch-launcher.log" "not installed: the trial start ended with exit code 0"
  check "update-broken: its window came back (a picture)" test -s "$tmp/shots/update-broken.bmp"
  check "update-broken: the previous launcher is in place" cmp -s "$d/Quillmarch.AppImage" "$served/current.AppImage"
  check "update-broken: no swap left over" test ! -e "$d/Quillmarch.AppImage.old-update" -a ! -e "$d/Quillmarch.AppImage.swap"
  plain_run update-broken-again "$d/Quillmarch.AppImage"
  check "update-broken: and it still starts" says "$d/quillmarch-launcher.log" "Quillmarch Launcher, $version"

  # 5. The next version signed with a key the launcher does not trust: refused
  # after the download, before anything is replaced.
  offer "Quillmarch-$next-x86_64.AppImage" "$next" foreign.minisig
  d="$tmp/update missigned"
  mkdir -p "$d"
  cp "$served/current.AppImage" "$d/Quillmarch.AppImage"
  extra_settings="install=$d"$'\n' update_run update-missigned "$d" "$d/Quillmarch.AppImage"
  check "update-missigned: refused for its signature" says "$d/quillmarch-launcher.log" "the signature was made with another key"
  check "update-missigned: nothing was started" not_says "$d/quillmarch-launcher.log" "is the new Quillmarch.AppImage"
  check "update-missigned: the launcher in place is unchanged" cmp -s "$d/Quillmarch.AppImage" "$served/current.AppImage"
  check "update-missigned: its download is gone" test ! -e "$d/update/Quillmarch-$next-x86_64.AppImage"
  # The good signature back, for the other system's walks.
  cp "$served/good.minisig" "$served/Quillmarch-$next-x86_64.AppImage.minisig"
  echo "release-check [$where]: the update walks in $(secs "$t")"
}

# One scratch folder per system: the unpacked folder release, a copy of the
# AppImage, an empty home, an empty PATH folder.
fresh() {
  tmp=$1
  rm -rf "$tmp"
  mkdir -p "$tmp/home" "$tmp/empty" "$tmp/run" "$tmp/tmpdir" "$tmp/shots" "$tmp/appimage" "$tmp/marks"
  chmod 755 "$tmp" "$(dirname "$tmp")"
  chmod 1777 "$tmp/marks"
  unpacked="$tmp/Spiele und Игры ü"
  mkdir -p "$unpacked"
  zstd -dc "$archive" | tar -C "$unpacked" -xf -
  cp "$build/release/$image" "$tmp/appimage/"
}

# The walks of one system; the scratch folder is made by the caller.
suite() {
  local app="$unpacked/$name"
  check "no python3 on the player's PATH" player /bin/sh -c '! command -v python3 >/dev/null'
  walk folder "$app" "$app/AppRun"
  walk appimage "$tmp/appimage" "$tmp/appimage/$image"
  walk_without_fuse appimage-nofuse "$tmp/appimage/$image"
  update_walks
}

if [ -n "$inside" ]; then  # run by root_suite inside the Debian 11 root
  tmp=$inside
  served=$(dirname "$tmp")/served
  unpacked="$tmp/Spiele und Игры ü"
  suite
  exit $((fails > 0))
fi

archive=$build/release/$name.tar.zst
[ -f "$archive" ] || { echo "release-check: no $archive (make release)" >&2; exit 1; }
[ -f "$build/release/$image" ] || { echo "release-check: no $build/release/$image (make release)" >&2; exit 1; }
shots=$build/release/check
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid"; rm -rf "$work"' EXIT

host_suite() {
  local t
  t=$(now)
  fresh "$work/host"
  suite
  desktop_entry "$unpacked/$name"
  metadata "$tmp/appimage/$image"
  for b in "$tmp"/shots/*.bmp; do [ -e "$b" ] && convert "$b" "$shots/host-$(basename "${b%.bmp}").png"; done
  echo "release-check [host]: $(secs "$t")"
}

root_suite() {
  local t
  t=$(now)
  fresh "$work/root"
  # BUILD is bound as well: it may lie outside the work tree.
  bash "$here/scripts/oldroot.sh" run -f -w "$work/root" -w "$work/served" -r "$build" -C "$here" -- \
    bash scripts/release_check.sh --inside "$work/root" "$build" || fails=$((fails + 1))
  for b in "$work/root"/shots/*.bmp; do [ -e "$b" ] && convert "$b" "$shots/root-$(basename "${b%.bmp}").png"; done
  echo "release-check [root]: $(secs "$t")"
}

# The release's signatures, as the README tells a player to check them.
release_pubkey=${QM_UPDATE_PUBKEY:-$(bash "$here/scripts/signing_key.sh" "$build/signing")}
for f in "$archive" "$build/release/$image"; do
  check "$(basename "$f") verifies with minisign -Vm" minisign -V -q -m "$f" -P "$release_pubkey"
done
update_launchers
root_suite
host_suite
if [ "$fails" -gt 0 ]; then
  echo "release-check: $fails check(s) failed; pictures in $shots" >&2
  exit 1
fi
echo "release-check: all passed; pictures in $shots"
