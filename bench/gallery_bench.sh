#!/bin/bash
# The gallery of a large archive: a catalogue of N synthetic cubes (made by
# gallery_bench.py from a few cubes converted with --preview), the gallery
# written from it with `lamina-batch --catalog FILE --gallery DIR` (timed),
# then opened in headless Chromium REPEAT times: first paint, first cards,
# and the time to filter and to sort, each the median of the runs.
#
#   bench/gallery_bench.sh [BUILD_DIR] [N] [REPEAT]   (defaults: build, 100000, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
count=${2:-100000}
repeat=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-gallery-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/lamina-sample" --calib calib warmup.qub > /dev/null
mkdir cubes
targets=(SATURN TITAN ENCELADUS RHEA)
for i in 0 1 2 3 4 5 6 7; do
  "$build/lamina-sample" --target "${targets[i % 4]}" --start-time "2009-12${i}T06:12:43.001Z" \
      --exposure-ir $((100 + i)) "cubes/seed$i.qub" > /dev/null
done
"$build/lamina-batch" -q --calib calib --preview --fits --subdirs -o out --catalog seed.db cubes > /dev/null
python3 "$here/gallery_bench.py" catalogue seed.db archive.db "$count"

start=$(date +%s.%N)
"$build/lamina-batch" --catalog archive.db --gallery gallery
end=$(date +%s.%N)
printf 'lamina-batch --catalog (%s cubes) --gallery: %.1f s; cubes.js %s bytes, list/ %s bytes, details/ %s bytes\n' \
    "$count" "$(echo "$end - $start" | bc)" "$(stat -c %s gallery/cubes.js)" "$(du -sb gallery/list | cut -f1)" \
    "$(du -sb gallery/details | cut -f1)"
python3 "$here/gallery_bench.py" browser gallery/index.html "$repeat"
