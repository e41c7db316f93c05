# shellcheck shell=bash
# The Wine environment of a prefix, sourced by the scripts that run Windows programs: headless Wine's
# settings and the loader for the prefix's architecture, QVM_WINEARCH: win64 (the default, as most
# Windows systems are: 32-bit programs run in it through WoW64) or win32 (a 32-bit-only prefix).

export WINEARCH=${QVM_WINEARCH:-win64}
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
