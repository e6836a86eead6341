#!/bin/bash
# lamina-batch on N full-frame cubes (the demo cube at N exposures), with -j
# JOBS, in turns REPEAT times into fresh folders, each run after a sync;
# prints the cubes per second of the median run of each:
#   (a) lamina once per cube, one after the other
#   (b) lamina-batch --compression libpng (lamina's bytes)
#   (c) lamina-batch with its default compression
#   (w) (c) with its own writeback: a sync at its end
#   (d) another lamina-batch given as OTHER (an earlier build, to compare)
#   (e) lamina-batch --fits: (c) and a FITS file per cube
#   (f) lamina-batch --preview: (c) and the pictures of each cube
#   (g) lamina-batch --catalog: (c) and a row per cube in a new catalogue
#   (v) lamina-batch --envi: (c) and an ENVI cube of values and quality
#   (x) lamina-batch --compression fastest: ISA-L's igzip (where built)
#   (s) lamina-batch --skip-existing over the converted folder of (c): every
#       cube verified and skipped
#   (z) the disk floor: the files of (c) written from memory, the inputs read
#   (y) cp -r of the files of (c), and a sync
# and checks that (a) and (b) wrote the same bytes; then prints the band
# images' bytes of (b), (c) and (d), and, where BUILD_DIR has lamina-bench,
# those of each coder per kind of cube (the demo cube, a noisy one, swaths
# of 16 x 4 and 13 x 7 at an offset, the archive-like cube; lamina-bench
# --benchmark_filter=Encode gives every level too).
#
#   bench/batch_bench.sh [BUILD_DIR] [N] [REPEAT] [JOBS] [OTHER]   (defaults: build, 40, 3, 2, none)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
count=${2:-40}
repeat=${3:-3}
jobs=${4:-2}
other=${5:-}
[ -n "$other" ] && other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

ln -s "$build/lamina" lamina
ln -s "$build/lamina-batch" lamina-batch
[ -n "$other" ] && ln -s "$other" other-batch
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
sample_cubes "$build/lamina-sample" "$count"
run_lamina() { for cube in cubes/*.qub; do ./lamina "$cube" 1 out-a > /dev/null; done; }
with_sync() { "$@" && sync; }
# The folder that the skip runs verify, converted once.
./lamina-batch -q -j "$jobs" -o converted cubes > /dev/null
names="a b c w"
[ -n "$other" ] && names="$names d"
names="$names e f g v"
./lamina-batch --compression fastest no-such-cube 2>&1 | grep -q "needs ISA-L" || names="$names x"
names="$names s z y"
for _ in $(seq 1 "$repeat"); do
  timed a run_lamina
  timed b ./lamina-batch -q -j "$jobs" --compression libpng -o out-b cubes
  timed c ./lamina-batch -q -j "$jobs" -o out-c cubes
  timed w with_sync ./lamina-batch -q -j "$jobs" -o out-w cubes
  [ -n "$other" ] && timed d ./other-batch -q -j "$jobs" -o out-d cubes
  timed e ./lamina-batch -q -j "$jobs" --fits -o out-e cubes
  timed f ./lamina-batch -q -j "$jobs" --preview -o out-f cubes
  timed g ./lamina-batch -q -j "$jobs" --catalog out-g/catalog.db -o out-g cubes
  timed v ./lamina-batch -q -j "$jobs" --envi -o out-v cubes
  case " $names " in *" x "*) timed x ./lamina-batch -q -j "$jobs" --compression fastest -o out-x cubes ;; esac
  timed s ./lamina-batch -q -j "$jobs" --skip-existing -o converted cubes
  timed z "$build/bench/disk-floor" out-c out-z "$jobs" cubes/*.qub calib/*
  rm -rf copy
  timed y with_sync cp -r out-c copy
done
./lamina-batch -j "$jobs" --skip-existing -o converted cubes 2>&1 | grep -q "skipped $count," ||
  { echo "the skip run converted cubes again" >&2; exit 1; }
for f in out-a/*.png; do cmp -s "$f" "out-b/$(basename "$f")" || { echo "images differ: $f" >&2; exit 1; }; done

printf "%d full-frame cubes, %d cores, -j %d, median of %d runs each\n" "$count" "$(nproc)" "$jobs" "$repeat"
label() {
  case $1 in
    a) echo "lamina per cube" ;;
    b) echo "batch libpng" ;;
    c) echo "batch default" ;;
    w) echo "default + sync" ;;
    d) echo "other batch" ;;
    e) echo "batch --fits" ;;
    f) echo "batch --preview" ;;
    g) echo "batch --catalog" ;;
    v) echo "batch --envi" ;;
    x) echo "batch fastest" ;;
    s) echo "skip run" ;;
    z) echo "disk floor" ;;
    y) echo "cp -r + sync" ;;
  esac
}
# The band images' bytes of each coder, and how many more than libpng's.
band_bytes() { cat "$1"/*.png | wc -c; }
libpng_bytes=$(band_bytes out-b)
for run in "b:libpng" "c:default" ${other:+"d:other batch"} $(case " $names " in *" x "*) echo "x:fastest" ;; esac); do
  bytes=$(band_bytes "out-${run%%:*}")
  awk -v n="${run#*:}" -v b="$bytes" -v l="$libpng_bytes" \
    'BEGIN { printf "  band images, %-14s %10d bytes  %+6.2f%% (libpng)\n", n, b, 100 * (b / l - 1) }'
done
# The band images' bytes of each coder per kind of cube (lamina-bench's
# Encode benchmarks, one pass each), where the build has the benchmarks.
if [ -x "$build/bench/lamina-bench" ]; then
  echo "  band images' bytes per cube kind (lamina-bench Encode*, against libpng's defaults):"
  "$build/bench/lamina-bench" --benchmark_filter='BM_EncodeLibpng/|BM_EncodeDeflate/[0-9]+/2$|BM_EncodeIsal/' \
    --benchmark_min_time=0.01 2> /dev/null | awk '
      /^BM_Encode/ {
        coder = $1 ~ /Libpng/ ? "libpng" : $1 ~ /Isal/ ? "fastest" : "default"
        kind = ""; bytes = ""; pct = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^bytes_total=/) bytes = substr($i, 13)
          else if ($i ~ /^vs_libpng_pct=/) pct = substr($i, 15)
          else if (pct != "") kind = kind (kind == "" ? "" : " ") $i
        }
        if (!(kind in seen)) { seen[kind] = 1; order[++kinds] = kind }
        text[kind] = text[kind] sprintf("  %s %s (%+.2f%%)", coder, bytes, pct)
      }
      END { for (k = 1; k <= kinds; k++) printf "    %-13s%s\n", order[k], text[order[k]] }'
fi
# The spread: the fastest and the slowest run of each.
for name in $names; do
  t=$(median "times-$name")
  lo=$(sort -g "times-$name" | head -n 1)
  hi=$(sort -g "times-$name" | tail -n 1)
  awk -v n="$(label "$name")" -v t="$t" -v lo="$lo" -v hi="$hi" -v c="$count" -v a="$(median times-a)" \
    -v d="$(median times-c)" -v z="$(median times-z)" \
    'BEGIN { printf "  %-16s %7.3f s (%.3f-%.3f)  %6.2f cubes/s  %5.2fx (a)  time %4.2fx (c)  %4.2fx (disk floor)\n",
      n, t, lo, hi, c / t, a / t, t / d, t / z }'
done
