#!/usr/bin/env bash
# Makes a source file with ffmpeg (-c copy, so its packets are the fixtures' own), muxes it under Wine
# through File Source (Async) and a system splitter (splitter_host), or with qvm4mux.exe, which splits it
# with the system's filters, and compares the packets of the named streams of the output with the source's
# (ffmpeg framemd5: the size and MD5 of every packet, in order).
#
#   run_splitter.sh WINE_ENV PREFIX HOST WORK NAME SPLITTER STREAMS ENTRY -- FFMPEG_ARGS...
#
# SPLITTER: avi or mpeg1 (HOST is splitter_host), or cli (HOST is qvm4mux.exe, and the system picks the
# filters). STREAMS: the stream specifiers the output must hold, e.g. "a:0" or "v:0 a:0".
# ENTRY: the MPEG audio sample entry set on the muxer and required of the audio track ("standard": mp4a;
# "legacy": m1l2 or m2l2), or "default" to leave the filter's own. FFMPEG_ARGS make WORK/NAME.<ext> from
# the fixtures; the last of them is the file name. With cli, QVM4MUX_BESIDE in the environment names
# elementary-stream files given before the container, each a further stream of the output.
set -uo pipefail

if [[ $# -lt 10 || $9 != -- ]]; then
    sed -n '2,13s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
wine_env=$1 prefix=$2 host=$3 work=$4 name=$5 splitter=$6 streams=$7 entry=$8
shift 9
mkdir -p "$work" && cd "$work" || exit 1
source_file=${*: -1}
out=$name.mp4
rm -f "$source_file" "$out"
ffmpeg -v error -y "$@" || { echo "FAIL: ffmpeg could not make $source_file"; exit 1; }

wine_path() { printf 'Z:%s' "${1//\//\\}"; }
entry_arg=()
[[ $entry == default ]] || entry_arg=("$entry")
if [[ $splitter == cli ]]; then
    [[ $entry == default ]] || entry_arg=(--mpeg-audio-entry "$entry")
    beside=()
    for file in ${QVM4MUX_BESIDE:-}; do beside+=("$(wine_path "$file")"); done
    "$wine_env" "$prefix" run "$host" "${entry_arg[@]}" -o "$(wine_path "$work/$out")" "${beside[@]}" \
        "$(wine_path "$work/$source_file")" \
        2> >(grep -v '^ALSA lib' >&2)
else
    "$wine_env" "$prefix" run "$host" "$(wine_path "$work/$source_file")" "$(wine_path "$work/$out")" \
        "$splitter" "${entry_arg[@]}" 2> >(grep -v '^ALSA lib' >&2)
fi
rc=$?
[[ $rc -eq 0 ]] || { echo "FAIL: $(basename "$host") exited with $rc"; exit 1; }

# packets FILE STREAM: "size md5" of each packet of the stream.
packets() {
    ffmpeg -v error -i "$1" -map "0:$2" -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}'
}
status=0
count=$(ffprobe -v error -show_entries stream=index -of csv=p=0 "$out" | wc -l)
wanted=$(($(wc -w <<<"$streams") + $(wc -w <<<"${QVM4MUX_BESIDE:-}")))
if [[ $count -ne $wanted ]]; then
    echo "FAIL: the output holds $count streams, expected $wanted ($streams)"
    status=1
fi
if [[ $entry != default ]]; then
    tag=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_tag_string -of csv=p=0 "$out")
    case $entry:$tag in
        standard:mp4a | legacy:m1l2 | legacy:m2l2) echo "PASS: the $entry MPEG audio entry ($tag)" ;;
        *) echo "FAIL: the audio sample entry is '$tag', not the $entry one"; status=1 ;;
    esac
fi
for stream in $streams; do
    if [[ $stream == a:* ]]; then
        format() { ffprobe -v error -select_streams "$2" -show_entries stream=sample_rate,channels -of csv=p=0 "$1"; }
        if [[ $(format "$out" "$stream") == "$(format "$source_file" "$stream")" ]]; then
            echo "PASS: stream $stream: sample rate and channels $(format "$out" "$stream")"
        else
            echo "FAIL: stream $stream: sample rate and channels $(format "$out" "$stream")," \
                "the source's $(format "$source_file" "$stream")"
            status=1
        fi
    fi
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
