#!/bin/bash
# Writes the small seed corpus of the fuzz targets: cubes from the sample
# generator (tiny swaths, several modes and suffixes, one cut short),
# calibration inputs (label lines, a zero byte, float32 values) and the
# records lamina-batch writes for a converted and a failed cube.
#
#   fuzz/make_corpus.sh BUILD_DIR      (the folder holding lamina-sample and lamina-batch)
set -euo pipefail
sample="$1/lamina-sample"
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
rm -rf "$corpus"
mkdir -p "$corpus/cube" "$corpus/calibration" "$corpus/record"

"$sample" --width 1 --height 1 "$corpus/cube/tiny.qub"
"$sample" --width 2 --height 3 --x-offset 30 --z-offset 40 --sampling-vis HI-RES --sampling-ir HI-RES \
  --vis-dark --suffix 2,1,0 "$corpus/cube/hires.qub"
"$sample" --width 1 --height 2 --background-ir ZERO_SUB --suffix 0,0,0 "$corpus/cube/zero_sub.qub"
head -c 5000 "$corpus/cube/tiny.qub" > "$corpus/cube/cut.qub"

# 1, 2, 0.5, 100, NaN, +inf, 0, -3 as little-endian float32.
values='\x00\x00\x80\x3f\x00\x00\x00\x40\x00\x00\x00\x3f\x00\x00\xc8\x42\x00\x00\xc0\x7f\x00\x00\x80\x7f\x00\x00\x00\x00\x00\x00\x40\xc0'
printf "CORE_ITEMS = (64,352,64)\n\0$values" > "$corpus/calibration/full.bin"
printf "SAMPLING_MODE_ID = (\"HI-RES\",\"HI-RES\")\nBACKGROUND_SAMPLING_MODE_ID = (\"NORMAL\",\"ZERO_SUB\")\nCORE_ITEMS = (13,352,5)\nX_OFFSET = 11\nZ_OFFSET = 4\n\0$values$values" \
  > "$corpus/calibration/hires.bin"
printf "CORE_ITEMS = (64,352,1)\nEXPOSURE_DURATION = (0,0)\n\0$values" > "$corpus/calibration/one_line.bin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sample" --calib "$work/calib" --width 2 --height 1 --identity "$work/converted.qub"
printf 'END\r\n' > "$work/refused.qub"
"$1/lamina-batch" -q --calib "$work/calib" -o "$work/out" "$work/converted.qub" "$work/refused.qub" || true
cp "$work/out/converted.json" "$work/out/refused.json" "$corpus/record/"
