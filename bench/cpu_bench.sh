#!/bin/bash
# Processor time (user + system) per cube of lamina-batch on one worker
# (-j 1, pinned to one CPU) over N full-frame cubes (the demo cube at N
# exposures), each way REPEAT times into fresh folders, the ways taking
# turns, each run after a sync; prints the median of each and its ratio to
# the default run's. Processor time moves far less from run to run than
# the wall time batch_bench.sh measures on a shared machine, and it is what
# two busy workers on two cores share out.
#   (c) the default products   (e) --fits   (f) --preview   (v) --envi
#   (x) --compression fastest, where the build has ISA-L
#   (d) OTHER's default run (another build's lamina-batch, to compare)
#
#   bench/cpu_bench.sh [BUILD_DIR] [N] [REPEAT] [CPU] [OTHER]   (defaults: build, 40, 7, the first allowed, none)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
count=${2:-40}
repeat=${3:-7}
cpu=${4:-$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')}
other=${5:-}
[ -n "$other" ] && other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-cpu-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# shellcheck source=bench/timing.sh
. "$here/timing.sh"
sample_cubes "$build/lamina-sample" "$count"
# One run of a way: its processor time per cube in ms, appended to its list.
run() {
  local name=$1 batch=$2
  shift 2
  rm -rf out
  sync
  local TIMEFORMAT="%U %S"
  { time taskset -c "$cpu" "$batch" -q -j 1 --calib calib "$@" -o out cubes > /dev/null 2> errors; } 2> used
  awk -v n="$count" '{ printf "%.2f\n", ($1 + $2) * 1000 / n }' used >> "times-$name"
}
names="c e f v"
"$build/lamina-batch" --compression fastest no-such-cube 2>&1 | grep -q "needs ISA-L" || names="$names x"
[ -n "$other" ] && names="$names d"
for _ in $(seq 1 "$repeat"); do
  run c "$build/lamina-batch"
  run e "$build/lamina-batch" --fits
  run f "$build/lamina-batch" --preview
  run v "$build/lamina-batch" --envi
  case " $names " in *" x "*) run x "$build/lamina-batch" --compression fastest ;; esac
  [ -n "$other" ] && run d "$other"
done

printf "%d full-frame cubes, -j 1 on CPU %s, processor ms per cube, median of %d runs each\n" "$count" "$cpu" "$repeat"
label() {
  case $1 in
    c) echo "default" ;;
    e) echo "--fits" ;;
    f) echo "--preview" ;;
    v) echo "--envi" ;;
    x) echo "fastest" ;;
    d) echo "other default" ;;
  esac
}
for name in $names; do
  awk -v n="$(label "$name")" -v t="$(median "times-$name")" -v c="$(median times-c)" \
    -v lo="$(sort -g "times-$name" | head -n 1)" -v hi="$(sort -g "times-$name" | tail -n 1)" \
    'BEGIN { printf "  %-14s %6.1f ms (%.1f-%.1f)  time %4.2fx (default)  speed %4.2fx (default)\n", n, t, lo, hi, t / c, c / t }'
done
