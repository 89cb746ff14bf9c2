#!/usr/bin/env bash
# Builds the package from an already built tree and checks what a user's
# machine gets: the layout the TUN authorization trusts (owners, modes, one
# link), the desktop entry that makes the client the app-link scheme's
# handler, valid metadata, no lintian error, and a client that starts from a
# private root and answers --version before it touches a data folder.
#   package_test.sh SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) when a tool is missing, after running every check that
# the tools present allow; the skipped ones are named.
set -uo pipefail
source_dir="$1"
build="$2"
failures=()
skipped=()
fail() { failures+=("$1"); echo "FAIL: $1"; }
skip() { skipped+=("$1"); echo "SKIP: $1"; }
has() { command -v "$1" >/dev/null 2>&1; }

for tool in dpkg-deb dpkg-shlibdeps; do
  has "$tool" || { echo "SKIP: $tool is missing (apt install dpkg-dev); the package cannot be built"; exit 77; }
done

deb="$(bash "$source_dir/scripts/package" "$build" 2>"$build/package-build.log" | tail -n1)"
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  cat "$build/package-build.log"
  echo "FAIL: scripts/package built no package"
  exit 1
fi
echo "package: $deb"
version="$(dpkg-deb -f "$deb" Version)"
app=net.quorvex.Quorvex

# The file list: owner, mode and kind of each path the layout names.
listing="$(dpkg-deb -c "$deb")"
entry() { awk -v p="./$1" '$6 == p { print $1, $2 }' <<<"$listing"; }
while read -r path want; do
  got="$(entry "$path")"
  [ "$got" = "$want" ] || fail "$path is '$got', want '$want'"
done <<EOT
usr/share/Quorvex/ drwxr-xr-x root/root
usr/share/Quorvex/Quorvex -rwxr-xr-x root/root
usr/share/Quorvex/QuorvexCore -rwxr-xr-x root/root
usr/share/Quorvex/QuorvexTunAuthorize -rwxr-xr-x root/root
usr/share/Quorvex/libwavelabel.so -rw-r--r-- root/root
usr/share/Quorvex/libquorvex_code_editor.so -rw-r--r-- root/root
usr/share/Quorvex/libquorvex_qr_reader.so -rw-r--r-- root/root
usr/bin/quorvex lrwxrwxrwx root/root
usr/share/applications/$app.desktop -rw-r--r-- root/root
usr/share/metainfo/$app.metainfo.xml -rw-r--r-- root/root
usr/share/polkit-1/actions/$app.tun-authorize.policy -rw-r--r-- root/root
usr/share/icons/hicolor/scalable/apps/$app.svg -rw-r--r-- root/root
EOT
for size in 16 22 24 32 48 64 128 256 512; do
  [ -n "$(entry "usr/share/icons/hicolor/${size}x${size}/apps/$app.png")" ] || fail "no ${size}x${size} icon"
done
grep -q ' \./usr/bin/quorvex -> \.\./share/Quorvex/Quorvex$' <<<"$listing" || fail "the launcher does not lead to ../share/Quorvex/Quorvex"
# Every folder root's and writable by nobody else; no set-id bit anywhere.
bad_folders="$(awk '$1 ~ /^d/ && ($2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' <<<"$listing")"
[ -z "$bad_folders" ] || fail "folders not root's or writable by others: $bad_folders"
setid="$(awk '$1 ~ /[sS]/ { print $6 }' <<<"$listing")"
[ -z "$setid" ] || fail "set-id bits in the package: $setid"
others="$(awk '$2 != "root/root" { print $6 }' <<<"$listing")"
[ -z "$others" ] || fail "files not owned by root: $others"

# The core: the one the build setting names, else the development core, said so.
core_setting="$(sed -n 's/^QUORVEX_CORE_BINARY:FILEPATH=//p' "$build/CMakeCache.txt")"
description="$(dpkg-deb -f "$deb" Description)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
if [ -n "$core_setting" ]; then
  cmp -s "$core_setting" "$root/usr/share/Quorvex/QuorvexCore" || fail "QuorvexCore is not $core_setting"
  grep -q "development core" <<<"$description" && fail "the description names the development core"
else
  grep -q "development core" <<<"$description" || fail "the development core ships and the description does not say so"
fi
[ "$(stat -c %h "$root/usr/share/Quorvex/QuorvexTunAuthorize")" = 1 ] || fail "the helper has more than one link"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "no dependencies were taken from the shared libraries"

# Every program and plug-in finds its libraries on the system, not in the build tree.
for object in "$root"/usr/share/Quorvex/*; do
  missing="$(ldd "$object" 2>&1 | grep 'not found')"
  [ -z "$missing" ] || fail "$(basename "$object") needs what the system lacks: $missing"
done

# The desktop entry is the scheme's handler and names what the package holds.
desktop="$root/usr/share/applications/$app.desktop"
grep -qx 'MimeType=x-scheme-handler/quorvex;' "$desktop" || fail "the desktop entry does not handle quorvex:// links"
grep -q '^Exec=quorvex .*%u' "$desktop" || fail "the desktop entry's Exec does not hand the link over (%u)"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not in the package"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$root/usr/share/metainfo/$app.metainfo.xml" ||
  fail "the metadata's launchable is not the package's desktop entry"
grep -q "<release version=\"${version}\"" "$root/usr/share/metainfo/$app.metainfo.xml" ||
  fail "the metadata's release is not the package's version $version"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/share/Quorvex/QuorvexTunAuthorize</annotate>' \
  "$root/usr/share/polkit-1/actions/$app.tun-authorize.policy" || fail "the polkit action does not name the helper"

if has desktop-file-validate; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  skip "desktop-file-validate is missing (apt install desktop-file-utils)"
fi
if has appstreamcli; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" || fail "appstreamcli validate"
else
  skip "appstreamcli is missing (apt install appstream)"
fi
if has lintian; then
  lintian --fail-on error --display-level '>=warning' "$deb" || fail "lintian reports errors"
else
  skip "lintian is missing (apt install lintian)"
fi

# The installed client, through the launcher, answers before any window or
# data folder exists.
home="$root/home"
mkdir -p "$home"
for program in usr/bin/quorvex usr/share/Quorvex/Quorvex; do
  answer="$(env -i HOME="$home" XDG_DATA_HOME="$home/.local/share" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    timeout 30 "$root/$program" --version 2>&1)"
  [[ "$answer" == "Quorvex $version+"* ]] || fail "$program --version answered '$answer', want 'Quorvex $version+<build>'"
done
[ -z "$(ls -A "$home")" ] || fail "--version wrote into the home folder: $(ls -A "$home")"

if [ ${#failures[@]} -gt 0 ]; then
  echo "${#failures[@]} package check(s) failed"
  exit 1
fi
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
echo "package checks passed: $deb"
