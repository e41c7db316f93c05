#!/usr/bin/env python3
"""Runs qvm4mux.exe under Wine and the native qvm4mux on the same inputs and compares their files.

  host_compare.py run --wine-env W --prefix P --exe EXE --native NATIVE --work DIR --name NAME
                     [--psp-date masked|compared] -- ARG...
  host_compare.py fails --wine-env W --prefix P --exe EXE --work DIR --name NAME --expect TEXT -- ARG...
  host_compare.py compare A B
  host_compare.py selftest

In ARG..., @OUT@ stands for the output file; absolute paths are handed to the Wine side as Z: paths.
The two files must be equal byte for byte except for the creation and modification times of mvhd,
tkhd and mdhd and the date entry of a PSP file's USMT metadata, which hold the wall clock of each run.
The native run starts more than a second after the Wine run ends, so that those fields always differ
and a clock value outside them cannot pass by chance. A PSP date given on the command line is
compared too (--psp-date compared). A missing native program fails the test under
CI=true and skips it otherwise (exit status 77).

"fails" runs only the Wine side and expects exit status 1, a message containing TEXT and no output file.
"""

import os
import struct
import subprocess
import sys
import time

SKIP = 77

# Where the timed full boxes sit: the path of container types from the top of the file.
TIMED_BOXES = {
    (b"moov", b"mvhd"),
    (b"moov", b"trak", b"tkhd"),
    (b"moov", b"trak", b"mdia", b"mdhd"),
}
CONTAINERS = {(b"moov",), (b"moov", b"trak"), (b"moov", b"trak", b"mdia")}
# The movie-level metadata of PSP files: a uuid box of this extended type holding one MTDT box, whose
# entry of type 3 is the recording date as text.
USMT = bytes.fromhex("55534d5421d24fcebb88695cfac9c740")
USMT_DATE_ENTRY = 3


class BoxError(Exception):
    pass


def walk(data, start, end, path, timed, psp_date):
    """Appends (offset, length, box path) of every time field below path within data[start:end]."""
    pos = start
    while pos < end:
        if end - pos < 8:
            raise BoxError(f"{end - pos} stray bytes at {pos}")
        size, kind = struct.unpack_from(">I4s", data, pos)
        header = 8
        if size == 1:
            if end - pos < 16:
                raise BoxError(f"truncated large size at {pos}")
            (size,) = struct.unpack_from(">Q", data, pos + 8)
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or size > end - pos:
            raise BoxError(f"box {kind!r} at {pos} declares {size} bytes, {end - pos} remain")
        here = path + (kind,)
        if here in TIMED_BOXES:
            body = pos + header
            if size - header < 4:
                raise BoxError(f"box {kind!r} at {pos} has no version")
            # version 1: 64-bit creation and modification times; version 0: 32-bit.
            width = 8 if data[body] == 1 else 4
            if size - header < 4 + 2 * width:
                raise BoxError(f"box {kind!r} at {pos} too short for its times")
            timed.append((body + 4, 2 * width, b"/".join(here).decode()))
        elif here in CONTAINERS:
            walk(data, pos + header, pos + size, here, timed, psp_date)
        elif psp_date and here == (b"moov", b"uuid") and data[pos + header : pos + header + 16] == USMT:
            usmt_dates(data, pos + header + 16, pos + size, timed)
        pos += size


def usmt_dates(data, start, end, timed):
    """Appends the date entries of the MTDT box at data[start:end]."""
    if end - start < 10:
        raise BoxError(f"USMT box at {start} too short")
    size, kind, count = struct.unpack_from(">I4sH", data, start)
    if kind != b"MTDT" or size < 10 or size > end - start:
        raise BoxError(f"USMT box at {start} holds no MTDT box")
    pos, stop = start + 10, start + size
    for _ in range(count):
        if stop - pos < 10:
            raise BoxError(f"MTDT entry at {pos} truncated")
        entry_size, entry_type = struct.unpack_from(">HI", data, pos)
        if entry_size < 10 or entry_size > stop - pos:
            raise BoxError(f"MTDT entry at {pos} declares {entry_size} bytes, {stop - pos} remain")
        if entry_type == USMT_DATE_ENTRY:
            timed.append((pos + 10, entry_size - 10, "moov/uuid/MTDT/date"))
        pos += entry_size


def time_fields(data, psp_date=True):
    timed = []
    walk(data, 0, len(data), (), timed, psp_date)
    return timed


def masked(data, psp_date):
    """The file with its time fields zeroed, and the list of those fields."""
    fields = time_fields(data, psp_date)
    out = bytearray(data)
    for offset, length, _ in fields:
        out[offset : offset + length] = bytes(length)
    return bytes(out), fields


def compare_bytes(a, b, psp_date=True):
    """None when a and b agree outside the time fields; otherwise what differs."""
    try:
        ma, fa = masked(a, psp_date)
        mb, fb = masked(b, psp_date)
    except BoxError as e:
        return f"not a box file: {e}"
    if [(o, n) for o, n, _ in fa] != [(o, n) for o, n, _ in fb]:
        return "the time fields sit at different places"
    if len(ma) != len(mb):
        return f"sizes differ: {len(ma)} and {len(mb)} bytes"
    for i, (x, y) in enumerate(zip(ma, mb)):
        if x != y:
            return f"first difference at byte {i}: 0x{x:02x} and 0x{y:02x}"
    if not fa:
        return "no time fields found (no movie header?)"
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wine_path(arg):
    return "Z:" + arg.replace("/", "\\") if arg.startswith("/") else arg


def output_path(opts, side):
    out = os.path.join(opts["--work"], f"{opts['--name']}.{side}.mp4")
    os.makedirs(opts["--work"], exist_ok=True)
    if os.path.exists(out):
        os.remove(out)
    return out


def wine_command(opts, args, out):
    exe_args = [wine_path(out) if a == "@OUT@" else wine_path(a) for a in args]
    # Wine decodes the command line with the locale's character set: UTF-8, as the native side reads it.
    return ["env", "LC_ALL=C.UTF-8", opts["--wine-env"], opts["--prefix"], "run", opts["--exe"]] + exe_args


def fails(opts, args):
    out = output_path(opts, "wine")
    command = wine_command(opts, args, out)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sys.stdout.write(result.stdout + result.stderr)
    checks = [
        (result.returncode == 1, f"qvm4mux.exe exits with 1 (got {result.returncode})"),
        (opts["--expect"] in result.stderr, f"its message says '{opts['--expect']}'"),
        (not os.path.exists(out), "no output file is left behind"),
    ]
    for ok, what in checks:
        print(f"{'PASS' if ok else 'FAIL'}: {what}")
    return 0 if all(ok for ok, _ in checks) else 1


def run(opts, args):
    native = opts["--native"]
    if not native or not os.access(native, os.X_OK):
        why = f"native qvm4mux not found at '{native}' (configure with -DQVM_NATIVE_BUILD_DIR=<native build dir>)"
        if os.environ.get("CI") == "true":
            print(f"FAIL: {why}")
            return 1
        print(f"SKIP: {why}")
        return SKIP
    outputs = {side: output_path(opts, side) for side in ("wine", "native")}
    native_args = [outputs["native"] if a == "@OUT@" else a for a in args]
    env = dict(os.environ)
    env.pop("QVM_REGISTRY", None)  # the native stand-in registry starts empty, as the Wine prefix's key does
    commands = {
        "wine": wine_command(opts, args, outputs["wine"]),
        "native": [native] + native_args,
    }
    ok = True
    for side, command in commands.items():
        if side == "native":
            time.sleep(1.1)
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        sys.stdout.write(result.stdout)
        made = os.path.exists(outputs[side]) and os.path.getsize(outputs[side]) > 0
        if result.returncode != 0 or not made:
            print(f"FAIL: {side} qvm4mux exited with {result.returncode}" + ("" if made else ", no output file"))
            ok = False
        else:
            print(f"PASS: {side} qvm4mux wrote {os.path.getsize(outputs[side])} bytes")
    if not ok:
        return 1
    psp_date = opts.get("--psp-date", "masked") == "masked"
    problem = compare_bytes(read(outputs["wine"]), read(outputs["native"]), psp_date)
    if problem:
        print(f"FAIL: the Wine and native files differ outside the creation/modification times: {problem}")
        return 1
    masked_fields = [n for o, k, n in time_fields(read(outputs["wine"]), psp_date)]
    print(f"PASS: the Wine and native files are equal outside the creation/modification times "
          f"({len(masked_fields)} fields masked: {', '.join(sorted(set(masked_fields)))})")
    return 0


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def usmt_box(date, title):
    """A PSP movie metadata box with a date entry between two other entries."""
    entries = struct.pack(">HIHH", 12, 1, 0x55C4, 0) + b"QV"
    entries += struct.pack(">HIHH", 10 + len(date), USMT_DATE_ENTRY, 0x55C4, 1) + date
    entries += struct.pack(">HIHH", 10 + len(title), 1, 0x15C7, 1) + title
    return box(b"uuid", USMT + box(b"MTDT", struct.pack(">H", 3) + entries))


def sample_file(mvhd_time, tkhd_time, mdhd_time, media=b"\x01\x02\x03\x04", date=b"2024/01/02", title=b"T"):
    """A small file with a version-0 mvhd, a version-1 tkhd, a version-0 mdhd and PSP metadata."""
    mvhd = box(b"mvhd", struct.pack(">I2I", 0, mvhd_time, mvhd_time) + struct.pack(">2I", 90000, 10))
    tkhd = box(b"tkhd", struct.pack(">I2Q", 0x01000003, tkhd_time, tkhd_time) + struct.pack(">I", 1))
    mdhd = box(b"mdhd", struct.pack(">I2I", 0, mdhd_time, mdhd_time) + struct.pack(">2I", 48000, 480))
    trak = box(b"trak", tkhd + box(b"mdia", mdhd + box(b"hdlr", bytes(24))))
    # A 64-bit-size mdat, as large recordings have.
    mdat = struct.pack(">I4sQ", 1, b"mdat", 16 + len(media)) + media
    moov = box(b"moov", mvhd + trak + usmt_box(date, title))
    return box(b"ftyp", b"mp42\x00\x00\x00\x00") + moov + mdat


def selftest():
    base = sample_file(100, 200, 300)
    # (what, the other file, PSP date masked, equal expected)
    cases = [
        ("only the times differ", sample_file(101, 2**40, 301, date=b"2025/11/12"), True, True),
        ("the PSP title differs", sample_file(100, 200, 300, title=b"U"), True, False),
        ("the PSP date differs where it is compared", sample_file(100, 200, 300, date=b"2025/11/12"), False, False),
        ("a media byte differs", sample_file(100, 200, 300, b"\x01\x02\x03\x05"), True, False),
        ("the media is longer", sample_file(100, 200, 300, b"\x01\x02\x03\x04\x05"), True, False),
        ("the mvhd timescale differs", base.replace(struct.pack(">I", 90000), struct.pack(">I", 90001)), True, False),
        ("a truncated file", base[:-3], True, False),
    ]
    failures = 0
    fields = time_fields(base)
    ok = [n for _, n, _ in fields] == [8, 16, 8, 10]
    print(f"{'PASS' if ok else 'FAIL'}: the four time fields are found with their widths")
    failures += not ok
    for name, other, psp_date, equal in cases:
        problem = compare_bytes(base, other, psp_date)
        ok = (problem is None) == equal
        print(f"{'PASS' if ok else 'FAIL'}: {name}: {'equal' if problem is None else problem}")
        failures += not ok
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "selftest":
        return selftest()
    if len(argv) == 4 and argv[1] == "compare":
        problem = compare_bytes(read(argv[2]), read(argv[3]))
        print(f"FAIL: {problem}" if problem else "PASS: equal outside the creation/modification times")
        return 1 if problem else 0
    if len(argv) >= 2 and argv[1] in ("run", "fails") and "--" in argv:
        split = argv.index("--")
        names = argv[2:split]
        opts = dict(zip(names[::2], names[1::2]))
        needed = {"--wine-env", "--prefix", "--exe", "--work", "--name"}
        needed |= {"--native"} if argv[1] == "run" else {"--expect"}
        date_ok = opts.get("--psp-date", "masked") in ("masked", "compared")
        if len(names) % 2 == 0 and needed <= opts.keys() and date_ok:
            return (run if argv[1] == "run" else fails)(opts, argv[split + 1 :])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
