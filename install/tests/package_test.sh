#!/usr/bin/env bash
# Makes the Debian package of the build with CPack, lists what it holds and checks it: the
# programs and their libraries and data, stripped of their debugging symbols, the licences,
# nothing of the tests or simulators, and dependencies on the Debian packages of the libraries
# the programs run on. The package and its listing
# (contents.txt, which CI prints) are left in BUILD_DIR/package.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/suite-package.XXXXXX")
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" \
  >"$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log"
  exit 1
}
deb=$(ls "$out"/*.deb)
# Each entry's name and, for a link, its target: the columns after the size, date and time.
listing=$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//')
echo "$(basename "$deb"):"
sed 's/^/  /' <<<"$listing"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
mkdir -p "$build/package"
rm -f "$build/package"/*.deb
cp "$deb" "$build/package/"
{
  echo "$(basename "$deb"):"
  sed 's/^/  /' <<<"$listing"
  echo "Depends: $depends"
} >"$build/package/contents.txt"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for f in ./usr/bin/Center ./usr/bin/Stowbox ./usr/lib/suite/center/libcvp2p.so \
  ./usr/lib/suite/center/playback/Rewindra ./usr/lib/suite/libsuite_ui.so \
  ./usr/share/applications/suite-center.desktop ./usr/share/doc/suite/copyright \
  ./usr/share/icons/hicolor/16x16/apps/suite-center.png \
  ./usr/share/icons/hicolor/256x256/apps/suite-vantor.png; do
  grep -qE "^$f( -> .*)?$" <<<"$listing" || fail "$f is not in the package"
done
if sed 's/ -> .*//' <<<"$listing" | grep -E '(test|sim[-_]|make_|bench|fuzz)[^/]*$'; then
  fail "test, simulator or build-tool files are in the package"
fi
for package in libqt6widgets6 libavcodec libssl libportaudio2 adwaita-icon-theme; do
  grep -q "$package" <<<"$depends" || fail "the package does not depend on $package"
done
dpkg-deb -x "$deb" "$out/tree"
# Installed-Size counts what is installed as Debian's tools do: each regular file's size rounded
# up to whole KiB, 1 KiB for every folder or link (a link is not the program it names).
declared=$(dpkg-deb -f "$deb" Installed-Size)
installed=$(find "$out/tree" -mindepth 1 -printf '%y %s\n' |
  awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib }')
[ "$declared" = "$installed" ] ||
  fail "Installed-Size says $declared KiB for $installed KiB installed"
grep -q '^License: GPL-2+$' "$out/tree/usr/share/doc/suite/copyright" ||
  fail "the copyright file does not give the suite's own files as GPL-2+"
grep -q '^Exec="/usr/bin/Center"$' "$out/tree/usr/share/applications/suite-center.desktop" ||
  fail "the desktop entry does not start /usr/bin/Center"
# Every program and library without its symbol table and debugging sections.
elves=0
while IFS= read -r -d '' f; do
  sections=$(readelf -S --wide "$f" 2>/dev/null) || continue
  elves=$((elves + 1))
  if grep -qE ' \.(symtab|debug_[a-z_]+) ' <<<"$sections"; then
    fail "${f#"$out/tree"} is not stripped"
  fi
done < <(find "$out/tree" -type f -print0)
[ "$elves" -ge 10 ] || fail "only $elves programs and libraries were found to check"
# The licences: the suite's own and those of the icon theme its pictures come from.
copyright=$out/tree/usr/share/doc/suite/copyright
if [ -f "$copyright" ] && [ ! -L "$copyright" ]; then
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$copyright" || fail "the copyright file is not in Debian's format"
  grep -q '^Files: \*$' "$copyright" ||
    fail "the copyright file says nothing of the suite's own work"
  grep -q '^License: CC-BY-SA-3.0 or LGPL-3$' "$copyright" ||
    fail "the copyright file does not give the icon theme's licence"
else
  fail "the package has no copyright file"
fi
[ "$failures" -eq 0 ] || exit 1
