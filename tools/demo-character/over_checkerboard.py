#!/usr/bin/env python3
"""Puts a straight-RGBA PNG (as `pondel-tool play --out` writes them) over a
light checkerboard, so that its transparency reads on any page, and writes
an opaque RGB PNG.

  over_checkerboard.py IN.png OUT.png [--cell PIXELS]

Only what the tool writes is read: 8-bit RGBA, not interlaced.
"""

import argparse
import struct
import sys
import zlib

LIGHT = (250, 250, 250)
DARK = (226, 226, 230)


def chunks(data):
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: not a PNG" % path)
    idat = b""
    width = height = 0
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                sys.exit("%s: not 8-bit RGBA without interlacing" % path)
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * 4
    rows = []
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            up_left = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, up_left)) & 0xFF
        rows.append(line)
        prev = line
    return width, height, rows


def write_rgb(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--cell", type=int, default=10)
    a = p.parse_args()
    width, height, rows = read_rgba(a.input)
    out = []
    for y, row in enumerate(rows):
        line = bytearray(width * 3)
        for x in range(width):
            r, g, b, alpha = row[x * 4:x * 4 + 4]
            back = LIGHT if ((x // a.cell) + (y // a.cell)) % 2 == 0 else DARK
            for c, v in enumerate((r, g, b)):
                line[x * 3 + c] = (v * alpha + back[c] * (255 - alpha) + 127) // 255
        out.append(line)
    write_rgb(a.output, width, height, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
