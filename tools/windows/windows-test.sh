#!/bin/bash
# windows-test.sh WINDOWS_BUILD NATIVE_BUILD: the Windows build's tests under
# Wine, after make windows, make demo and the native lamina-batch (make
# windows-test does all three).
#  1. the suite (ctest) under Wine;
#  2. lamina.exe converts the demo cube and a HI-RES cube with every stage
#     active into images byte for byte those of the native lamina, with the
#     native calibration files, and prints the same lines (Windows' line ends
#     and separator aside); lamina-batch.exe's images equal the native
#     lamina-batch's, and so do the rows of its --catalog, read with the
#     native sqlite3 shell (ids, paths and dates aside);
#  3. Ctrl-C stops lamina-batch.exe like SIGINT stops lamina-batch: Wine
#     hands a SIGINT to a Windows program as the console's Ctrl-C event.
# Wine runs in its own prefix, WINDOWS_BUILD/wine, made on first use; its
# server is kept for the whole run and stopped at the end.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_BUILD NATIVE_BUILD" >&2; exit 2; }
win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for file in "$win/lamina.exe" "$win/lamina-batch.exe" "$native/lamina" "$native/lamina-batch" \
  "$native/lamina-sample" "$native/demo/sample.qub" "$native/calib/solar.qub"; do
  [ -e "$file" ] || { echo "windows-test: no $file: run make windows-test, which builds it" >&2; exit 1; }
done
run() { "$here/wine-run.sh" "$@"; }
export WINEPREFIX=$win/wine

# One Wine server for the whole run, and Wine's own background programs
# started now, away from ctest's pipes: started by a test, they would hold
# its output open after the test ended.
[ -e "$WINEPREFIX/system.reg" ] || echo "windows-test: making the Wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver --persistent
trap '/usr/lib/wine/wineserver --kill 2>/dev/null || true' EXIT
run wineboot --init </dev/null >/dev/null 2>&1

# Under load Wine now and then fails to start a process (CreateProcess ends
# with ERROR_INTERNAL_ERROR, or the loader of a test program exits without a
# word): a test that fails is run again, up to twice. A fault of the
# programs fails every time, and the native suite runs each test once.
ctest --test-dir "$win" --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" --repeat until-pass:3

work=$win/windows-test
rm -rf "$work"
mkdir -p "$work/bin" "$work/cubes" "$work/native" "$work/windows"
cp "$win/lamina.exe" "$win/lamina-batch.exe" "$work/bin/"
ln -s "$native/calib" "$work/bin/calib"  # the native calibration files; Wine follows the link
cd "$work"

# The same images, file for file and byte for byte, in two folders.
same_images() {  # same_images WHAT FOLDER1 FOLDER2
  local count=0 name
  for file in "$2"/*.png; do
    name=$(basename "$file")
    cmp -s "$file" "$3/$name" || { echo "windows-test: $1: $name differs or is missing" >&2; exit 1; }
    count=$((count + 1))
  done
  [ "$count" -eq 352 ] && [ "$(find "$3" -name '*.png' | wc -l)" -eq "$count" ] ||
    { echo "windows-test: $1: $count images in $2, $(find "$3" -name '*.png' | wc -l) in $3" >&2; exit 1; }
  echo "windows-test: $1: 352 images identical"
}

cp "$native/demo/sample.qub" cubes/sample.qub
"$native/lamina-sample" --sampling-vis HI-RES --sampling-ir HI-RES --vis-dark cubes/hires.qub >/dev/null
for cube in sample hires; do
  rm -rf native/* windows/*
  "$native/lamina" "cubes/$cube.qub" 1.0 native >native.txt
  run bin/lamina.exe "cubes/$cube.qub" 1.0 windows >windows.txt
  same_images "lamina $cube.qub" native windows
  # Windows: "\r\n" line ends, and "windows\" for the output folder.
  if ! diff <(sed 's|-> native/$|-> OUT|' native.txt) <(tr -d '\r' <windows.txt | sed 's|-> windows\\$|-> OUT|'); then
    echo "windows-test: lamina $cube.qub: the console lines differ" >&2
    exit 1
  fi
done

# lamina-batch with a '/' output path and a folder given with a trailing '/'.
rm -rf native/* windows/*
"$native/lamina-batch" -q --calib "$native/calib" --catalog native/catalogue.db -o native/out cubes/ >/dev/null
run bin/lamina-batch.exe -q --catalog windows/catalogue.db -o windows/out cubes/ >/dev/null
for cube in sample hires; do
  mkdir -p "native/$cube" "windows/$cube"
  mv native/out/"$cube -"*.png "native/$cube/"
  mv windows/out/"$cube -"*.png "windows/$cube/"
  same_images "lamina-batch $cube.qub" "native/$cube" "windows/$cube"
done

# The catalogue's rows, every column but the ids (the order the cubes were
# written in), the paths (Windows' "Z:\..."), the dates and the stages'
# calibration files (whose sizes and digests stay).
catalogue_rows() {  # catalogue_rows DATABASE
  local table columns
  sqlite3 "$1" "PRAGMA integrity_check"
  for table in cubes bands stages; do
    columns=$(sqlite3 "$1" "SELECT group_concat('$table.' || name, ', ') FROM pragma_table_info('$table')
      WHERE name NOT IN ('id', 'cube_id', 'date') AND name NOT LIKE '%path'
        AND NOT ('$table' = 'stages' AND name = 'file')")
    if [ "$table" = cubes ]; then
      sqlite3 "$1" "SELECT $columns FROM cubes ORDER BY cube_name"
    else
      sqlite3 "$1" "SELECT cube_name, $columns FROM $table JOIN cubes ON cubes.id = cube_id ORDER BY 1, 2"
    fi
  done
}
catalogue_rows native/catalogue.db >native/catalogue.txt
catalogue_rows windows/catalogue.db >windows/catalogue.txt
if [ -e windows/catalogue.db-wal ] || ! cmp -s native/catalogue.txt windows/catalogue.txt ||
  [ "$(sed -n 1p windows/catalogue.txt)" != ok ]; then
  diff native/catalogue.txt windows/catalogue.txt | head -n 20 >&2 || true
  echo "windows-test: lamina-batch --catalog: the rows differ, or the database was not closed" >&2
  exit 1
fi
echo "windows-test: lamina-batch --catalog: $(sqlite3 windows/catalogue.db 'SELECT count(*) FROM cubes') cubes," \
  "$(sqlite3 windows/catalogue.db 'SELECT count(*) FROM bands') bands, the same rows"

# Ctrl-C once the first of 40 cubes is reported.
mkdir -p stop
for i in $(seq 10 49); do "$native/lamina-sample" --width 1 --height 1 "stop/c$i.qub" >/dev/null; done
"$here/wine-run.sh" bin/lamina-batch.exe -j 1 -o stop-out stop >stop.log 2>&1 &
pid=$!
for _ in $(seq 3000); do grep -q '^==> ' stop.log && break; sleep 0.01; done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
tr -d '\r' <stop.log >stop.txt
if [ "$status" -ne 130 ] || ! grep -q '^Converted ' stop.txt || ! grep -q ' cubes not started$' stop.txt; then
  cat stop.txt >&2
  echo "windows-test: Ctrl-C: status $status, expected 130 with the summary and the cubes not started" >&2
  exit 1
fi
echo "windows-test: Ctrl-C: status 130, $(grep -c '^==> ' stop.txt) of 40 cubes converted, the summary printed"
echo "windows-test: all passed"
