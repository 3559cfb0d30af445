#!/usr/bin/env python3
"""Draws an animated character-like shape in the stacked layout: RGB24 frames
twice as tall as the character, colour on top and the alpha mask (grey) below.

  draw.py WIDTH HEIGHT FRAMES > frames.rgb      (HEIGHT is the character's)

The colour is bled a few pixels past the silhouette so that chroma
subsampling does not darken the soft edge.
"""
import math
import sys

BLEED = 4.0
EDGE = 2.5  # width of the soft edge, pixels


def distance(x, y, parts):
    """Signed distance to the union of circles (negative inside)."""
    return min(math.hypot(x - cx, y - cy) - r for cx, cy, r in parts)


def frame(w, h, t):
    s = min(w, h)
    sway = math.sin(t * 2 * math.pi) * 0.12 * w
    bob = math.sin(t * 4 * math.pi) * 0.04 * h
    body = (w / 2 + sway * 0.6, h * 0.62 + bob, s * 0.28)
    head = (w / 2 + sway, h * 0.30 + bob, s * 0.18)
    ears = [(head[0] - s * 0.13, head[1] - s * 0.15, s * 0.06),
            (head[0] + s * 0.13, head[1] - s * 0.15, s * 0.06)]
    parts = [body, head] + ears
    colour = bytearray(w * h * 3)
    mask = bytearray(w * h * 3)
    for y in range(h):
        for x in range(w):
            d = distance(x + 0.5, y + 0.5, parts)
            i = (y * w + x) * 3
            if d < EDGE:
                a = 255 if d <= 0 else int(255 * (1 - d / EDGE) + 0.5)
                mask[i:i + 3] = bytes((a, a, a))
            if d < BLEED + EDGE:
                # Warm body, lighter head, darker ears; a gradient so chroma varies.
                shade = int(60 * y / h)
                if math.hypot(x - head[0], y - head[1]) < head[2] + BLEED:
                    colour[i:i + 3] = bytes((250 - shade, 190 - shade, 120))
                else:
                    colour[i:i + 3] = bytes((220 - shade, 120 - shade // 2, 60 + shade))
    return bytes(colour) + bytes(mask)


def main():
    w, h, n = (int(a) for a in sys.argv[1:4])
    out = sys.stdout.buffer
    for k in range(n):
        out.write(frame(w, h, k / n))


if __name__ == "__main__":
    main()
