#!/usr/bin/env bash
# Installs the build named by $1 into a temporary prefix and checks what arrived there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/flashwright bin/fwtool lib/udev/rules.d/70-flashwright.rules share/man/man1/fwtool.1.gz include/flashwright/dfu.h; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
find "$prefix" -name libflashwright_dfu.so -type f | grep -q . || { echo "not installed: libflashwright_dfu.so"; fail=1; }
gzip -t "$prefix/share/man/man1/fwtool.1.gz" || fail=1
zcat "$prefix/share/man/man1/fwtool.1.gz" | grep -q '^\.TH FWTOOL 1' || { echo "the man page is no man page"; fail=1; }
cmp -s "$prefix/lib/udev/rules.d/70-flashwright.rules" "$(dirname "$0")/../../udev/70-flashwright.rules" ||
  { echo "the installed rules differ from udev/70-flashwright.rules"; fail=1; }
"$prefix/bin/fwtool" help | grep -q usb-snapshot || { echo "the installed fwtool does not run"; fail=1; }
help=$("$prefix/bin/flashwright" --help) || true
grep -q '/all' <<<"$help" || { echo "the installed flashwright does not run"; fail=1; }
exit "$fail"
