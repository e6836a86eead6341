#!/bin/bash
# make package-test: the Debian package as a user gets it.
#
#   tools/package-test.sh [BUILD_DIR]     as root, after make package
#
# Checks that BUILD_DIR holds one lamina_<version>_<arch>.deb whose Depends
# name the package of every shared library the programs link, installs it
# with apt-get, runs the installed lamina and lamina-batch from PATH on a
# sample cube whose calibration files are in /usr/share/lamina/calib
# (tools/check-installed.sh --prefix /usr, which removes them again), and
# removes the package again, also when a check fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run as root: it installs and removes the package"
debs=("$build"/lamina_*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one lamina_*.deb in $build (make package)"; fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "lamina_${version}_${arch}.deb" ] || fail "$deb is not named lamina_${version}_${arch}.deb"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "$deb is for $arch, not $(dpkg --print-architecture)"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$deb names no maintainer"

# Each shared library a packaged program links, and the package that holds it.
depends=$(dpkg-deb -f "$deb" Depends)
# The package names in Depends, one a line (alternatives too, versions dropped).
depends_names=$(sed 's/([^)]*)//g; s/|/,/g' <<< "$depends" | tr ',' '\n' | tr -d ' ')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents=$(mktemp -d "${TMPDIR:-/tmp}/lamina-deb.XXXXXX")
installed=no
finish() {
  local status=$?
  set +e
  rm -rf "$contents"
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lamina > /dev/null
    echo "package-test: removed the package"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM
dpkg-deb -x "$deb" "$contents"
for program in lamina lamina-batch lamina-sample; do
  [ -x "$contents/usr/bin/$program" ] || fail "$deb holds no /usr/bin/$program"
  for library in $(readelf -d "$contents/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    owner=$(dpkg -S "*/$multiarch/$library" 2> /dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no installed package holds $library, linked by $program"
    grep -qxF "$owner" <<< "$depends_names" ||
      fail "$deb does not depend on $owner ($library, linked by $program): Depends: $depends"
  done
done
grep -qxF libpng16-16 <<< "$depends_names" || fail "$deb does not depend on libpng: $depends"
echo "package-test: $(basename "$deb") depends on $depends"

if dpkg-query -W -f='${Status}' lamina 2> /dev/null | grep -q 'install ok installed'; then
  fail "a lamina package is installed already; remove it first (apt-get remove lamina)"
fi
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" > /dev/null
bash "$root/tools/check-installed.sh" --prefix /usr

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lamina > /dev/null
installed=no
for file in /usr/bin/lamina /usr/bin/lamina-batch /usr/bin/lamina-sample /usr/share/man/man1/lamina.1 \
  /usr/share/doc/lamina; do
  [ ! -e "$file" ] || fail "$file is left after removing the package"
done
[ ! -e /usr/share/lamina ] || fail "/usr/share/lamina is left after the test"
echo "package-test: installed, used from PATH and removed $(basename "$deb")"
