#!/usr/bin/env bash
# The Windows kit as a user gets it: unpacks the release build's archive, checks that its modules are
# stripped with their debug symbols beside them, registers both widths in a fresh Wine prefix with the
# kit's register.cmd alone, runs the example of each width from the kit and the example built from the
# kit's header and example source alone (mingw-w64, 64-bit), then unregisters with unregister.cmd; then
# the script's refusals (an unknown width, a missing module, a prompt that may not write machine-wide
# classes).
#
#   run_kit.sh WINE_ENV RELEASE_DIR WORK EXAMPLE_CHECK VIDEO.m4v AUDIO.aac
#
# RELEASE_DIR is the release build tree whose `package` target made packages/qvm4muxer-*-windows.zip;
# EXAMPLE_CHECK is tests/windows/example/run_capture_graph.sh, which judges the example's file.
set -uo pipefail

if [[ $# -ne 6 ]]; then
    sed -n '2,12s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
wine_env=$1 release=$2 work=$3 example_check=$4 video=$5 audio=$6
status=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    status=1
}

shopt -s nullglob
archives=("$release"/packages/qvm4muxer-*-windows.zip)
if [[ ${#archives[@]} -ne 1 ]]; then
    echo "FAIL: expected one Windows archive in $release/packages, found ${#archives[@]}:" \
        "make it with scripts/package (or cmake --build --preset release --target package)"
    exit 1
fi
archive=${archives[0]}
rm -rf "$work" && mkdir -p "$work"
unzip -q "$archive" -d "$work" || {
    echo "FAIL: unzip $archive"
    exit 1
}
kit=$(echo "$work"/qvm4muxer-*-windows)
[[ -d $kit ]] || {
    echo "FAIL: $archive has no qvm4muxer-*-windows folder"
    exit 1
}
pass "unpacked $(basename "$archive")"

# Stripped modules, and the symbols beside them: the module names its .debug file, which holds the
# debug sections the module lacks.
for width in x86 x64; do
    for file in qvm4muxer.ax qvm4mux.exe capture_graph.exe; do
        module=$kit/$width/$file
        sections=$(objdump -h "$module" 2>/dev/null)
        if grep -q '\.debug_info' <<<"$sections"; then
            fail "$width/$file still carries its debug sections"
        elif ! grep -q '\.gnu_debuglink' <<<"$sections"; then
            fail "$width/$file does not name its debug file"
        elif ! objdump -h "$module.debug" 2>/dev/null | grep -q '\.debug_info'; then
            fail "$width/$file.debug holds no debug sections"
        else
            pass "$width/$file is stripped, its symbols are in $file.debug"
        fi
    done
done

# The scripts are cmd scripts: CRLF line ends, which cmd.exe needs for its labels.
for script in register.cmd unregister.cmd; do
    if [[ $(grep -c $'\r$' "$kit/$script") -eq $(wc -l <"$kit/$script") ]]; then
        pass "$script has CRLF line ends"
    else
        fail "$script has lines without CRLF"
    fi
done

prefix=$work/wineprefix
wine_path() { printf 'Z:%s' "${1//\//\\}"; }
"$wine_env" "$prefix" init >/dev/null || {
    echo "FAIL: creating the fresh prefix $prefix"
    exit 1
}

inproc='HKCR\CLSID\{D3499B7D-7B45-4024-882F-6BF6E39CF73A}\InprocServer32'
# registered VIEW WIDTH: the class of the registry view VIEW names the kit's module of WIDTH.
registered() {
    "$wine_env" "$prefix" reg query "$inproc" "/reg:$1" 2>/dev/null | tr -d '\r' |
        grep -qiE "\(Default\) +REG_SZ +.*\\\\$2\\\\qvm4muxer\.ax$"
}

log=$("$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/register.cmd")" 2>&1 | tr -d '\r')
rc=$?
printf '%s\n' "$log" | sed 's/^/  register.cmd: /'
[[ $rc -eq 0 ]] && pass "register.cmd exits with 0" || fail "register.cmd exited with $rc"
registered 32 x86 && pass "the 32-bit view names x86\\qvm4muxer.ax" || fail "the 32-bit view does not name x86\\qvm4muxer.ax"
registered 64 x64 && pass "the 64-bit view names x64\\qvm4muxer.ax" || fail "the 64-bit view does not name x64\\qvm4muxer.ax"

# The example as shipped, and as built from the kit's header and example source alone.
built=$work/built/capture_graph.exe
mkdir -p "$work/built"
if x86_64-w64-mingw32-g++-posix -std=c++17 -static -I"$kit/include" "$kit"/examples/capture_graph/*.cpp \
    -lole32 -loleaut32 -luuid -lstrmiids -o "$built" 2>"$work/built/compile.log"; then
    pass "the example builds from the kit's header and source alone"
else
    fail "the example does not build from the kit alone: $(head -5 "$work/built/compile.log")"
fi
for example in x86/capture_graph.exe x64/capture_graph.exe built; do
    exe=$kit/$example
    [[ $example == built ]] && exe=$built
    [[ -f $exe ]] || continue
    if "$example_check" "$wine_env" "$prefix" "$exe" "$work/example-${example%%/*}" "$video" "$audio" |
        sed "s|^|  $example: |"; [[ ${PIPESTATUS[0]} -eq 0 ]]; then
        pass "the example ($example) wrote a file with both streams"
    else
        fail "the example ($example)"
    fi
done

log=$("$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/unregister.cmd")" 2>&1 | tr -d '\r')
rc=$?
printf '%s\n' "$log" | sed 's/^/  unregister.cmd: /'
[[ $rc -eq 0 ]] && pass "unregister.cmd exits with 0" || fail "unregister.cmd exited with $rc"
for view in 32 64; do
    if "$wine_env" "$prefix" reg query "$inproc" "/reg:$view" >/dev/null 2>&1; then
        fail "the $view-bit view still has the filter's class after unregister.cmd"
    else
        pass "the $view-bit view no longer has the filter's class"
    fi
done

log=$("$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/register.cmd")" x32 2>&1 | tr -d '\r')
rc=$?
[[ $rc -eq 2 && $log == *usage:* ]] && pass "register.cmd refuses an unknown width with its usage" ||
    fail "register.cmd x32 exited with $rc: $log"

# One width only, then a kit that lacks the other width's module: that one is named and the exit is 1.
log=$("$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/register.cmd")" x64 2>&1 | tr -d '\r')
rc=$?
if [[ $rc -eq 0 ]] && registered 64 x64 && ! registered 32 x86; then
    pass "register.cmd x64 registers the 64-bit module alone"
else
    fail "register.cmd x64 exited with $rc: $log"
fi
rm "$kit/x86/qvm4muxer.ax"
log=$("$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/register.cmd")" 2>&1 | tr -d '\r')
rc=$?
if [[ $rc -eq 1 && $log == *'x86\qvm4muxer.ax is missing'* ]]; then
    pass "register.cmd names a missing module and exits with 1"
else
    fail "register.cmd without x86\qvm4muxer.ax exited with $rc: $log"
fi

# A prompt that cannot write machine-wide classes, as one without elevation: here the prefix loses the
# reg.exe that the script's check writes with. The script says so and registers nothing.
"$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/unregister.cmd")" x64 >/dev/null 2>&1
reg_exe=$prefix/drive_c/windows/system32/reg.exe
mv "$reg_exe" "$work/reg.exe" || fail "moving the prefix's reg.exe aside"
log=$("$wine_env" "$prefix" run cmd /c "$(wine_path "$kit/register.cmd")" x64 2>&1 | tr -d '\r')
rc=$?
mv "$work/reg.exe" "$reg_exe"
if [[ $rc -eq 1 && $log == *'not elevated'*'Run as administrator'* ]] && ! registered 64 x64; then
    pass "register.cmd refuses a prompt that may not write machine-wide classes, and says so"
else
    fail "register.cmd without machine-wide write access exited with $rc: $log"
fi

"$wine_env" "$prefix" stop
exit $status
