# shellcheck shell=bash
# The Wine environment of a prefix, sourced by the scripts that run Windows programs: headless Wine's
# settings and the loader for the prefix's architecture, QVM_WINEARCH (win32, the default, or win64).
# A win64 prefix needs the 64-bit loader; 32-bit programs in it run through WoW64.

export WINEARCH=${QVM_WINEARCH:-win32}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
case $WINEARCH in
win32) export WINELOADER=/usr/lib/wine/wine ;;
win64) export WINELOADER=/usr/lib/wine/wine64 ;;
*)
    echo "unknown QVM_WINEARCH '$WINEARCH' (win32 or win64)" >&2
    return 1
    ;;
esac
