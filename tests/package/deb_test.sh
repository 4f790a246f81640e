#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a throw-away root, and checks what
# a fresh machine gets: the declared dependencies, the launcher, the bundle, a valid desktop entry
# that opens PDFs, the icon, and a program whose libraries are all there.
#   tests/package/deb_test.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" --config CPackConfig.cmake >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack did not make the package"; }
debs=("$work"/out/folvane-library_*.deb)
[ -f "${debs[0]}" ] || fail "no folvane-library_*.deb in $(ls "$work/out")"
deb=${debs[0]}

# The declared dependencies: the libraries the program links, found by dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libarchive13 libsodium23 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = folvane-library ] || fail "not the folvane-library package"

root="$work/root"
dpkg -x "$deb" "$root"
bundle="$root/usr/lib/folvane-library/Folvane Library.app"
[ -x "$bundle/bin/folvane-library" ] || fail "no program in the bundle"
[ -f "$bundle/bin/folvane-library-resident.so" ] || fail "no resident application beside the program"
# WebKit loads every module of this folder into each page process: the extension alone.
[ "$(ls "$bundle/bin/web-process")" = folvane-library-page.so ] || fail "web-process/ holds: $(ls "$bundle/bin/web-process")"
[ -L "$root/usr/bin/folvane-library" ] || fail "no launcher link in /usr/bin"
[ "$(readlink -f "$root/usr/bin/folvane-library")" = "$(readlink -f "$bundle/bin/folvane-library")" ] ||
  fail "the launcher does not lead to the bundle's program"
entry="$root/usr/share/applications/com.kestrin.folvanelibrary.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
desktop-file-validate "$bundle/share/applications/com.kestrin.folvanelibrary.desktop" || fail "the bundle's entry is not valid"
grep -qx 'Exec=folvane-library %U' "$entry" || fail "Exec: $(grep Exec= "$entry")"
grep -qx 'MimeType=application/pdf;' "$entry" || fail "the entry does not open PDFs"
grep -qx 'Icon=com.kestrin.folvanelibrary' "$entry" || fail "Icon: $(grep Icon= "$entry")"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/com.kestrin.folvanelibrary.svg" ] || fail "no icon"
contents=$(dpkg-deb -c "$deb")
if grep -qF "$build" <<<"$contents"; then fail "the package holds paths of the build folder"; fi

# Every library the unpacked program needs is found on this machine.
libraries=$(ldd "$root/usr/bin/folvane-library" "$bundle/bin/folvane-library-resident.so" \
  "$bundle/bin/web-process/folvane-library-page.so")
if grep -q "not found" <<<"$libraries"; then fail "missing libraries: $(grep "not found" <<<"$libraries")"; fi

# apt can resolve the package's dependencies on this machine.
if command -v apt-get >/dev/null && [ -n "$(ls /var/lib/apt/lists 2>/dev/null | grep -v lock)" ]; then
  apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt cannot install the package"; }
fi
echo "package: ok ($(basename "$deb"))"
