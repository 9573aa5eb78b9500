#!/usr/bin/env bash
# The README's install path, end to end: scripts/package with throwaway keys builds the release
# configuration into a tree of its own and makes the .deb. Then checks that the release build
# made only what it ships, that the package carries the app and its helper, and that the keys
# given reached the app.
# Usage: package_release_test.sh SOURCE_DIR RELEASE_BUILD_DIR OSTREL_CODESIGN VERSION
set -euo pipefail
src=$1 build=$2 codesign=$3 version=$4

for tool in cpack dpkg-deb ninja openssl strings; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Throwaway keys, made the way the README says.
update_key=$("$codesign" --generate-key "$tmp/update-private.pem") || fail "ostrel-codesign --generate-key"
sdk_key="throwaway-$(openssl rand -hex 16)"

rm -f "$build"/ostrel-vpn_*_amd64.deb
start=$SECONDS
OSTREL_SDK_SECRET_KEY="$sdk_key" OSTREL_UPDATE_SIGNING_PUBLIC_KEY="$update_key" \
  "$src/scripts/package" "$build" >"$tmp/package.log" 2>&1 || { tail -n 60 "$tmp/package.log"; fail "scripts/package"; }
echo "scripts/package took $((SECONDS - start)) s"
deb="$build/ostrel-vpn_${version}_amd64.deb"
[ -f "$deb" ] || { tail -n 20 "$tmp/package.log"; fail "no $deb"; }
tail -n 1 "$tmp/package.log" | grep -qxF "$deb" || fail "scripts/package did not print the package's path"

# The release build makes what it packages: none of the sources of the tests, benchmarks, sandbox
# or development tools go into its default target (asked of the build files, not of what an
# earlier configuration left in the tree).
ninja -C "$build" -t inputs all >"$tmp/inputs" || fail "ninja cannot list the release build's inputs"
grep -qF "$src/src/app/" "$tmp/inputs" || fail "the release build's inputs do not name the app's sources"
for dir in tests bench fuzz sandbox tools/tour tools/mapgen tools/codesign; do
  if grep -F "$src/$dir/" "$tmp/inputs" | head -n 3; then fail "the release build compiles $dir/"; fi
done

dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' >"$tmp/files"
for f in "./opt/ostrel-vpn/Ostrel VPN.app/Contents/MacOS/ostrel-vpn" "./opt/ostrel-vpn/libexec/ostrel-helper"; do
  grep -qxF -- "$f" "$tmp/files" || { cat "$tmp/files"; fail "missing from the package: $f"; }
done

# The keys reach the packaged app, and the sandbox's SDK key does not.
dpkg-deb -x "$deb" "$tmp/root"
app="$tmp/root/opt/ostrel-vpn/Ostrel VPN.app/Contents/MacOS/ostrel-vpn"
strings "$app" >"$tmp/strings"
grep -qF -- "$sdk_key" "$tmp/strings" || fail "the packaged app lacks the SDK key it was built with"
grep -qF -- "$update_key" "$tmp/strings" || fail "the packaged app lacks the update key it was built with"
if grep -qF sandbox-sdk-secret "$tmp/strings"; then fail "the packaged app carries the sandbox's SDK key"; fi
echo "package_release OK: $(basename "$deb")"
