#!/usr/bin/env bash
# Makes a file with ffmpeg (or from the first bytes of one), gives it to qvm4mux.exe under Wine, and
# requires the refusal of a container the system cannot split or of whose streams the muxer takes none:
# exit status 1, one line of its own on stderr naming the file and matching REASON, and no output left.
#
#   run_container_refusal.sh WINE_ENV PREFIX QVM4MUX WORK NAME REASON KEEP_BYTES -- FFMPEG_ARGS...
#
# KEEP_BYTES: "all", or how many bytes of the made file are kept (a truncated file). The last of
# FFMPEG_ARGS is the file name; QVM4MUX_ARGS in the environment go before the file (e.g. --audio 5).
set -uo pipefail

if [[ $# -lt 9 || $8 != -- ]]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
wine_env=$1 prefix=$2 host=$3 work=$4 name=$5 reason=$6 keep=$7
shift 8
mkdir -p "$work" && cd "$work" || exit 1
made=${*: -1}
source_file=$name.${made##*.}
out=$name.mp4
rm -f "$made" "$source_file" "$out"
ffmpeg -v error -y "$@" || { echo "FAIL: ffmpeg could not make $made"; exit 1; }
if [[ $keep == all ]]; then mv "$made" "$source_file"; else head -c "$keep" "$made" >"$source_file"; rm -f "$made"; fi

wine_path() { printf 'Z:%s' "${1//\//\\}"; }
read -r -a extra <<<"${QVM4MUX_ARGS:-}"
# Wine's own diagnostics (sound, GStreamer) are not the program's.
"$wine_env" "$prefix" run "$host" "${extra[@]}" -o "$(wine_path "$work/$out")" "$(wine_path "$work/$source_file")" \
    2>stderr.$name >/dev/null
rc=$?
mapfile -t lines < <(grep -v -e '^ALSA lib' -e '^(wine:' -e '^$' -e 'warning: ' stderr.$name)
status=0
[[ $rc -eq 1 ]] || { echo "FAIL: exit status $rc, not 1"; status=1; }
if [[ ${#lines[@]} -ne 1 ]]; then
    echo "FAIL: ${#lines[@]} lines of error, not one:"; printf '  %s\n' "${lines[@]}"; status=1
elif [[ ${lines[0]} != "qvm4mux: $(wine_path "$work/$source_file"): "* ]]; then
    echo "FAIL: the line does not begin with the file's name: ${lines[0]}"; status=1
elif ! grep -Eq -- "$reason" <<<"${lines[0]}"; then
    echo "FAIL: the line does not give the reason /$reason/: ${lines[0]}"; status=1
else
    echo "PASS: ${lines[0]}"
fi
[[ ! -e $out ]] || { echo "FAIL: $out was left behind"; status=1; }
exit $status
