"""What a file stores, read from its boxes: the tracks, their handler, sample count and stored duration.

The clients are judged against these figures, so they come from the file itself rather than from any
client. Every read is bounded by the box that holds it.
"""

import struct
from dataclasses import dataclass

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts"}


@dataclass
class Track:
    handler: str = ""  # "vide", "soun", ...
    timescale: int = 0
    samples: int = 0  # stsz sample count
    stts_ticks: int = 0  # sum of the decode durations
    elst_entries: int = 0

    @property
    def kind(self):
        return {"vide": "video", "soun": "audio"}.get(self.handler, self.handler)

    @property
    def seconds(self):
        return self.stts_ticks / self.timescale if self.timescale else 0.0


def boxes(data, start, end):
    """Yields (type, payload start, payload end) of the boxes between start and end."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, pos)
        header = 8
        if size == 1:
            if pos + 16 > end:
                return
            size = struct.unpack_from(">Q", data, pos + 8)[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            return
        yield kind, pos + header, pos + size
        pos += size


def _u32(data, pos, end):
    if pos + 4 > end:
        raise ValueError("box too short")
    return struct.unpack_from(">I", data, pos)[0]


def _read_track(data, start, end, track):
    for kind, body, stop in boxes(data, start, end):
        if kind in CONTAINERS:
            _read_track(data, body, stop, track)
        elif kind == b"hdlr" and body + 12 <= stop:
            track.handler = data[body + 8 : body + 12].decode("latin-1")
        elif kind == b"mdhd":
            version = data[body] if body < stop else 0
            track.timescale = _u32(data, body + (20 if version == 1 else 12), stop)
        elif kind == b"stsz":
            track.samples = _u32(data, body + 8, stop)
        elif kind == b"stts":
            count = _u32(data, body + 4, stop)
            if body + 8 + 8 * count > stop:
                raise ValueError("stts entries past the box")
            for i in range(count):
                n, delta = struct.unpack_from(">II", data, body + 8 + 8 * i)
                track.stts_ticks += n * delta
        elif kind == b"elst":
            track.elst_entries = _u32(data, body + 4, stop)


def read_tracks(path):
    """The tracks of the file's movie box, in file order."""
    with open(path, "rb") as f:
        data = f.read()
    tracks = []
    for kind, body, stop in boxes(data, 0, len(data)):
        if kind != b"moov":
            continue
        for inner, tbody, tstop in boxes(data, body, stop):
            if inner == b"trak":
                track = Track()
                _read_track(data, tbody, tstop, track)
                tracks.append(track)
    return tracks
