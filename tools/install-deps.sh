#!/bin/sh
# Installs the Debian/Ubuntu packages that building and testing lamina need,
# as root or through sudo; otherwise names the missing ones and stops.
#   tools/install-deps.sh [fuzz] [memcheck] [lint] [fits-check] [browser] [package] [cluster] [windows]
#     also what fuzzing, valgrind, the style checks, the check of
#     the FITS files (fitsverify), the gallery's browser test
#     (chromium), the Debian package (man pages, shared library
#     dependencies, the package test), the cluster test (Slurm, munge, GNU
#     parallel) and the Windows build (MinGW-w64, Wine, the tools that unpack
#     Debian source packages) need
set -e

# The Python module needs pybind11 and the headers of Debian's python3, and
# numpy. The tests also run sqlite3, script (bsdutils), setpriv
# (util-linux) and pngcheck; the Python module's tests run pytest and read
# PNG (pypng), FITS files (astropy) and ENVI cubes (Spectral Python, GDAL's
# Python module and gdalinfo), and its example plots with matplotlib; the
# xarray backend's tests open cubes with xarray on a Dask cluster.
packages="cmake make g++ pkg-config libpng-dev zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev nettle-dev libcfitsio-dev libsqlite3-dev libisal-dev
  pybind11-dev python3-dev python3-numpy
  sqlite3 bsdutils util-linux pngcheck python3-pytest python3-png python3-astropy python3-matplotlib
  python3-spectral python3-gdal gdal-bin python3-pandas python3-xarray python3-dask python3-distributed"
for extra in "$@"; do
  case "$extra" in
    fuzz) packages="$packages clang libclang-rt-dev" ;;
    memcheck) packages="$packages valgrind" ;;
    lint) packages="$packages clang-format git" ;;
    fits-check) packages="$packages fitsverify" ;;
    browser) packages="$packages chromium" ;;
    package) packages="$packages help2man dpkg-dev file man-db" ;;
    cluster) packages="$packages slurmctld slurmd slurm-client munge parallel" ;;
    windows) packages="$packages m4 tcl g++-mingw-w64-x86-64-posix wine64 dpkg-dev xz-utils" ;;
    *) echo "install-deps: unknown extra $extra" >&2; exit 2 ;;
  esac
done

# Run as root, or through sudo when there is one.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    return 1
  fi
}

# The Windows build unpacks the sources of its libraries with apt-get
# source, which needs a deb-src entry of the release (its security suite's
# sources may be missing: the build names the release's suite).
need_sources=false
for extra in "$@"; do [ "$extra" = windows ] && need_sources=true; done
if $need_sources && command -v apt-get >/dev/null 2>&1 && ! apt-get source --print-uris zlib >/dev/null 2>&1; then
  . /etc/os-release
  echo "install-deps: adding the $VERSION_CODENAME source packages to apt's sources"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$VERSION_CODENAME" "$VERSION_CODENAME" > /tmp/lamina-deb-src.sources
  as_root cp /tmp/lamina-deb-src.sources /etc/apt/sources.list.d/lamina-deb-src.sources &&
    as_root apt-get update || {
    echo "install-deps: cannot add a deb-src entry: add one for $VERSION_CODENAME as root" >&2
    exit 1
  }
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian-style system; make sure these are installed: $packages"
  exit 0
fi

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $package" ;;
  esac
done
[ -z "$missing" ] && exit 0

echo "install-deps: installing$missing"
if [ "$(id -u)" != 0 ] && ! command -v sudo >/dev/null 2>&1; then
  echo "install-deps: missing packages:$missing" >&2
  echo "install-deps: install them as root (apt-get install$missing) and run make again" >&2
  exit 1
fi
as_root apt-get update
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
