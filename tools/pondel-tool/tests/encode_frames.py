"""Pictures and sounds for testing `pondel-tool encode`: PNG files written
without any imaging library, a generated animation (a soft-edged
disc moving over its shadow of partial alpha) and a chirp as its sound."""

import math
import struct
import wave
import zlib


def write_png(path, width, height, pixels, channels=4):
    """An 8-bit PNG of RGBA (channels 4) or RGB (channels 3) rows."""
    row = width * channels
    raw = b"".join(b"\0" + bytes(pixels[y * row:(y + 1) * row]) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    colour_type = 6 if channels == 4 else 2
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def disc_frame(width, height, k, count):
    """Frame k of count, straight RGBA: an orange disc with soft edges moving
    left to right over a grey shadow of alpha up to 0.45."""
    out = bytearray(width * height * 4)
    side = min(width, height)
    cx = width * 0.3 + width * 0.4 * k / max(count - 1, 1)
    cy = height * 0.42
    r = side * 0.22
    for y in range(height):
        py = y + 0.5
        for x in range(width):
            px = x + 0.5
            disc = min(1.0, max(0.0, (r - math.hypot(px - cx, py - cy)) / (side * 0.03) + 0.5))
            d = math.hypot((px - cx) / 1.3, (py - height * 0.8) * 3)
            shadow = 0.45 * min(1.0, max(0.0, (r * 0.8 - d) / (side * 0.06) + 0.5))
            alpha = disc + shadow * (1 - disc)
            colour = (230 - 60 * (py - cy + r) / (2 * r), 120 + 40 * (px - cx) / r, 50)
            straight = [c * disc / alpha if alpha > 0 else 0 for c in colour]
            i = (y * width + x) * 4
            out[i:i + 4] = bytes([max(0, min(255, round(c))) for c in straight] + [round(alpha * 255)])
    return bytes(out)


def write_animation(folder, width, height, count, name="frame_%04d.png", first=1):
    """The animation as numbered PNGs; returns the frames' RGBA bytes."""
    frames = []
    for k in range(count):
        frames.append(disc_frame(width, height, k, count))
        write_png("%s/%s" % (folder, name % (first + k)), width, height, frames[-1])
    return frames


def chirp(t):
    """A tone sweeping from 200 Hz up by 2 kHz a second: no two stretches
    alike, so a shift of the sound shows in a correlation."""
    return 0.5 * math.sin(2 * math.pi * (200 * t + 1000 * t * t))


def write_wav(path, seconds, rate=48000, channels=1):
    """The chirp as 16-bit PCM (the same in every channel)."""
    samples = [round(32767 * chirp(i / rate)) for i in range(round(seconds * rate))]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", s) * channels for s in samples))


def read_float_wav(path):
    """(rate, channels, samples) of a 32-bit float WAV (pondel-tool sound --out)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, rate, channels = 12, 0, 0
    while pos < len(data):
        kind, length = struct.unpack("<4sI", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"fmt ":
            _, channels, rate = struct.unpack("<HHI", body[:8])
        elif kind == b"data":
            return rate, channels, struct.unpack("<%df" % (length // 4), body)
        pos += 8 + length
    raise AssertionError("no data chunk in " + path)
