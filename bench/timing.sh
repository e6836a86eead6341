# shellcheck shell=bash
# Shared by the benchmark scripts (sourced): the cubes they convert, timing
# whole runs into fresh folders, and the median of the times.

# sample_cubes LAMINA_SAMPLE N: the calibration files in calib/ and N
# full-frame cubes in cubes/ (the demo cube at N exposures).
sample_cubes() {
  mkdir cubes
  "$1" --calib calib warmup.qub > /dev/null
  for i in $(seq 1 "$2"); do
    "$1" --exposure-ir $((100 + i)) "cubes/cube$(printf %03d "$i").qub" > /dev/null
  done
}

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
