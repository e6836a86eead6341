#!/bin/bash
# The memory of lamina-batch --from-records over many records: N copies of
# one cube's record (about 260 KB each, every band's statistics) under a
# folder, read into a new catalogue and a gallery. Prints the run's time and
# its peak resident memory (GNU time), in all and per record: the records
# stream into the catalogue, so the peak should not grow with N.
#
#   bench/records_bench.sh [BUILD_DIR] [N...]   (defaults: build, 2000 20000)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
counts=("${@:-2000}")
[ $# -gt 0 ] || counts=(2000 20000)
[ -x /usr/bin/time ] || { echo "records_bench: needs GNU time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-records-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/lamina-sample" --calib calib --identity seed.qub > /dev/null
"$build/lamina-batch" -q --calib calib -o seed seed.qub > /dev/null
record=seed/seed.json
printf 'one record: %s bytes\n' "$(stat -c %s "$record")"
made=0
for count in "${counts[@]}"; do
  mkdir -p records
  # Copies in folders of 1000, named apart; a record's cube path is its own.
  while [ "$made" -lt "$count" ]; do
    folder=records/$((made / 1000))
    mkdir -p "$folder"
    cp "$record" "$folder/cube$made.json"
    made=$((made + 1))
  done
  rm -rf archive.db* gallery
  /usr/bin/time -f '%e %M' -o time.txt "$build/lamina-batch" --from-records --catalog archive.db \
      --gallery gallery records > /dev/null
  read -r seconds kilobytes < time.txt
  printf '%6d records: %6.1f s, peak %6.1f MB (%.1f KB per record)\n' "$count" "$seconds" \
      "$(echo "$kilobytes / 1024" | bc -l)" "$(echo "$kilobytes / $count" | bc -l)"
done
