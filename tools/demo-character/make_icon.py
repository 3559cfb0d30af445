#!/usr/bin/env python3
"""Packs Tovi's resting pose into pet.ico, the character's icon.

  make_icon.py --draw DEMO-CHARACTER-DRAW --out pet.ico

The drawer paints the still at each size; the small sizes go in as 32-bit
DIBs with an AND mask (what every icon loader reads), 256 as PNG.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

DIB_SIZES = (16, 24, 32, 48, 64)
PNG_SIZE = 256


def png_rgba(data):
    """Straight RGBA rows of an 8-bit RGBA, non-interlaced PNG (as cairo writes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("make_icon: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit("make_icon: expected 8-bit RGBA without interlace")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def dib_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):  # bottom-up
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def draw(tool, size, folder):
    path = os.path.join(folder, f"pose-{size}.png")
    subprocess.run([tool, "still", "idle", str(size), path], check=True)
    with open(path, "rb") as f:
        return f.read()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--draw", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    images = []
    with tempfile.TemporaryDirectory() as folder:
        for size in DIB_SIZES:
            width, height, rows = png_rgba(draw(args.draw, size, folder))
            assert (width, height) == (size, size)
            images.append((size, dib_entry(size, rows)))
        images.append((PNG_SIZE, draw(args.draw, PNG_SIZE, folder)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        out += blob
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
