# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX thread
# model), against the libraries that tools/windows/build-deps.sh builds from
# Debian's source packages into one prefix (static libraries, headers, their
# CMake and pkg-config files):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=tools/windows/mingw-w64.cmake \
#         -DLAMINA_WINDOWS_DEPS=build-windows/deps/prefix
# Nothing is looked for in the build machine's own /usr: every library and
# package comes from MinGW-w64's folder or that prefix. The programs link
# statically and need only the system's DLLs. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

set(LAMINA_WINDOWS_DEPS "$ENV{LAMINA_WINDOWS_DEPS}" CACHE PATH "prefix of the cross-built libraries")
get_filename_component(LAMINA_WINDOWS_DEPS "${LAMINA_WINDOWS_DEPS}" ABSOLUTE)
# try_compile projects read this file again: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAMINA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${LAMINA_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libdeflate, cfitsio) reads the prefix's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${LAMINA_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs under Wine, in a Wine prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
