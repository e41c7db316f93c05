"""The clients that judge a file. Each judge returns a Verdict for one file.

A judge that cannot run its client raises RuntimeError: that is a failed check, never a client limit.
`problems` name what went wrong in words that do not depend on the file's byte layout, so that a
client's own limit shows up identically for our file and for ffmpeg's mux of the same streams.
`detail` is what the client reported when it went right, for the table. `warnings` are complaints a
client may also make of well-formed files (GStreamer's qtdemux warns of things every file lacks); they
count only when the client does not make them of the reference too. `meta` is the metadata as the client
reads it, compared with its reading of the reference where a case sets metadata.
"""

import json
import os
import re
import subprocess
from dataclasses import dataclass, field

import mp4info

# Audio may be cut by at most this much (seconds) before a decoder counts as having dropped frames.
AUDIO_SLACK = 0.0005


@dataclass
class Verdict:
    problems: list = field(default_factory=list)
    detail: str = ""
    warnings: list = field(default_factory=list)  # count against a file only when the reference has none such
    meta: dict = field(default_factory=dict)  # title and rotation as this client reads them
    # Some but not all of a stream decoded or extracted: the client handles the codec, so the loss is the
    # file's even when the reference loses as much.
    partial: list = field(default_factory=list)

    @property
    def ok(self):
        return not self.problems


def run(args, timeout=60, **kwargs):
    # A client that hangs once under a loaded machine (seen with gst-launch on a 2-s PCM file) is given one
    # more try; one that hangs twice is reported.
    for attempt in (1, 2):
        try:
            p = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=timeout, **kwargs)
            return p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired:
            if attempt == 2:
                return -1, "", f"timed out twice after {timeout} s"


def _shortfall(v, what, got, stored, unit):
    """Notes that `got` of `stored` were handled (fewer or more); partial when some were."""
    v.problems.append(f"{what}: {got} of {stored} {unit}")
    if got:
        v.partial.append(v.problems[-1])


def _pictures(v, got, stored):
    if got != stored:
        _shortfall(v, "video", got, stored, "pictures decoded")


def ffmpeg(path, tracks, env):
    v = Verdict()
    rc, _, err = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-f", "null", "-"])
    for line in err.splitlines()[:3]:
        v.problems.append("decode: " + re.sub(r"0x[0-9a-f]+", "", line).strip())
    if rc and not err:
        v.problems.append(f"ffmpeg exited with {rc}")
    rc, out, err = run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,start_time,nb_read_frames:stream_side_data=rotation:format_tags=title:"
         "stream_tags=language",
         "-of", "json", path]
    )
    probe = json.loads(out or "{}")
    streams = probe.get("streams", [])
    v.meta["title"] = probe.get("format", {}).get("tags", {}).get("title")
    v.meta["rotation"] = next((d["rotation"] for s in streams for d in s.get("side_data_list", []) if "rotation" in d), 0)
    v.meta["language"] = ",".join(s.get("tags", {}).get("language", "") for s in streams)
    starts = []
    for s, t in zip(streams, tracks):
        kind = s.get("codec_type", "?")
        if s.get("codec_name", "none") == "none":
            v.problems.append(f"{kind}: codec not recognised")
            continue
        start = float(s.get("start_time", "nan"))
        starts.append(f"{kind} {start:g}")
        if not abs(start) <= 0.0005:
            v.problems.append(f"{kind}: starts at {start:g} s")
        if t.kind == "video":
            _pictures(v, int(s.get("nb_read_frames", 0)), t.samples)
    if len(streams) != len(tracks):
        v.problems.append(f"{len(streams)} streams for {len(tracks)} tracks")
    v.detail = "start " + ", ".join(starts)
    return v


# The log tracer's line for each buffer a counting identity pushes on: every decoded picture or audio block.
GST_PUSH = re.compile(r"do_push_buffer_pre:<counted(\d+):src>.*? pts ([\d:.]+|none), .*? dur ([\d:.]+|none),")
# qtdemux logs this of every box it has no parser for, standard ones included (sgpd, sbgp): a box it
# skips, not a fault it found. The skipped boxes are listed in the detail.
GST_TAG = re.compile(r"^\s*(title|image orientation): (.*)$", re.M)
GST_UNKNOWN_BOX = re.compile(r"unknown QuickTime node type (\S+)")
GST_QTDEMUX = re.compile(r"(WARN|ERROR)\s.*?qtdemux\s+(\S+?):\d+:(\S+?):(?:<[^>]*>)?\s*(.*)")


def _clock(text):
    if text == "none" or text.startswith("99:99"):
        return 0.0
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def gstreamer(path, tracks, env):
    v = Verdict()
    pipeline = ["gst-launch-1.0", "-t", "filesrc", f"location={path}", "!", "qtdemux", "name=d"]
    counters = {"video": 0, "audio": 0}
    branches = []
    for t in tracks:
        if t.kind not in counters:
            continue
        pad = f"d.{t.kind}_{counters[t.kind]}"
        counters[t.kind] += 1
        pipeline += [pad, "!", "queue", "!", "decodebin", "!", "identity", f"name=counted{len(branches)}", "!",
                     "fakesink", "sync=false"]
        branches.append(t)
    rc, out, err = run(pipeline, env={**os.environ, "GST_TRACERS": "log", "GST_DEBUG": "qtdemux:2,GST_BUFFER:7",
                                      "GST_DEBUG_NO_COLOR": "1"})
    text = out + err
    tags = dict(GST_TAG.findall(text))
    v.meta = {"title": tags.get("title"), "rotation": tags.get("image orientation", "rotate-0")}
    skipped = set()
    for level, _, _, message in GST_QTDEMUX.findall(text):
        unknown = GST_UNKNOWN_BOX.match(message)
        if unknown:
            skipped.add(unknown[1])
        else:
            v.warnings.append(f"qtdemux {level.lower()}: {message.strip()}")
    v.warnings = sorted(set(v.warnings))
    for line in text.splitlines():
        if line.startswith(("ERROR:", "WARNING:")):
            v.problems.append(line.split(":", 1)[0].lower() + ": " + line.rsplit(": ", 1)[-1].strip())
    if rc and not any(p.startswith("error") for p in v.problems):
        v.problems.append(f"gst-launch exited with {rc}")
    buffers = [[] for _ in branches]
    for index, pts, duration in GST_PUSH.findall(text):
        if int(index) < len(buffers):
            buffers[int(index)].append((_clock(pts), _clock(duration)))
    details = []
    for t, got in zip(branches, buffers):
        if t.kind == "video":
            _pictures(v, len(got), t.samples)
            details.append(f"{len(got)}/{t.samples} pictures")
        else:
            decoded = sum(d for _, d in got)
            if decoded < t.seconds - AUDIO_SLACK:
                shown = f"{decoded * 1000:.1f}" if got else 0
                _shortfall(v, "audio", shown, f"{t.seconds * 1000:.1f}", "ms decoded")
            details.append(f"{decoded:.3f}/{t.seconds:.3f} s audio")
    if skipped:
        details.append("skipped boxes " + " ".join(sorted(skipped)))
    v.detail = ", ".join(details)
    return v


VLC_ERROR = re.compile(r"^\[[0-9a-f]+\] (\S+ (?:demux|decoder|packetizer|input|stream)) error: (.*)$", re.M)


def vlc(path, tracks, env):
    v = Verdict()
    command = ["cvlc", "-I", "dummy", "--play-and-exit", "--vout=dummy", "--aout=dummy", "--no-media-library",
               "--no-video-title-show", "-v", path]
    if os.getuid() == 0:
        # VLC refuses to run as root.
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    rc, out, err = run(command, env={**os.environ, "HOME": env["scratch"]})
    text = out + err
    for module, message in sorted(set(VLC_ERROR.findall(text))):
        v.problems.append(f"{module}: {message.strip()}")
    if rc:
        v.problems.append(f"vlc exited with {rc}")
    v.detail = "played to the end, no error"
    return v


def mp4box(path, tracks, env):
    v = Verdict()
    rc, out, err = run(["node", os.path.join(env["here"], "mp4box_judge.mjs"), path],
                       env={**os.environ, "QVM_NODE_MODULES": env["node_modules"]}, cwd=env["here"])
    if rc or not out.strip():
        raise RuntimeError(f"mp4box.js judge failed: {err.strip()[-300:]}")
    report = json.loads(out.splitlines()[-1])
    if report["error"]:
        v.problems.append(report["error"])
    if len(report["tracks"]) != len(tracks):
        v.problems.append(f"{len(report['tracks'])} tracks parsed of {len(tracks)}")
    v.meta = {"language": ",".join(got.get("language") or "" for got in report["tracks"])}
    codecs = []
    for got, t, prefixes in zip(report["tracks"], tracks, env["expect"](tracks)):
        codecs.append(got["codec"])
        if not got["codec"].lower().startswith(tuple(p.lower() for p in prefixes)):
            v.problems.append(f"{t.kind}: codec string {got['codec']}")
        if not got["declared"] == got["extracted"] == t.samples:
            _shortfall(v, t.kind, got["extracted"], t.samples, "samples extracted")
    v.detail = ", ".join(codecs)
    return v


def mediainfo(path, tracks, env):
    v = Verdict()
    rc, out, err = run(["mediainfo", "--Output=JSON", path])
    try:
        media = json.loads(out)["media"]["track"]
    except (ValueError, KeyError, TypeError):
        raise RuntimeError(f"mediainfo gave no report: {err.strip()[:300]}")
    if "IsTruncated" in out:
        v.problems.append("reported truncated")
    streams = [m for m in media if m.get("@type") in ("Video", "Audio")]
    if len(streams) != len(tracks):
        v.problems.append(f"{len(streams)} streams for {len(tracks)} tracks")
    general = next((m for m in media if m.get("@type") == "General"), {})
    video = next((m for m in media if m.get("@type") == "Video"), {})
    v.meta = {"title": general.get("Title"), "rotation": video.get("Rotation", "0.000"),
              "language": ",".join(m.get("Language", "") for m in streams)}
    formats = []
    for m, t in zip(streams, tracks):
        if not m.get("Format"):
            v.problems.append(f"{t.kind}: no format")
        formats.append(f"{m.get('Format', '?')} {m.get('Duration', '?')} s")
        if t.kind == "video" and int(m.get("FrameCount", t.samples)) != t.samples:
            v.problems.append(f"video: {m['FrameCount']} of {t.samples} frames counted")
    v.detail = ", ".join(formats)
    return v


def chromium(paths, env):
    """Plays all files in one browser; returns one Verdict per file."""
    rc, out, err = run(["node", os.path.join(env["here"], "chromium_judge.mjs"), env["chromium"], *paths],
                       timeout=120, env={**os.environ, "QVM_NODE_MODULES": env["node_modules"]}, cwd=env["here"])
    reports = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    if rc or len(reports) != len(paths):
        raise RuntimeError(f"chromium judge failed: {err.strip()[-300:]}")
    verdicts = []
    for path, seen in zip(paths, reports):
        tracks = mp4info.read_tracks(path)
        v = Verdict()
        if seen["error"]:
            v.problems.append(seen["error"])
        elif not seen["ended"]:
            v.problems.append("did not reach ended")
        durations = [d for d in seen["durations"] if d is not None]  # NaN before metadata
        first, last = (durations[0], durations[-1]) if durations else (0, 0)
        if abs(first - last) > 0.0005:
            v.problems.append(f"duration changed from {first:g} to {last:g} s")
        for t in tracks if not (seen["error"] or "").startswith("MediaError") else ():
            if t.kind == "video":
                _pictures(v, seen["frames"], t.samples)
            elif t.kind == "audio" and not seen["audioBytes"]:
                v.problems.append("audio: nothing decoded")
        v.detail = f"ended at {last:g} s, {seen['frames']} frames, {seen['audioBytes']} audio bytes"
        v.meta = {"rotation": f"shown {seen['width']}x{seen['height']}"}
        verdicts.append(v)
    return verdicts


SINGLE_FILE = {"ffmpeg": ffmpeg, "gstreamer": gstreamer, "vlc": vlc, "mp4box": mp4box, "mediainfo": mediainfo}
CLIENTS = ("ffmpeg", "gstreamer", "vlc", "mp4box", "mediainfo", "chromium")
