#!/usr/bin/env bash
# Builds the .deb from this build tree and checks it the way a distribution would: file list,
# control fields, lintian, the desktop entry and the AppStream metadata; then unpacks it into a
# temporary root and starts the unpacked app offscreen to see it run from its own resources.
# Usage: package_test.sh BUILD_DIR VERSION BUNDLE_ID WITH_HELPER(0|1)
set -euo pipefail
build=$1 version=$2 id=$3 helper=$4

for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli strace; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }
deb="$tmp/out/ostrel-vpn_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$tmp/out"; fail "no $deb"; }

# ---- file list
dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' >"$tmp/files"
bundle="./opt/ostrel-vpn/Ostrel VPN.app/Contents"
expect=(
  "$bundle/MacOS/ostrel-vpn"
  "$bundle/Info.plist"
  "$bundle/Resources/world50m.bin"
  "$bundle/Resources/citycoords.bin"
  "$bundle/Resources/smallLogo.svg"
  "$bundle/Resources/fonts/Poppins-Regular.ttf"
  "$bundle/Resources/fonts/OFL.txt"
  "$bundle/Resources/flags/de.svg"
  "$bundle/Resources/symbols/LICENSE"
  "$bundle/PlugIns/libostrel_webengine.so"
  "./usr/bin/ostrel-vpn -> /opt/ostrel-vpn/Ostrel VPN.app/Contents/MacOS/ostrel-vpn"
  "./usr/share/applications/$id.desktop"
  "./usr/share/metainfo/$id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  "./usr/share/doc/ostrel-vpn/copyright"
  "./usr/share/doc/ostrel-vpn/changelog.gz"
  "./usr/share/man/man1/ostrel-vpn.1.gz"
)
for size in 16 22 24 32 48 64 128 256 512; do
  expect+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
if [ "$helper" = 1 ]; then
  expect+=("./opt/ostrel-vpn/libexec/ostrel-helper" "./lib/systemd/system/ostrel-helper.service")
fi
for f in "${expect[@]}"; do
  grep -qxF -- "$f" "$tmp/files" || { cat "$tmp/files"; fail "missing from the package: $f"; }
done
# Nothing of the build's tools, tests or the sandbox, and no README of the resources folder.
if grep -E 'tst_|sandbox|ostrel-tour|iconrender|bench|README\.md' "$tmp/files"; then
  fail "the package carries build-only files"
fi

# ---- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ostrel-vpn ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for dep in libqt6core6 libqt6widgets6 libsecret-1-0 qt6-qpa-plugins openvpn nftables; do
  grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
if [ "$helper" = 1 ]; then
  dpkg-deb -e "$deb" "$tmp/control"
  for script in postinst prerm postrm; do
    [ -x "$tmp/control/$script" ] || fail "no executable $script"
  done
  grep -q 'addgroup --system ostrel-vpn' "$tmp/control/postinst" || fail "postinst makes no group"
fi

# ---- lintian: no errors; warnings are printed for the record
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$tmp/lintian.log" || fail "lintian reports errors"

# ---- desktop entry and metainfo
dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --explain "$tmp/root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo"

# ---- the unpacked app runs from its own bundle
app="$tmp/root/opt/ostrel-vpn/Ostrel VPN.app/Contents/MacOS/ostrel-vpn"
mkdir -p "$tmp/home/tmp" && mkdir -m 0700 "$tmp/runtime"
status=0
# The unpacked root lies in the temporary folder, where the app would offer to move itself into
# ~/Applications; its own temporary folder is elsewhere, as on an installed system.
env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
  XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/home/tmp" QT_QPA_PLATFORM=offscreen \
  strace -f -qq -e trace=openat -o "$tmp/opens" timeout -s TERM 4 "$app" >"$tmp/app.log" 2>&1 || status=$?
# 124: still running when timeout asked it to quit.
[ "$status" = 124 ] || { cat "$tmp/app.log"; fail "the unpacked app exited early with $status"; }
resources="$tmp/root/opt/ostrel-vpn/Ostrel VPN.app/Contents/Resources"
for f in fonts/Poppins-Regular.ttf smallLogo.svg; do
  grep -qF "\"$resources/$f\"" "$tmp/opens" || fail "the app did not open $f from its bundle"
done
if grep -q 'ENOENT' <(grep -F "$resources" "$tmp/opens"); then
  grep -F "$resources" "$tmp/opens" | grep ENOENT
  fail "the app looked for a resource its bundle lacks"
fi
echo "package OK: $(basename "$deb"), $(wc -l <"$tmp/files") entries"
