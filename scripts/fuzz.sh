#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/) and runs each for the given number of seconds.
#
#   bash scripts/fuzz.sh <seconds> [target ...]     (targets: image container extension
#                                                    logger ini bench usb_descriptors
#                                                    dfu_file)
#
# Installs clang and its runtime libraries when missing (idempotent, like install-deps.sh).
# Each target starts from its seed corpus fuzz/corpus/<target>/ and keeps what it finds in
# build-fuzz/corpus/<target>/; an input that fails is written to
# build-fuzz/findings/<target>/ and the script ends non-zero. A finding is reproduced with
#   build-fuzz/fuzz/fuzz_<target> <file>
# and, once fixed, goes into fuzz/corpus/<target>/ so that the test suite keeps running it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: bash scripts/fuzz.sh <seconds> [target ...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(image container extension logger ini bench usb_descriptors dfu_file); fi

bash "$root/scripts/install-deps.sh"
missing=()
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DFW_FUZZ=ON -DFW_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 $(printf -- '--target fuzz_%s ' "${targets[@]}")

# Longest input per target: images and containers need room for their layouts.
max_len() {
  case $1 in
    image) echo 131072 ;;
    container) echo 65536 ;;
    dfu_file) echo 16384 ;;
    bench | ini) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" "$corpus" "$root/fuzz/corpus/$target" -max_total_time="$seconds" \
      -max_len="$(max_len "$target")" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" 2>"$build/fuzz_$target.log"; then
    status=1
    echo "fuzz_$target: finding in $findings (log: $build/fuzz_$target.log)"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+ *DONE' "$build/fuzz_$target.log" || true
done
exit $status
