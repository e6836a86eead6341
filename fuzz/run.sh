#!/bin/bash
# Runs each fuzz target for SECONDS (default 60), starting from the seed
# corpus; the corpus each run grows is kept in BUILD_DIR/corpus-<target>, and
# crashing inputs go to BUILD_DIR/artifacts/. Fails when a target fails.
#
#   fuzz/run.sh BUILD_DIR [SECONDS]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$build/artifacts"
status=0
for entry in fuzz_cube_reader:cube fuzz_convert:cube fuzz_calibration:calibration fuzz_record:record; do
  target=${entry%%:*}
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  log="$build/$target.log"
  echo "== $target, $seconds s"
  (cd "$build" && "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds/${entry##*:}") > "$log" 2>&1
  result=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec' "$log"
  if [ $result -ne 0 ]; then
    echo "$target FAILED (exit $result):"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -20
    status=1
  fi
done
exit $status
