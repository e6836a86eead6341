#!/bin/bash
# Checks an installation of lamina under PREFIX, or one made from a build
# folder with cmake --install into a temporary prefix:
#
#   tools/check-installed.sh --prefix PREFIX [--no-man] [--no-python] [--xarray]    e.g. /usr for the packages
#   tools/check-installed.sh --build BUILD_DIR [--no-man] [--no-python] [--xarray]
#
# The programs are in PREFIX/bin, the man pages in PREFIX/share/man/man1 and
# the README in PREFIX/share/doc/lamina, with every document and picture it
# links (docs/). With PREFIX/bin first on PATH, the
# installed lamina-sample writes a cube and the calibration files into
# PREFIX/share/lamina/calib (a folder that must not exist yet; removed again
# at the end); lamina and lamina-batch, started through PATH from another
# folder, each convert the cube there without an ERROR line into 352 16-bit
# greyscale 64 x 64 PNG images, the same byte for byte (lamina-batch with
# --compression libpng); man lamina-batch
# shows every option of lamina-batch --help and an example; and the Python
# module, in Debian's python3 folder for the prefix (lib/python3/dist-packages
# for /usr, else lib/python3.X/dist-packages), imported by /usr/bin/python3
# from / in a clean environment (PYTHONPATH naming that folder only for a
# prefix other than /usr and /usr/local, which Debian's python3 searches),
# calibrates the cube with the calibration files it finds there, without a
# warning; and xarray opens the cube through the module's backend, found by
# its entry point in the dist-info folder beside it, with engine="lamina"
# and by the file's name (when xarray is there; --xarray: it must be).
set -euo pipefail

fail() {
  echo "check-installed: FAILED: $*" >&2
  exit 1
}

prefix=""
build=""
man_pages=yes
python_module=yes
xarray=no
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2 && shift 2 ;;
    --build) build=$2 && shift 2 ;;
    --no-man) man_pages=no && shift ;;
    --no-python) python_module=no && shift ;;
    --xarray) xarray=yes && shift ;;
    *) echo "usage: tools/check-installed.sh --prefix PREFIX | --build BUILD_DIR [--no-man] [--no-python] [--xarray]" >&2 && exit 2 ;;
  esac
done
[ -n "$prefix$build" ] || fail "give --prefix PREFIX or --build BUILD_DIR"

work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-installed.XXXXXX")
calib=""
finish() {
  local status=$?
  set +e
  if [ -n "$calib" ]; then
    rm -rf "$calib"
    rmdir "$(dirname "$calib")" 2> /dev/null  # share/lamina, when nothing else is in it
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

if [ -n "$build" ]; then
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" > /dev/null
fi
programs="lamina lamina-batch lamina-sample"
for program in $programs; do
  [ -x "$prefix/bin/$program" ] || fail "no program $prefix/bin/$program"
  if [ "$man_pages" = yes ]; then
    [ -s "$prefix/share/man/man1/$program.1" ] || fail "no man page $prefix/share/man/man1/$program.1"
  fi
done
doc=$prefix/share/doc/lamina
[ -s "$doc/README.md" ] || fail "no README in $doc"
# Each file the README links or shows: ](docs/...) and src="docs/...".
linked=$(grep -o -E '\]\(docs/[^)#]+|src="docs/[^"]+' "$doc/README.md" | sed -E 's/^(\]\(|src=")//' | sort -u)
[ -n "$linked" ] || fail "the README in $doc links no file of docs/"
for file in $linked; do
  [ -s "$doc/$file" ] || fail "the README links $file, which is not in $doc"
done
if [ "$python_module" = yes ]; then
  case "$prefix" in
    /usr | /usr/) python_folder=$prefix/lib/python3/dist-packages ;;
    *) python_folder=$(find "$prefix/lib" -maxdepth 1 -name 'python3.*' -type d | head -n 1)/dist-packages ;;
  esac
  modules=$(ls "$prefix"/lib/python3*/*-packages/lamina.cpython-*.so 2> /dev/null || true)
  [ "$modules" = "$(ls "$python_folder"/lamina.cpython-*.so 2> /dev/null)" ] && [ -n "$modules" ] ||
    fail "the Python module is not (only) in $python_folder: ${modules:-none}"
  for file in lamina_xarray.py lamina-*.dist-info/METADATA lamina-*.dist-info/entry_points.txt; do
    ls "$python_folder"/$file > /dev/null 2>&1 || fail "no $file beside the Python module in $python_folder"
  done
fi

export PATH="$prefix/bin:$PATH"
for program in $programs; do
  [ "$(command -v "$program")" = "$prefix/bin/$program" ] || fail "$program on PATH is $(command -v "$program")"
done

[ ! -e "$prefix/share/lamina/calib" ] || fail "$prefix/share/lamina/calib exists already; it is left alone"
calib=$prefix/share/lamina/calib
mkdir -p "$work/run/single" "$work/run/batch"
cd "$work/run"
lamina-sample --calib "$calib" sample.qub

# The images of one run: 352 PNG files, each 64 x 64, 16-bit greyscale.
check_images() {
  local count header
  count=$(find "$1" -name 'sample - \[*\] *.png' | wc -l)
  [ "$count" = 352 ] || fail "$2 wrote $count band images, not 352"
  # The signature and the IHDR fields: width, height, bit depth 16, colour type 0.
  header=$(od -An -tx1 -N26 "$1/sample - [096] 0.88421.png" | tr -d ' \n')
  [ "$header" = 89504e470d0a1a0a0000000d4948445200000040000000401000 ] ||
    fail "$2: sample - [096] 0.88421.png is no 64 x 64 16-bit greyscale PNG ($header)"
}

lamina sample.qub 1.0 single > single.out
! grep -q ERROR single.out || fail "lamina: $(grep ERROR single.out | head -n 1)"
check_images single lamina
lamina-batch -q --compression libpng -o batch sample.qub > batch.out || fail "lamina-batch: $(cat batch.out)"
check_images batch lamina-batch
diff -r -q --exclude=sample.json --exclude=.lamina_calib_digests --exclude=.lamina_locks single batch > /dev/null || fail "lamina and lamina-batch wrote different images"

if [ "$python_module" = yes ]; then
  python_path=()
  case "$prefix" in
    /usr | /usr/ | /usr/local | /usr/local/) ;;
    *) python_path=("PYTHONPATH=$python_folder") ;;
  esac
  script="
import warnings
import lamina
warnings.simplefilter('error', lamina.LaminaWarning)
print(lamina.calib_folder())
print(lamina.calibrate('$work/run/sample.qub').values.shape)
try:
    import xarray
except ImportError:
    print('no xarray')
else:
    for engine in ('lamina', None):
        print(engine, xarray.open_dataset('$work/run/sample.qub', engine=engine).value.shape)"
  shown=$(env -i PATH=/usr/bin:/bin "${python_path[@]}" /bin/sh -c 'cd / && exec /usr/bin/python3 -c "$1"' sh \
    "$script" 2>&1) || fail "the Python module: $shown"
  opened=$'lamina (352, 64, 64)\nNone (352, 64, 64)'
  if [ "$xarray" = no ] && [ "$(tail -n 1 <<< "$shown")" = "no xarray" ]; then
    echo "check-installed: no xarray (python3-xarray): its backend is left unchecked"
    opened="no xarray"
  fi
  [ "$shown" = "$calib"$'\n(352, 64, 64)\n'"$opened" ] || fail "the Python module found or gave something else: $shown"
fi

if [ "$man_pages" = yes ] && command -v man > /dev/null; then
  page=$(MANPATH="$prefix/share/man" LC_ALL=C MANWIDTH=200 man -P cat lamina-batch 2> /dev/null) ||
    fail "man lamina-batch shows no page"
  for option in $(lamina-batch --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<< "$page" || fail "man lamina-batch does not show $option"
  done
  grep -q '^EXAMPLES' <<< "$page" || fail "man lamina-batch shows no EXAMPLES"
  grep -q 'share/lamina/calib' <<< "$page" || fail "man lamina-batch does not say where calib is looked for"
fi
echo "check-installed: lamina, lamina-batch, lamina-sample${python_folder:+ and the Python module (and its xarray backend)} work as installed in $prefix"
