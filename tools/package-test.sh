#!/bin/bash
# make package-test: the Debian packages as a user gets them.
#
#   tools/package-test.sh [BUILD_DIR]     as root, after make package
#
# Checks that BUILD_DIR holds one lamina_<version>_<arch>.deb and one
# python3-lamina_<version>_<arch>.deb, whose Depends name the package of
# every shared library the programs and the Python module link, and for the
# module the python3 version it was built for and python3-numpy, and which
# suggests python3-xarray and python3-dask; installs both with apt-get; runs
# the installed lamina and lamina-batch from PATH on a sample cube whose
# calibration files are in /usr/share/lamina/calib, and calibrates it with
# the module from /usr/bin/python3 in a clean environment, and opens it with
# xarray (tools/check-installed.sh --prefix /usr --xarray, which removes the
# files again);
# and removes the packages again, also when a check fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run as root: it installs and removes the package"
# The one package of that name in BUILD_DIR, named <name>_<version>_<arch>.deb.
package_file() {
  local debs=("$build/$1"_*.deb) deb
  if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one $1_*.deb in $build (make package)"; fi
  deb=${debs[0]}
  local version arch
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$(basename "$deb")" = "$1_${version}_${arch}.deb" ] || fail "$deb is not named $1_${version}_${arch}.deb"
  [ "$arch" = "$(dpkg --print-architecture)" ] || fail "$deb is for $arch, not $(dpkg --print-architecture)"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$deb names no maintainer"
  echo "$deb"
}
deb=$(package_file lamina)
python_deb=$(package_file python3-lamina)
[ "$(dpkg-deb -f "$deb" Version)" = "$(dpkg-deb -f "$python_deb" Version)" ] ||
  fail "$deb and $python_deb are of different versions"

# The package names in a package's Depends, one a line (alternatives too,
# versions dropped).
depends_names() {
  sed 's/([^)]*)//g; s/|/,/g' <<< "$(dpkg-deb -f "$1" Depends)" | tr ',' '\n' | tr -d ' '
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents=$(mktemp -d "${TMPDIR:-/tmp}/lamina-deb.XXXXXX")
installed=no
finish() {
  local status=$?
  set +e
  rm -rf "$contents"
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lamina python3-lamina > /dev/null
    echo "package-test: removed the packages"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Each shared library that a file of the package links, and the package
# that holds it, among the package's dependencies.
check_libraries() {  # check_libraries DEB FILE...
  local deb=$1 file library owner names
  shift
  names=$(depends_names "$deb")
  for file in "$@"; do
    for library in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
      owner=$(dpkg -S "*/$multiarch/$library" 2> /dev/null | head -n 1 | cut -d: -f1)
      [ -n "$owner" ] || fail "no installed package holds $library, linked by $(basename "$file")"
      grep -qxF "$owner" <<< "$names" ||
        fail "$deb does not depend on $owner ($library, linked by $(basename "$file")): Depends: $(dpkg-deb -f "$deb" Depends)"
    done
  done
  grep -qxF libpng16-16 <<< "$names" || fail "$deb does not depend on libpng: $(dpkg-deb -f "$deb" Depends)"
  echo "package-test: $(basename "$deb") depends on $(dpkg-deb -f "$deb" Depends)"
}

dpkg-deb -x "$deb" "$contents/lamina"
for program in lamina lamina-batch lamina-sample; do
  [ -x "$contents/lamina/usr/bin/$program" ] || fail "$deb holds no /usr/bin/$program"
done
check_libraries "$deb" "$contents"/lamina/usr/bin/*
[ -z "$(find "$contents/lamina/usr/lib" -name 'lamina*.so' 2> /dev/null)" ] || fail "$deb holds the Python module"

# The module, for the python3 it was built for, with numpy; beside it its
# xarray backend and the dist-info folder that declares it, of the
# package's version.
dpkg-deb -x "$python_deb" "$contents/python"
packages_folder=$contents/python/usr/lib/python3/dist-packages
version=$(dpkg-deb -f "$python_deb" Version)
held=$(cd "$contents/python" && find . -type f | sort)
expected=$(printf '%s\n' ./usr/lib/python3/dist-packages/lamina-"$version".dist-info/{METADATA,entry_points.txt,top_level.txt} \
  ./usr/lib/python3/dist-packages/lamina_xarray.py | sort)
module=$(find "$packages_folder" -maxdepth 1 -name 'lamina.cpython-*.so')
[ -n "$module" ] && [ "$held" = "$(printf '%s\n' "$expected" "./${module#"$contents/python/"}" | sort)" ] ||
  fail "$python_deb does not hold the module, its backend and dist-info alone in /usr/lib/python3/dist-packages: $held"
grep -qxF "Version: $version" "$packages_folder/lamina-$version.dist-info/METADATA" ||
  fail "the dist-info of $python_deb gives another version than $version"
check_libraries "$python_deb" "$module"
python_suggests=$(dpkg-deb -f "$python_deb" Suggests)
for wanted in python3-xarray python3-dask; do
  grep -qw "$wanted" <<< "$python_suggests" || fail "$python_deb does not suggest $wanted: $python_suggests"
done
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
[[ "$module" == *.cpython-${python_version//./}-* ]] || fail "$module is not for python $python_version"
python_depends=$(dpkg-deb -f "$python_deb" Depends)
for wanted in "python3 (>= $python_version~)" "python3 (<< ${python_version%.*}.$((${python_version#*.} + 1)))" python3-numpy; do
  grep -qF "$wanted" <<< "$python_depends" || fail "$python_deb does not depend on $wanted: $python_depends"
done

for package in lamina python3-lamina; do
  if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed'; then
    fail "a $package package is installed already; remove it first (apt-get remove $package)"
  fi
done
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" "$python_deb" > /dev/null
bash "$root/tools/check-installed.sh" --prefix /usr --xarray

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lamina python3-lamina > /dev/null
installed=no
for file in /usr/bin/lamina /usr/bin/lamina-batch /usr/bin/lamina-sample /usr/share/man/man1/lamina.1 \
  /usr/share/doc/lamina /usr/lib/python3/dist-packages/lamina.cpython-*.so /usr/lib/python3/dist-packages/lamina_xarray.py \
  /usr/lib/python3/dist-packages/lamina-*.dist-info; do
  [ ! -e "$file" ] || fail "$file is left after removing the packages"
done
[ ! -e /usr/share/lamina ] || fail "/usr/share/lamina is left after the test"
echo "package-test: installed, used from PATH and from Python, and removed $(basename "$deb") and $(basename "$python_deb")"
