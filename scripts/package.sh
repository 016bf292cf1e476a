#!/usr/bin/env bash
# Builds the Debian package of Flashwright (build-pkg/flashwright_<version>_<arch>.deb) and
# checks that it installs and removes cleanly:
#   - its contents (dpkg-deb -c): the tool, the DFU library and header, the udev rules in
#     /usr/lib/udev/rules.d, the compressed man page, and nothing outside /usr;
#   - dpkg -i: the package is installed, fwtool runs from the PATH, the files are there;
#   - dpkg -r: the package is gone and so are its files; dpkg -P: dpkg forgets it.
# dpkg -i and -r need root (or sudo). Without either, or with --no-install, the package is
# unpacked with dpkg -x instead and the unpacked tool is run; the script says which ran.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
install=1
why=""
if [ "${1:-}" = "--no-install" ]; then install=0; why="--no-install"; fi

bash "$root/scripts/install-deps.sh"
build="$root/build-pkg"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2
rm -f "$build"/flashwright_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/flashwright_*.deb)
echo "== built $deb"

expected=(
  ./usr/bin/fwtool
  ./usr/lib/udev/rules.d/70-flashwright.rules
  ./usr/share/man/man1/fwtool.1.gz
  ./usr/include/flashwright/dfu.h
)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
fail=0
for f in "${expected[@]}"; do
  grep -qx "$f" <<<"$contents" || { echo "missing in the package: $f"; fail=1; }
done
grep -q '/libflashwright_dfu\.so$' <<<"$contents" || { echo "missing in the package: libflashwright_dfu.so"; fail=1; }
outside=$(grep -v '^\./$' <<<"$contents" | grep -v '^\./usr/' || true)
[ -z "$outside" ] || { echo "files outside /usr: $outside"; fail=1; }
echo "== dpkg-deb -c: contents as expected"
dpkg-deb -f "$deb" Package Version Depends

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then as_root=(sudo -n); else install=0; why="${why:-no root and no sudo}"; fi
fi

if [ "$install" -eq 1 ]; then
  if dpkg-query -W -f='${Status}' flashwright 2>/dev/null | grep -q 'install ok installed'; then
    echo "flashwright is installed on this machine already; not touching it (use --no-install)"
    exit 1
  fi
  "${as_root[@]}" dpkg -i "$deb"
  dpkg-query -W -f='${Status}\n' flashwright | grep -q 'install ok installed' || { echo "not installed"; fail=1; }
  for f in "${expected[@]}"; do [ -e "${f#.}" ] || { echo "not installed: ${f#.}"; fail=1; }; done
  /usr/bin/fwtool help >/dev/null || { echo "the installed fwtool does not run"; fail=1; }
  /usr/bin/fwtool flash-parts >/dev/null || { echo "the installed fwtool does not run"; fail=1; }
  echo "== dpkg -i: installed, fwtool runs"
  "${as_root[@]}" dpkg -r flashwright
  if dpkg-query -W -f='${Status}' flashwright 2>/dev/null | grep -q 'install ok installed'; then
    echo "still installed after dpkg -r"; fail=1
  fi
  for f in "${expected[@]}"; do [ ! -e "${f#.}" ] || { echo "left behind by dpkg -r: ${f#.}"; fail=1; }; done
  echo "== dpkg -r: removed, no file left behind"
  # dpkg keeps the maintainer scripts of a removed package until it is purged.
  "${as_root[@]}" dpkg -P flashwright
  if dpkg-query -W flashwright >/dev/null 2>&1; then echo "dpkg still knows the package after dpkg -P"; fail=1; fi
  echo "== dpkg -P: purged, dpkg knows the package no more"
else
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg -x "$deb" "$unpacked"
  "$unpacked/usr/bin/fwtool" help >/dev/null || { echo "the unpacked fwtool does not run"; fail=1; }
  echo "== dpkg -x: unpacked, fwtool runs (dpkg -i and -r not run: $why)"
fi
exit "$fail"
