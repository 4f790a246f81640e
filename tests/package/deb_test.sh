#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a throw-away root, and checks what
# a fresh machine gets: the declared dependencies, the launcher, the bundle, a valid desktop entry
# that opens PDFs, the icons, AppStream metainfo, the manual page, the copyright file and the
# changelog, stripped programs with their debug symbols in the -dbgsym package, a program whose
# libraries are all there and that names no folder of the build machine, and what lintian says.
#   tests/package/deb_test.sh BUILD_FOLDER
set -euo pipefail
# (No "| grep -q" here: with pipefail, grep ending early would fail the pipeline by its writer's
# broken pipe.)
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
grep -qx 'StartupWMClass=folvane-library' "$entry" || fail "StartupWMClass: $(grep StartupWMClass= "$entry")"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/com.kestrin.folvanelibrary.svg" ] || fail "no icon"
for size in 16 22 24 32 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/com.kestrin.folvanelibrary.png"
  file "$png" | grep "PNG image data, $size x $size" >/dev/null || fail "no ${size}x${size} icon: $(file "$png")"
done
metainfo="$root/usr/share/metainfo/com.kestrin.folvanelibrary.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "the AppStream metainfo is not valid"; }
doc="$root/usr/share/doc/folvane-library"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "no machine-readable copyright file"
zcat "$doc/changelog.gz" | sed -n 1p | grep "^folvane-library ($(dpkg-deb -f "$deb" Version)) " >/dev/null ||
  fail "the changelog does not begin with this version"
man --warnings -l "$root/usr/share/man/man1/folvane-library.1.gz" >/dev/null 2>"$work/man.log" && [ ! -s "$work/man.log" ] ||
  { cat "$work/man.log" >&2; fail "the manual page does not read cleanly"; }

# The programs are stripped; their symbols are in the -dbgsym package, named by their build ids.
dbgsyms=("$work"/out/folvane-library-dbgsym_*.deb)
[ -f "${dbgsyms[0]}" ] || fail "no folvane-library-dbgsym_*.deb in $(ls "$work/out")"
dpkg -x "${dbgsyms[0]}" "$work/dbgsym"
for elf in "$bundle/bin/folvane-library" "$bundle/bin/folvane-library-resident.so" \
           "$bundle/bin/web-process/folvane-library-page.so"; do
  if readelf -S "$elf" | grep -E '\.symtab|\.debug_' >/dev/null; then fail "$(basename "$elf") is not stripped"; fi
  id=$(readelf -n "$elf" | sed -n 's/.*Build ID: //p')
  [ -n "$id" ] || fail "$(basename "$elf") has no build id"
  symbols="$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  readelf -S "$symbols" 2>/dev/null | grep '\.debug_info' >/dev/null || fail "no debug symbols for $(basename "$elf")"
done
[ "$(dpkg-deb -f "${dbgsyms[0]}" Depends)" = "folvane-library (= $(dpkg-deb -f "$deb" Version))" ] ||
  fail "the -dbgsym package does not depend on this version: $(dpkg-deb -f "${dbgsyms[0]}" Depends)"

# Installed anywhere, the program has no project folder of the build machine's; it answers --help
# without a display.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$root/usr/bin/folvane-library" --help) ||
  fail "--help of the installed program failed"
grep -qF "ProjectDir  the local site's server project (built in: none)" <<<"$help" ||
  fail "the installed program has a built-in project folder: $help"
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
# The distribution's checks.
lintian --fail-on error "$deb" "${dbgsyms[0]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"
echo "package: ok ($(basename "$deb"), $(basename "${dbgsyms[0]}"))"
