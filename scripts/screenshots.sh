#!/usr/bin/env bash
# Renders pictures of the operator's windows without a screen (Qt's offscreen platform),
# on a simulated bench: the main window after a successful download and after a failed
# one, the register window, the history window, the String Rule dialog and the preview,
# each at 100% and 200% scale, in light and dark mode.
#
#   scripts/screenshots.sh [folder]      (default: build/screenshots)
#
# Names: <window>-<scale>-<mode>.png, e.g. main-success-200-dark.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
bash "$root/scripts/install-deps.sh"
build="$root/build-shots"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target ui_screenshots
mkdir -p "$out"
for scale in 1 2; do
  for mode in light dark; do
    dark=0
    [ "$mode" = dark ] && dark=1
    env QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale FW_SCREENSHOT_DIR="$out" \
      FW_SCREENSHOT_NAME="${scale}00-$mode" FW_SCREENSHOT_DARK=$dark \
      "$build/tests/app/ui_screenshots" --gtest_brief=1
  done
done
echo "Pictures in $out"
