#!/usr/bin/env python3
"""Writes the small seed inputs of the media fuzz targets (media/fuzz/*_seeds):
minimal MP4 movies built box by box, and PNGs of every colour type with two
leading bytes that pick the target size."""
import os
import struct
import subprocess
import sys
import tempfile

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "media")


def box(t, body):
    return struct.pack(">I", len(body) + 8) + t + body


def full(t, version, body):
    return box(t, bytes([version, 0, 0, 0]) + body)


def table(t, rows, fmt, version=0):
    return full(t, version, struct.pack(">I", len(rows)) + b"".join(struct.pack(fmt, *r) for r in rows))


def track(handler, entry, edits=None, ctts=None):
    stbl = (full(b"stsd", 0, struct.pack(">I", 1) + entry)
            + full(b"stsz", 0, struct.pack(">III", 0, 3, 10) + struct.pack(">II", 20, 30))
            + table(b"stco", [(100,), (200,)], ">I")
            + table(b"stsc", [(1, 2, 1), (2, 1, 1)], ">III")
            + table(b"stts", [(3, 40)], ">II")
            + (table(b"ctts", ctts, ">II", 1) if ctts else b""))
    mdia = (full(b"mdhd", 0, bytes(8) + struct.pack(">III", 1000, 400, 0))
            + full(b"hdlr", 0, bytes(4) + handler + bytes(13))
            + box(b"minf", box(b"stbl", stbl)))
    edts = box(b"edts", table(b"elst", edits, ">IiI")) if edits else b""
    return box(b"trak", edts + box(b"mdia", mdia))


def movie(*tracks):
    moov = box(b"moov", full(b"mvhd", 0, bytes(8) + struct.pack(">II", 600, 0)) + b"".join(tracks))
    return box(b"ftyp", b"isom" + bytes(4)) + moov + box(b"mdat", bytes(300))


av01 = box(b"av01", bytes(24) + struct.pack(">HH", 200, 400) + bytes(50))
dsi = bytes([5, 2, 0x11, 0x90])
dcd = bytes([4, 13 + len(dsi), 0x40]) + bytes(12) + dsi
esds = full(b"esds", 0, bytes([3, 3 + len(dcd), 0, 1, 0]) + dcd)
mp4a = box(b"mp4a", bytes(8) + struct.pack(">H", 0) + bytes(14) + struct.pack(">I", 48000 << 16) + esds)
mp4a_wave = box(b"mp4a", bytes(8) + struct.pack(">H", 1) + bytes(14) + struct.pack(">I", 44100 << 16)
                + bytes(16) + box(b"wave", esds))

seeds = {
    "video-and-sound": movie(track(b"vide", av01, [(300, -1, 0x10000), (1200, 0, 0x10000)], [(1, 80), (2, 0)]),
                             track(b"soun", mp4a)),
    "sound-in-wave": movie(track(b"soun", mp4a_wave)),
    "other-codec": movie(track(b"vide", box(b"hvc1", bytes(80)))),
}
d = os.path.join(root, "fuzz", "fuzz_parse_mp4_seeds")
os.makedirs(d, exist_ok=True)
for name, data in seeds.items():
    open(os.path.join(d, name), "wb").write(data)

# PNGs through ffmpeg, each behind two size bytes.
d = os.path.join(root, "fuzz", "fuzz_decode_still_seeds")
os.makedirs(d, exist_ok=True)
with tempfile.TemporaryDirectory() as tmp:
    for name, fmt, size in (("rgba", "rgba", b"\x03\x05"), ("grey", "gray", b"\x07\x01"),
                            ("grey-alpha", "ya8", b"\x01\x01"), ("rgb16", "rgb48be", b"\x10\x10"),
                            ("palette", "pal8", b"\x02\x09")):
        png = os.path.join(tmp, name + ".png")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=6x5,format=rgba", "-frames:v", "1", "-pix_fmt", fmt,
                        "-fflags", "+bitexact", "-flags:v", "+bitexact", png], check=True)
        open(os.path.join(d, name), "wb").write(size + open(png, "rb").read())
