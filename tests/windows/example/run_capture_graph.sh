#!/usr/bin/env bash
# Runs the capture_graph example under Wine and judges its file with ffprobe against the sources:
#
#   run_capture_graph.sh WINE_ENV PREFIX EXE WORK VIDEO.m4v AUDIO.aac
#
# Passes when the example exits with 0, names the writer it used, and the file holds one MPEG-4 Visual and
# one AAC stream with as many frames as the sources.
set -uo pipefail

if [[ $# -ne 6 ]]; then
    sed -n '2,7s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
wine_env=$1 prefix=$2 exe=$3 work=$4 video=$5 audio=$6
out=$work/capture_graph.mp4
mkdir -p "$work" && rm -f "$out"

wine_path() { printf 'Z:%s' "${1//\//\\}"; }
log=$("$wine_env" "$prefix" run "$exe" "$(wine_path "$out")" "$(wine_path "$video")" "$(wine_path "$audio")" 2>&1)
rc=$?
printf '%s\n' "$log"
[[ $rc -eq 0 ]] || { echo "FAIL: capture_graph exited with $rc"; exit 1; }
grep -q '^writer: ' <<<"$log" || { echo "FAIL: capture_graph did not name its writer"; exit 1; }

# frames FILE STREAM: codec name and frame count of one stream.
frames() {
    ffprobe -v error -select_streams "$2" -count_frames -show_entries stream=codec_name,nb_read_frames \
        -of csv=p=0 "$1"
}
status=0
for stream in v:0 a:0; do
    source=$video
    [[ $stream == a:0 ]] && source=$audio
    want=$(frames "$source" "$stream")
    got=$(frames "$out" "$stream")
    if [[ -n $want && $want == "$got" ]]; then
        echo "PASS: stream $stream of the file is $got (codec,frames), as its source"
    else
        echo "FAIL: stream $stream of the file is '$got', its source '$want'"
        status=1
    fi
done
exit $status
