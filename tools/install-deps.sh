#!/bin/sh
# Installs the Debian/Ubuntu packages that building and testing lamina need,
# as root or through sudo; otherwise names the missing ones and stops.
#   tools/install-deps.sh [fuzz] [memcheck] [lint] [package] [cluster]
#     also what fuzzing, valgrind, the style checks, the Debian package (man
#     pages, shared library dependencies, the package test) and the cluster
#     test (Slurm, munge, GNU parallel) need
set -e

# The tests also run script (bsdutils), setpriv (util-linux) and pngcheck.
packages="cmake make g++ pkg-config libpng-dev zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev nettle-dev libcfitsio-dev
  bsdutils util-linux pngcheck"
for extra in "$@"; do
  case "$extra" in
    fuzz) packages="$packages clang libclang-rt-dev" ;;
    memcheck) packages="$packages valgrind" ;;
    lint) packages="$packages clang-format git" ;;
    fits-check) packages="$packages python3-astropy python3-numpy python3-png" ;;
    browser) packages="$packages chromium" ;;
    package) packages="$packages help2man dpkg-dev file man-db" ;;
    cluster) packages="$packages slurmctld slurmd slurm-client munge parallel" ;;
    *) echo "install-deps: unknown extra $extra" >&2; exit 2 ;;
  esac
done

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
if [ "$(id -u)" = 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
else
  echo "install-deps: missing packages:$missing" >&2
  echo "install-deps: install them as root (apt-get install$missing) and run make again" >&2
  exit 1
fi
