#!/usr/bin/env bash
# Installs what is needed, builds the tools and runs the main job.
#
# With arguments, runs `fwtool` with them. Without, runs the demonstration on the
# simulated bench (examples/bench-all-chips.ini, unless FLASHWRIGHT_SIM names another):
# it lists the cameras the product finds there, then makes a logger.dat that switches the
# file log on and reads it back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fwtool
fwtool="$build/src/tools/fwtool"

if [ $# -gt 0 ]; then
  exec "$fwtool" "$@"
fi

export FLASHWRIGHT_SIM="${FLASHWRIGHT_SIM:-$root/examples/bench-all-chips.ini}"
echo "== FLASHWRIGHT_SIM=$FLASHWRIGHT_SIM fwtool cameras"
"$fwtool" cameras

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
echo "== fwtool logger write $demo/logger.dat --life 0 --all"
"$fwtool" logger write "$demo/logger.dat" --life 0 --all
echo "== fwtool logger read $demo/logger.dat"
"$fwtool" logger read "$demo/logger.dat"
