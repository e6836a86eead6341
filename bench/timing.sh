# shellcheck shell=bash
# Shared by the benchmark scripts (sourced): timing whole runs into fresh
# folders, and the median of the times.

now() { date +%s.%N; }

timed() {  # timed NAME COMMAND...: runs it into the fresh folder out-NAME, appends its wall time to times-NAME
  local name=$1 start end
  shift
  rm -rf "out-$name"
  mkdir "out-$name"
  sync
  start=$(now)
  "$@" > /dev/null
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "times-$name"
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
