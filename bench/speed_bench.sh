#!/bin/bash
# Whole runs on the demo cube (full calibration), side by side with the
# baseline: a bare program that reads the same input files and writes the
# same 352 images with libpng's default settings on one thread. The runs take
# turns REPEAT times, each into a fresh folder; the median wall time of each
# counts, and the ratios to the baseline are printed. Checks that lamina's
# files are byte for byte the baseline's, and reports lamina's peak memory
# (with GNU time).
#
# lamina-batch runs once into a fresh folder (batch: it hashes the 28 MB of
# calibration files for the record) and once into a folder it converted
# into before (batch-again: their digests are known there).
#
#   bench/speed_bench.sh [BUILD_DIR] [REPEAT]        (defaults: build, 7)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
repeat=${2:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-speed-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

ln -s "$build/lamina" lamina
ln -s "$build/lamina-batch" lamina-batch
"$build/lamina-sample" --calib calib sample.qub
"$build/bench/baseline-writer" --dump sample.qub calib samples.raw
# The files lamina reads for this cube: the cube and five calibration files.
inputs="sample.qub calib/vis_flatfield.qub calib/ir_flatfield.qub calib/vis_perf.qub calib/ir_perf.qub calib/solar.qub"

# shellcheck source=bench/timing.sh
. "$here/timing.sh"
# lamina-batch into a folder it has converted into before, which holds the
# digests of the calibration files it used (so it does not hash them again).
./lamina-batch -q -o out-earlier sample.qub > /dev/null
digests=$(< out-earlier/.lamina_calib_digests)
into_earlier_folder() {
  printf '%s\n' "$digests" > out-batch-again/.lamina_calib_digests
  ./lamina-batch -q -o out-batch-again sample.qub
}
# shellcheck disable=SC2086
for _ in $(seq 1 "$repeat"); do
  timed baseline "$build/bench/baseline-writer" samples.raw sample.qub out-baseline $inputs
  timed lamina ./lamina sample.qub 1 out-lamina
  timed batch ./lamina-batch -q -o out-batch sample.qub
  timed batch-again into_earlier_folder
  timed batch-libpng ./lamina-batch -q --compression libpng -o out-batch-libpng sample.qub
done
cmp_all() { for f in out-baseline/*.png; do cmp -s "$f" "$1/$(basename "$f")" || return 1; done; }
cmp_all out-lamina || { echo "lamina's images differ from the baseline's" >&2; exit 1; }
cmp_all out-batch-libpng || { echo "lamina-batch --compression libpng differs from the baseline" >&2; exit 1; }

base=$(median times-baseline)
printf "demo cube, %d cores, median of %d alternating runs, fresh output folders\n" "$(nproc)" "$repeat"
for name in baseline lamina batch batch-again batch-libpng; do
  t=$(median "times-$name")
  bytes=$(cat "out-$name"/*.png | wc -c)
  awk -v n="$name" -v t="$t" -v b="$base" -v bytes="$bytes" \
    'BEGIN { printf "  %-14s %7.1f ms  %5.2fx baseline  %8d bytes of images\n", n, t * 1000, t / b, bytes }'
done
if [ -x /usr/bin/time ]; then
  rm -rf out-lamina && mkdir out-lamina
  peak=$( { /usr/bin/time -f %M ./lamina sample.qub 1 out-lamina > /dev/null; } 2>&1 )
  awk -v k="$peak" 'BEGIN { printf "  lamina peak memory: %.1f MiB\n", k / 1024 }'
fi
