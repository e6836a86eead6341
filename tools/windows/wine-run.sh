#!/bin/sh
# wine-run.sh PROGRAM.exe [ARGUMENT ...]: runs a program of the Windows build
# under Wine (Debian's wine64) in the Wine prefix WINEPREFIX (Wine's default,
# ~/.wine, when unset; make windows-test sets build-windows/wine), without
# Wine's debug messages. Without a display Wine must not try to install its
# browser and .NET parts (the programs need neither), nor write desktop menu
# entries into the user's home.
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winemenubuilder.exe=d}"
export WINEDEBUG WINEDLLOVERRIDES
exec /usr/lib/wine/wine64 "$@"
