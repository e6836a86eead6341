#!/bin/bash
# Converts N generated cubes (a mix of modes and swath sizes) three ways and
# prints cubes per second for each:
#   (a) lamina once per cube, one after the other
#   (b) lamina-batch -j 1
#   (c) lamina-batch with one worker per core
# The three take turns REPEAT times; the median wall time of each counts, as
# a shared machine's speed drifts from minute to minute.
#
#   bench/batch_bench.sh [BUILD_DIR] [N] [REPEAT]      (defaults: build, 100, 3)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-100}
repeat=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/cubes"
ln -s "$build/lamina" "$work/lamina"
ln -s "$build/lamina-batch" "$work/lamina-batch"
"$build/lamina-sample" --calib "$work/calib" "$work/cubes/warmup.qub"
rm "$work/cubes/warmup.qub"
for i in $(seq 1 "$count"); do
  case $((i % 4)) in
    0) options="" ;;
    1) options="--sampling-vis HI-RES --sampling-ir HI-RES --vis-dark --width 32 --height 20 --x-offset 17 --z-offset 9" ;;
    2) options="--background-ir ZERO_SUB --suffix 2,4,0" ;;
    3) options="--width 16 --height 4 --x-offset 25 --z-offset 30" ;;
  esac
  # shellcheck disable=SC2086
  "$build/lamina-sample" $options --exposure-ir $((100 + i)) "$work/cubes/cube$(printf %03d "$i").qub"
done
cd "$work"

seconds() {  # runs "$@" and prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
run_lamina() {
  mkdir -p out_a
  for cube in cubes/*.qub; do ./lamina "$cube" 1 out_a > /dev/null; done
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

times_a=() times_b=() times_c=()
for _ in $(seq 1 "$repeat"); do
  rm -rf out_a out_b out_c
  times_a+=("$(seconds run_lamina)")
  times_b+=("$(seconds ./lamina-batch -q -j 1 -o out_b cubes)")
  times_c+=("$(seconds ./lamina-batch -q -o out_c cubes)")
done
diff -rq out_a out_b > /dev/null && diff -rq out_a out_c > /dev/null || { echo "images differ" >&2; exit 1; }
a=$(median "${times_a[@]}")
b=$(median "${times_b[@]}")
c=$(median "${times_c[@]}")

rate() { awk -v n="$count" -v t="$1" 'BEGIN { printf "%.2f", n / t }'; }
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
printf "%d cubes, %d cores, median of %d runs each (a: %s; b: %s; c: %s s)\n" "$count" "$(nproc)" "$repeat" \
  "${times_a[*]}" "${times_b[*]}" "${times_c[*]}"
printf "(a) lamina per cube:      %6.1f s  %6s cubes/s\n" "$a" "$(rate "$a")"
printf "(b) lamina-batch -j 1:    %6.1f s  %6s cubes/s  %sx (a)\n" "$b" "$(rate "$b")" "$(ratio "$a" "$b")"
printf "(c) lamina-batch -j %d:    %6.1f s  %6s cubes/s  %sx (a)\n" "$(nproc)" "$c" "$(rate "$c")" "$(ratio "$a" "$c")"
