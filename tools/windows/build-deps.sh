#!/bin/sh
# build-deps.sh CACHE: builds the libraries of the Windows build from
# Debian's source packages with MinGW-w64, into CACHE/prefix: static
# libraries, headers, pkg-config and CMake files. Each library is built once;
# a second run finds it in the cache and does nothing.
#   zlib, libpng1.6, libdeflate, cfitsio,
#   nettle, sqlite3                       apt-get source (CACHE/src)
#   GoogleTest                            /usr/src/googletest (libgtest-dev)
#   CLI11, nlohmann-json                  header-only: their headers and
#                                         CMake files, copied from /usr
# The sources are those of the release's own suite, pinned by name
# (zlib/bookworm): apt-get source needs a deb-src entry
# (tools/install-deps.sh windows adds one).
set -eu
[ $# -eq 1 ] || { echo "usage: $0 CACHE" >&2; exit 2; }
mkdir -p "$1"
cache=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$cache/src
work=$cache/work
prefix=$cache/prefix
cores=$(nproc 2>/dev/null || echo 2)
host=x86_64-w64-mingw32
. /etc/os-release
suite=$VERSION_CODENAME
mkdir -p "$src" "$work" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake"

# The unpacked source folder of a Debian source package, fetched and
# unpacked with Debian's patches on first use. When the archive serves the
# upstream tarball but not the Debian part (it happened to cfitsio), the
# upstream tarball named by the package, checked against the package's
# checksum, is unpacked without Debian's patches, with a note.
source_of() {  # source_of PACKAGE
  found=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  if [ -z "$found" ]; then
    (cd "$src" && apt-get source --download-only "$1/$suite" >"$src/$1.log" 2>&1) || true
    dsc=$(find "$src" -maxdepth 1 -name "$1_*.dsc" | head -n 1)
    [ -n "$dsc" ] || { cat "$src/$1.log" >&2; echo "build-deps: no source package $1/$suite" >&2; exit 1; }
    if ! (cd "$src" && dpkg-source -x "$(basename "$dsc")" >>"$src/$1.log" 2>&1); then
      orig=$(find "$src" -maxdepth 1 -name "$1_*.orig.tar.*" | head -n 1)
      [ -n "$orig" ] || { cat "$src/$1.log" >&2; exit 1; }
      sum=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | grep " $(basename "$orig")\$" | cut -d' ' -f2)
      echo "$sum  $orig" | sha256sum -c --quiet - || { echo "build-deps: $orig fails its checksum" >&2; exit 1; }
      echo "build-deps: $1: the Debian part of the source package is not served; building $(basename "$orig") without Debian's patches" >&2
      tar -xf "$orig" -C "$src"
    fi
    found=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  fi
  echo "$found"
}

# Whether a library is in the cache already; marks it built.
built() { [ -e "$prefix/.built-$1" ]; }
mark() { touch "$prefix/.built-$1"; }

cmake_build() {  # cmake_build NAME SOURCE [OPTION ...]
  name=$1 source=$2
  shift 2
  log=$work/$name.log
  {
    cmake -S "$source" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
      -DLAMINA_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DBUILD_SHARED_LIBS=OFF "$@" &&
      cmake --build "$work/$name" --parallel "$cores" &&
      cmake --install "$work/$name"
  } >"$log" 2>&1 || failed "$name" "$log"
}

failed() {  # failed NAME LOG
  tail -n 40 "$2" >&2
  echo "build-deps: building $1 failed; the whole log is $2" >&2
  exit 1
}

# zlib: Debian's sources have no win32/ build files; its library is its C
# files, compiled and archived as libz.a.
if ! built zlib; then
  dir=$(source_of zlib)
  echo "build-deps: zlib from $(basename "$dir")"
  rm -rf "$work/zlib" && mkdir -p "$work/zlib"
  for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    $host-gcc-posix -O2 -c "$dir/$file.c" -o "$work/zlib/$file.o" >>"$work/zlib.log" 2>&1 ||
      failed zlib "$work/zlib.log"
  done
  rm -f "$prefix/lib/libz.a"
  $host-ar rcs "$prefix/lib/libz.a" "$work"/zlib/*.o
  cp "$dir/zlib.h" "$dir/zconf.h" "$prefix/include/"
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$dir/zlib.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib compression library\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/zlib.pc"
  mark zlib
fi

if ! built libpng; then
  dir=$(source_of libpng1.6)
  echo "build-deps: libpng from $(basename "$dir")"
  cmake_build libpng "$dir" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  mark libpng
fi

# libdeflate 1.14 builds with its Makefile; on Windows that names the static
# library libdeflatestatic.lib, installed here as libdeflate.a.
if ! built libdeflate; then
  dir=$(source_of libdeflate)
  echo "build-deps: libdeflate from $(basename "$dir")"
  rm -rf "$work/libdeflate" && cp -r "$dir" "$work/libdeflate"
  make -C "$work/libdeflate" -j "$cores" CC=$host-gcc-posix AR=$host-ar libdeflatestatic.lib \
    >"$work/libdeflate.log" 2>&1 || failed libdeflate "$work/libdeflate.log"
  cp "$work/libdeflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$work/libdeflate/libdeflate.h" "$prefix/include/"
  version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$dir/libdeflate.h")
  sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|$prefix/lib|" -e "s|@INCDIR@|$prefix/include|" \
    -e "s|@VERSION@|$version|" "$dir/libdeflate.pc.in" >"$prefix/lib/pkgconfig/libdeflate.pc"
  mark libdeflate
fi

# CFITSIO, for FITS output: static and thread-safe (as Debian builds it), without
# curl.
if ! built cfitsio; then
  dir=$(source_of cfitsio)
  echo "build-deps: cfitsio from $(basename "$dir")"
  cmake_build cfitsio "$dir" -DUSE_CURL=OFF -DUSE_PTHREADS=ON -DTESTS=OFF -DUTILS=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  # The prefix holds static libraries only: whatever links CFITSIO links
  # zlib after it (cfitsio.pc names zlib for static links only, which CMake's
  # pkg_check_modules does not ask for).
  sed -i 's/^\(Libs: .*-lcfitsio\)[[:space:]]*$/\1 -lz/' "$prefix/lib/pkgconfig/cfitsio.pc"
  mark cfitsio
fi

# nettle, for the records' SHA-256 digests: its hash functions only (no
# public-key part, which would need GMP).
if ! built nettle; then
  dir=$(source_of nettle)
  echo "build-deps: nettle from $(basename "$dir")"
  rm -rf "$work/nettle" && cp -a "$dir" "$work/nettle"  # -a: its generated files stay newer
  {
    cd "$work/nettle" &&
      # Debian's patches leave configure.ac newer than what is made from it:
      # without autotools here, the made files must stay the newer.
      touch configure.ac && sleep 1 && touch aclocal.m4 configure config.h.in stamp-h.in &&
      ./configure --host=$host CC=$host-gcc-posix --prefix="$prefix" --disable-shared --enable-static \
        --disable-documentation --disable-public-key --disable-openssl &&
      make -j "$cores" && make install
  } >"$work/nettle.log" 2>&1 || failed nettle "$work/nettle.log"
  cd "$here"
  mark nettle
fi

# SQLite, for lamina-batch's catalogue. Debian's source is SQLite's whole
# tree: configured natively, its own tools (lemon, the Tcl scripts: tclsh)
# make the amalgamation sqlite3.c and sqlite3.h, compiled here into
# libsqlite3.a, without the shell. Thread-safe, and with Debian's choices
# where they change what a program sees (URI file names, secure delete, LIKE
# on blobs, the limits); a static program loads no extensions.
if ! built sqlite; then
  dir=$(source_of sqlite3)
  echo "build-deps: SQLite from $(basename "$dir")"
  rm -rf "$work/sqlite" && mkdir -p "$work/sqlite"
  log=$work/sqlite.log
  (
    cd "$work/sqlite" &&
      "$dir/configure" --disable-shared --disable-tcl --disable-readline --disable-load-extension &&
      make -j "$cores" sqlite3.c sqlite3.h &&
      $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_ENABLE_MATH_FUNCTIONS \
        -DSQLITE_USE_URI=1 -DSQLITE_SECURE_DELETE -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_MAX_SCHEMA_RETRY=25 \
        -DSQLITE_MAX_VARIABLE_NUMBER=250000 -c sqlite3.c -o sqlite3.o
  ) >"$log" 2>&1 || failed sqlite "$log"
  rm -f "$prefix/lib/libsqlite3.a"
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite/sqlite3.o"
  cp "$work/sqlite/sqlite3.h" "$work/sqlite/sqlite3ext.h" "$prefix/include/"
  version=$(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$work/sqlite/sqlite3.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: SQLite\nDescription: SQL database engine\nVersion: %s\nLibs: -L${libdir} -lsqlite3\nCflags: -I${includedir}\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/sqlite3.pc"
  mark sqlite
fi

if ! built googletest; then
  echo "build-deps: GoogleTest from /usr/src/googletest"
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
  mark googletest
fi

# Header-only libraries: their headers and their own (relocatable) CMake
# files, so that the cross build includes nothing else of the build
# machine's /usr/include.
if ! built headers; then
  echo "build-deps: CLI11 and nlohmann-json headers"
  rm -rf "$prefix/include/CLI" "$prefix/include/nlohmann"
  cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  mark headers
fi
echo "build-deps: the libraries are in $prefix"
