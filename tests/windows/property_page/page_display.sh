#!/usr/bin/env bash
# Runs page_host in a Wine prefix on a virtual X display (Wine creates no window without a display):
#
#   page_display.sh PREFIX PAGE_HOST apply             the in-process page test
#   page_display.sh PREFIX PAGE_HOST frame SHOT.png    the property frame, with a screenshot of it
#
# In frame mode page_host creates a "ready" file once the page is on screen and waits for a "done" file;
# in between the frame's window (found by its title on the display) is captured into SHOT.png. Exits
# with page_host's code, or 1 when the screenshot is missing. QVM_WINEARCH names the prefix's kind
# (scripts/lib/wine_arch.sh).
set -uo pipefail

if [[ $# -lt 3 ]]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
prefix=$1
host=$2
mode=$3
shot=${4:-}

export WINEPREFIX=$prefix
# shellcheck source=scripts/lib/wine_arch.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/wine_arch.sh" || exit 2

# Earlier steps ran the prefix headless; the display run starts a server of its own.
timeout 30 wineserver -w 2>/dev/null

display() {
    timeout --kill-after=10 150 xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$1" page_display "${@:2}"
}

if [[ $mode == apply ]]; then
    display '"$WINELOADER" "$1" apply; rc=$?; wineserver -k 2>/dev/null; exit $rc' "$host"
    exit $?
fi

work=$(dirname "$shot")
ready=$work/page_ready
done=$work/page_done
mkdir -p "$work"
rm -f "$ready" "$done" "$shot"
# Wine sees the Unix file system as drive Z:, where page_host finds the two files.
display '
    "$WINELOADER" "$1" frame "Z:${2//\//\\}" "Z:${3//\//\\}" &
    pid=$!
    for _ in $(seq 600); do
        [[ -f $2 ]] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    # The frame is the top-level window titled after the filter; its X window holds exactly the frame.
    frame=$(xwininfo -root -children | sed -n "s/^ *\(0x[0-9a-f]*\) \"[^\"]*Quorvelan MPEG-4 Muxer[^\"]*\".*/\1/p" |
        head -n 1)
    [[ -f $2 && -n $frame ]] && import -window "$frame" "$4"
    touch "$3"
    wait $pid
    rc=$?
    wineserver -k 2>/dev/null
    exit $rc
' "$host" "$ready" "$done" "$shot"
rc=$?
if [[ ! -s $shot ]]; then
    echo "page_display: no screenshot in $shot" >&2
    exit 1
fi
echo "page_display: screenshot in $shot"
exit $rc
