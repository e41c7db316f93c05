#!/usr/bin/env python3
"""Interop checks: files written by qvm4mux, judged by the players and parsers people use.

Each check makes one case's file with qvm4mux and ffmpeg's mux of the same streams (the reference), and
has one client judge both. Our file passes when the client finds nothing wrong with it, or when every
fault the client finds in it, it finds in the reference too (a limit of the client, not of our file).

  interop.py setup DIR                  installs the node clients (package-lock.json) into DIR/node_modules
  interop.py list                       the case and client names, one "CASE CLIENT" pair a line
  interop.py run CASE CLIENT OPTIONS    one check; writes RESULTS/CASE.CLIENT.json
  interop.py table RESULTS OUT          the table of every recorded check, as Markdown
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import cases
import clients
import mp4info
import table


def make_ours(case, args, out):
    inputs = [os.path.join(args.fixtures, cases.STREAMS[c]) for c in case.codecs]
    if case.container:
        # The raw streams carry no times that every muxer takes, and ffmpeg does not give reordered raw
        # pictures their presentation times: the container is made from qvm4mux's own file of them.
        base, packed = f"{out}.base.mp4", f"{out}.{case.container}"
        rc, _, err = clients.run([args.qvm4mux, "--quiet", "--type", case.flavour, "-o", base, *inputs])
        if rc:
            raise RuntimeError(f"qvm4mux failed on the streams ({rc}): {err.strip()}")
        rc, _, err = clients.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", base, "-map", "0", "-c", "copy",
                                  packed])
        if rc:
            raise RuntimeError(f"ffmpeg could not make the {case.container} input ({rc}): {err.strip()}")
        inputs = [packed]
    command = [args.qvm4mux, "--quiet", "--type", case.flavour, *case.options, "-o", out, *inputs]
    if case.cut:
        make_cut(command)
        return
    rc, _, err = clients.run(command)
    if rc:
        raise RuntimeError(f"qvm4mux failed ({rc}): {err.strip()}")


def make_cut(command):
    """Runs the recording and kills it (SIGKILL) at a random moment once its progress says a header is on
    disk (safe_until), before it ends: the file is what a crash leaves, its media data running on behind
    the header that describes them."""
    p = subprocess.Popen([*command, "--progress", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    safe = False
    for line in p.stdout:
        if line.startswith("safe_until_us=") and int(line.split("=", 1)[1]) > 0:
            safe = True
            break
    if safe:
        time.sleep(random.uniform(0, 0.3))
    p.kill()
    p.wait()
    if not safe or p.returncode != -signal.SIGKILL:
        raise RuntimeError("the recording ended before it could be cut after a refresh")


def damage(path):
    """Renames the first sample entry to a code no client knows and cuts the media short: the movie header
    (written first) survives, so each client sees an undecodable track and samples missing at the end."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    entry = data.find(b"stsd")
    if entry < 0:
        raise RuntimeError("no sample description to damage")
    data[entry + 16 : entry + 20] = b"qvmx"
    with open(path, "wb") as f:
        f.write(data[: len(data) * 7 // 10])


def make_reference(case, args, stem):
    """ffmpeg's mux of the streams: the flavour's own muxer, or the nearest one that takes the codec."""
    inputs, maps = [], []
    for i, c in enumerate(case.codecs):
        inputs += ["-i", os.path.join(args.fixtures, cases.STREAMS[c])]
        maps += ["-map", str(i)]
    errors = []
    for fmt in dict.fromkeys((cases.REFERENCE_FORMATS[case.flavour], "mp4", "3gp", "mov")):
        out = f"{stem}.{fmt}"
        rc, _, err = clients.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *inputs, *maps, "-c", "copy",
                                  *case.reference_options, "-f", fmt, out])
        if rc == 0:
            return out, fmt
        errors.append(f"{fmt}: {err.strip()[-120:]}")
    raise RuntimeError("ffmpeg could not mux the reference: " + "; ".join(errors))


def codec_strings(case):
    video = [c for c in case.codecs if c in cases.VIDEO_CODECS]
    audio = [c for c in case.codecs if c not in cases.VIDEO_CODECS]

    def expect(tracks):
        out = []
        for t in tracks:
            names = video if t.kind == "video" else audio
            out.append(cases.CODEC_STRINGS[names[0]] if names else ("?",))
        return out

    return expect


def judge(client, paths, env):
    if client == "chromium":
        return clients.chromium(paths, env)
    return [clients.SINGLE_FILE[client](p, mp4info.read_tracks(p), env) for p in paths]


def outcome(case, ours, ref):
    """ok, n/a (client) when every fault found in our file is found in the reference too and none is a
    partial loss, or FAIL."""
    ours.problems += [w for w in ours.warnings if w not in ref.warnings]
    for key in case.metadata:
        if ref.meta.get(key) is not None and ours.meta.get(key) != ref.meta[key]:
            ours.problems.append(f"{key}: reads {ours.meta.get(key)!r} where the reference reads {ref.meta[key]!r}")
    if ours.ok:
        return "ok"
    if not ref.ok and not ours.partial and set(ours.problems) <= set(ref.problems):
        return "n/a (client)"
    return "FAIL"


def run_check(case, client, args):
    scratch = tempfile.mkdtemp(prefix=f"qvm4mux-interop-{case.name}-{client}-")
    os.chmod(scratch, 0o755)  # the VLC check reads it as another user when run as root
    try:
        ours = os.path.join(scratch, "ours.mp4")
        make_ours(case, args, ours)
        if case.damaged:
            damage(ours)
        ref, ref_format = make_reference(case, args, os.path.join(scratch, "ref"))
        for f in (ours, ref):
            os.chmod(f, 0o644)
        env = {
            "here": os.path.dirname(os.path.abspath(__file__)),
            "node_modules": os.path.abspath(args.node_modules),
            "chromium": args.chromium,
            "scratch": scratch,
            "expect": codec_strings(case),
        }
        mine, theirs = judge(client, [ours, ref], env)
        verdict = outcome(case, mine, theirs)
        return {
            "case": case.name,
            "client": client,
            "outcome": verdict,
            "control": case.damaged,
            "ours": {"problems": mine.problems, "detail": mine.detail, "warnings": mine.warnings,
                     "meta": mine.meta},
            "reference": {"format": ref_format, "problems": theirs.problems, "detail": theirs.detail,
                          "warnings": theirs.warnings, "meta": theirs.meta},
        }
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def setup(folder):
    """npm ci of the committed lock into FOLDER, skipped while the installed tree matches the lock."""
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, "node_modules", ".installed-lock.json")
    lock = os.path.join(here, "package-lock.json")
    with open(lock) as f:
        wanted = f.read()
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == wanted:
                return 0
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(here, name), folder)
    rc, out, err = clients.run(["npm", "ci", "--prefer-offline", "--no-audit", "--no-fund"], timeout=600, cwd=folder)
    print(out, err, sep="")
    if rc == 0:
        with open(stamp, "w") as f:
            f.write(wanted)
    return rc


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("list")
    s = sub.add_parser("setup")
    s.add_argument("dir")
    r = sub.add_parser("run")
    r.add_argument("case")
    r.add_argument("client", choices=clients.CLIENTS)
    r.add_argument("--qvm4mux", required=True)
    r.add_argument("--fixtures", required=True, help="the folder of the fixture streams")
    r.add_argument("--results", required=True)
    r.add_argument("--node-modules", required=True)
    r.add_argument("--chromium", default="/usr/bin/chromium")
    t = sub.add_parser("table")
    t.add_argument("results")
    t.add_argument("out")
    args = parser.parse_args()

    if args.command == "list":
        for case in cases.all_cases():
            for client in clients.CLIENTS:
                print(case.name, client)
        return 0
    if args.command == "setup":
        return setup(args.dir)
    if args.command == "table":
        return table.write(args.results, args.out, [c.name for c in cases.all_cases()], clients.CLIENTS)

    case = cases.find(args.case)
    try:
        result = run_check(case, args.client, args)
    except (RuntimeError, ValueError) as e:  # ValueError: a box the reader finds malformed
        result = {"case": case.name, "client": args.client, "outcome": "FAIL", "control": False,
                  "ours": {"problems": [str(e)], "detail": ""}, "reference": {"problems": [], "detail": ""}}
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, f"{case.name}.{args.client}.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result, indent=1))
    if case.damaged:
        return 0 if result["outcome"] == "FAIL" else 1
    return 0 if result["outcome"] != "FAIL" else 1


if __name__ == "__main__":
    sys.exit(main())
