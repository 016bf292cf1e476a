#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the main job.
#
# With arguments, runs `flashwright` with them. Without, runs a command-line download on
# the simulated bench of the example images (examples/bench-images.ini, unless
# FLASHWRIGHT_SIM names another): `flashwright /s examples/images/jj.bin /index 4`
# identifies the fifth listed camera, erases, writes and verifies its flash, restarts and
# re-opens it, prints the log and the progress, and exits with the result code. The
# program folder is build/run: it keeps Log.txt and Result.txt, which are printed at the
# end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target flashwright fwtool
flashwright="$build/src/app/flashwright"

if [ $# -gt 0 ]; then
  exec "$flashwright" "$@"
fi

export FLASHWRIGHT_SIM="${FLASHWRIGHT_SIM:-$root/examples/bench-images.ini}"
folder="$build/run"
mkdir -p "$folder"
rm -f "$folder/Log.txt" "$folder/Result.txt"
echo "== FLASHWRIGHT_SIM=$FLASHWRIGHT_SIM flashwright /folder $folder /s examples/images/jj.bin /index 4"
status=0
"$flashwright" /folder "$folder" /s "$root/examples/images/jj.bin" /index 4 || status=$?
echo "== exit code $status"
echo "== $folder/Result.txt"
cat "$folder/Result.txt"
echo "== $folder/Log.txt (last lines)"
tail -n 5 "$folder/Log.txt"
exit "$status"
