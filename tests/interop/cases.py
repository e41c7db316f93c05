"""The interop cases: fixture streams in each file flavour that takes them, and the metadata options."""

from dataclasses import dataclass, field

FLAVOURS = ("3gpp", "mp4", "psp", "ipod", "xavcs", "360")

# Short codec name -> fixture stream. PCM comes in both byte orders.
STREAMS = {
    "h264": "h264_high_bframes.264",
    "h264_pyramid": "h264_pyramid.264",  # x264's defaults: B-pyramid, two frames of reordering
    "hevc": "hevc_main_bframes.265",
    "mpeg4": "mpeg4_visual.m4v",
    "aac": "aac_lc_48k.aac",
    "ac3": "ac3_48k_stereo.ac3",
    "amr": "amr_nb.amr",
    "mp2": "mp2_48k.mp2",
    "mp3": "mp3_44k.mp3",
    "pcm_s16le": "pcm_s16le_48k.wav",
    "pcm_s16be": "pcm_s16be_48k.aiff",
}

# The codec strings mp4box.js may give each codec's sample entry.
CODEC_STRINGS = {
    "h264": ("avc1.",),
    "h264_pyramid": ("avc1.",),
    "hevc": ("hvc1.", "hev1."),
    "mpeg4": ("mp4v",),
    "aac": ("mp4a.40.2",),
    "ac3": ("ac-3",),
    "amr": ("samr",),
    "mp2": ("mp4a.6b", "mp4a.69"),
    "mp3": ("mp4a.6b", "mp4a.69"),
    "pcm_s16le": ("sowt", "lpcm", "ipcm"),
    "pcm_s16be": ("twos", "lpcm", "ipcm"),
}

# The ffmpeg muxer of each flavour, for the reference file.
REFERENCE_FORMATS = {"3gpp": "3gp", "mp4": "mp4", "psp": "psp", "ipod": "ipod", "xavcs": "mp4", "360": "mp4"}


@dataclass
class Case:
    name: str
    flavour: str
    codecs: tuple  # short codec names, video first
    options: list = field(default_factory=list)  # extra qvm4mux options
    reference_options: list = field(default_factory=list)  # the same metadata for ffmpeg, where it has it
    # Metadata each client must read from our file as it reads it from the reference: "title", "rotation",
    # "language" (the tracks' codes in track order).
    metadata: tuple = ()
    # A control: our file is damaged after writing (see interop.damage), and every client must say so.
    damaged: bool = False
    # A recording that keeps its header current, killed at a random moment after its first refresh (see
    # interop.make_cut): our file is what the kill left, and every client must play what its header says.
    cut: bool = False
    # The streams reach qvm4mux inside a container of this extension, made by ffmpeg's stream copy.
    container: str = ""


VIDEO_CODECS = ("h264", "h264_pyramid", "hevc", "mpeg4")


def accepts(flavour, codec):
    return flavour != "xavcs" or codec in ("h264", "h264_pyramid", "aac")


def all_cases():
    cases = []
    for flavour in FLAVOURS:
        for codec in STREAMS:
            if accepts(flavour, codec):
                cases.append(Case(f"{flavour}-{codec}", flavour, (codec,)))
        for video in ("h264", "h264_pyramid"):
            cases.append(Case(f"{flavour}-{video}+aac", flavour, (video, "aac")))
    for flavour, video, audio in (
        ("mp4", "hevc", "ac3"),
        ("mp4", "mpeg4", "mp3"),
        ("mp4", "h264", "mp3"),
        ("mp4", "h264", "mp2"),
        ("3gpp", "mpeg4", "amr"),
        ("3gpp", "h264", "amr"),
        ("ipod", "h264", "pcm_s16le"),
    ):
        cases.append(Case(f"{flavour}-{video}+{audio}", flavour, (video, audio)))
    tags = ["title=Interop", "artist=Quorvelan", "album=Fixtures", "year=2026", "comment=tagged", "track=3"]
    cases.append(
        Case(
            "mp4-h264+aac-tags",
            "mp4",
            ("h264", "aac"),
            [a for t in tags for a in ("--tag", t)],
            [a for t in tags for a in ("-metadata", t.replace("year=", "date="))],
            ("title",),
        )
    )
    for degrees in (90, 270):
        cases.append(
            Case(
                f"mp4-h264+aac-rotation{degrees}",
                "mp4",
                ("h264", "aac"),
                ["--rotation", str(degrees)],
                # --rotation counts clockwise, as players turn the picture; this ffmpeg reads its
                # rotate tag counter-clockwise, so the same display needs the opposite angle.
                ["-metadata:s:v:0", f"rotate={(360 - degrees) % 360}"],
                ("rotation",),
            )
        )
    cases.append(
        Case(
            "mp4-h264+aac-language",
            "mp4",
            ("h264", "aac"),
            ["--language", "video=fra,audio=jpn"],
            ["-metadata:s:v:0", "language=fra", "-metadata:s:a:0", "language=jpn"],
            ("language",),
        )
    )
    cases.append(
        Case(
            "psp-h264+aac-description",
            "psp",
            ("h264", "aac"),
            ["--description", "Interop", "--date", "2026/12/24 12:00:00", "--tag", "title=Interop"],
            ["-metadata", "title=Interop"],
            ("title",),
        )
    )
    cases.append(
        Case(
            "360-h264+aac-spherical",
            "360",
            ("h264", "aac"),
            ["--spherical", "projection=equirect,stereo=top-bottom,yaw=10,pitch=-5,roll=0"],
        )
    )
    cases.append(Case("mp4-h264+aac-damaged", "mp4", ("h264", "aac"), ["--reserve-header"], damaged=True))
    for flavour, video, audio in (("mp4", "h264", "aac"), ("3gpp", "h264", "aac"), ("psp", "h264", "aac"),
                                  ("mp4", "hevc", "ac3")):
        cases.append(Case(f"{flavour}-{video}+{audio}-robust-cut", flavour, (video, audio),
                          ["--robust=1", "--realtime"], cut=True))
    for flavour, video, audio, container in (
        ("mp4", "h264", "aac", "mkv"),
        ("mp4", "hevc", "ac3", "ts"),
        ("3gpp", "mpeg4", "amr", "3gp"),
    ):
        cases.append(Case(f"{flavour}-{video}+{audio}-from-{container}", flavour, (video, audio), container=container))
    return cases


def find(name):
    for case in all_cases():
        if case.name == name:
            return case
    raise KeyError(name)
