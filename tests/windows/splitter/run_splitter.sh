#!/usr/bin/env bash
# Makes a source file with ffmpeg (-c copy, so its packets are the fixtures' own), muxes it under Wine
# through File Source (Async) and a system splitter (splitter_host), and compares the packets of the named
# streams of the output with the source's (ffmpeg framemd5: the size and MD5 of every packet, in order).
#
#   run_splitter.sh WINE_ENV PREFIX HOST WORK NAME SPLITTER STREAMS -- FFMPEG_ARGS...
#
# SPLITTER: avi or mpeg1. STREAMS: the stream specifiers the output must hold, e.g. "a:0" or "v:0 a:0".
# FFMPEG_ARGS make WORK/NAME.<ext> from the fixtures; the last of them is the file name.
set -uo pipefail

if [[ $# -lt 9 || $8 != -- ]]; then
    sed -n '2,10s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
wine_env=$1 prefix=$2 host=$3 work=$4 name=$5 splitter=$6 streams=$7
shift 8
mkdir -p "$work" && cd "$work" || exit 1
source_file=${*: -1}
out=$name.mp4
rm -f "$source_file" "$out"
ffmpeg -v error -y "$@" || { echo "FAIL: ffmpeg could not make $source_file"; exit 1; }

wine_path() { printf 'Z:%s' "${1//\//\\}"; }
"$wine_env" "$prefix" run "$host" "$(wine_path "$work/$source_file")" "$(wine_path "$work/$out")" "$splitter" \
    2> >(grep -v '^ALSA lib' >&2)
rc=$?
[[ $rc -eq 0 ]] || { echo "FAIL: splitter_host exited with $rc"; exit 1; }

# packets FILE STREAM: "size md5" of each packet of the stream.
packets() {
    ffmpeg -v error -i "$1" -map "0:$2" -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}'
}
status=0
count=$(ffprobe -v error -show_entries stream=index -of csv=p=0 "$out" | wc -l)
wanted=$(wc -w <<<"$streams")
if [[ $count -ne $wanted ]]; then
    echo "FAIL: the output holds $count streams, expected $wanted ($streams)"
    status=1
fi
for stream in $streams; do
    want=$(packets "$source_file" "$stream")
    got=$(packets "$out" "$stream")
    if [[ -n $want && $want == "$got" ]]; then
        echo "PASS: stream $stream: $(wc -l <<<"$got") packets equal to the source's"
    else
        echo "FAIL: stream $stream: the packets differ from the source's" \
            "($(wc -l <<<"$got") against $(wc -l <<<"$want"))"
        status=1
    fi
done
exit $status
