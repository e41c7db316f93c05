#!/usr/bin/env bash
# qvm4mux beside ffmpeg's stream copy on the same input: a 60-s 1080p H.264 + AAC pair generated once into
# build/bench/, muxed by each in alternation, and the ratio of the median wall times printed with each
# tool's peak memory (GNU time's maximum resident set size).
#
#   bench/mux_vs_ffmpeg.sh [RUNS]      RUNS per tool (default 5); QVM_BUILD_ROOT moves the build tree
#
# Needs ffmpeg with libx264 and GNU time (Debian packages ffmpeg and time). qvm4mux is built with the
# release preset.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
runs=${1:-5}
root=${QVM_BUILD_ROOT:-$repo/build}
build=$root/release
work=$root/bench
mkdir -p "$work"

for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (Debian packages ffmpeg, time)" >&2; exit 1; }
done

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target qvm4mux >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
qvm4mux=$build/tools/qvm4mux/qvm4mux

video=$work/bench_1080p.264
audio=$work/bench_48k.aac
if [[ ! -s $video || ! -s $audio ]]; then
    echo "bench: generating 60 s of 1080p H.264 and AAC into $work"
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t 60 \
        -c:v libx264 -preset veryfast -b:v 8M -g 60 -bf 2 -bsf:v h264_mp4toannexb "$video"
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 60 \
        -ac 2 -c:a aac -b:a 128k -f adts "$audio"
fi

# run LABEL OUT COMMAND...: one timed run; prints "seconds peak_kib".
run() {
    local log=$work/time.log
    rm -f "$2"
    /usr/bin/time -f '%e %M' -o "$log" "${@:3}" >/dev/null 2>&1 || { echo "bench: $1 failed" >&2; exit 1; }
    cat "$log"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

q_times=() f_times=() q_mem=0 f_mem=0
for ((i = 1; i <= runs; i++)); do
    read -r t m < <(run qvm4mux "$work/q.mp4" "$qvm4mux" --quiet -o "$work/q.mp4" "$video" "$audio")
    q_times+=("$t"); ((m > q_mem)) && q_mem=$m
    read -r t m < <(run ffmpeg "$work/f.mp4" ffmpeg -nostdin -loglevel error -y -i "$video" -i "$audio" \
        -map 0:v -map 1:a -c copy "$work/f.mp4")
    f_times+=("$t"); ((m > f_mem)) && f_mem=$m
done

q=$(printf '%s\n' "${q_times[@]}" | median)
f=$(printf '%s\n' "${f_times[@]}" | median)
printf 'input: 60 s 1080p30 H.264 (%s bytes) + AAC (%s bytes), %d runs each\n' \
    "$(stat -c %s "$video")" "$(stat -c %s "$audio")" "$runs"
awk -v q="$q" -v f="$f" -v qm="$q_mem" -v fm="$f_mem" 'BEGIN {
    printf "qvm4mux        median %6.2f s   peak memory %7.1f MiB\n", q, qm / 1024
    printf "ffmpeg -c copy median %6.2f s   peak memory %7.1f MiB\n", f, fm / 1024
    # GNU time counts in hundredths of a second.
    if (f < 0.01) f = 0.01
    printf "time ratio qvm4mux / ffmpeg: %.2f\n", q / f
}'
