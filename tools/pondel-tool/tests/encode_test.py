#!/usr/bin/env python3
"""`pondel-tool encode` by round trip: frames and a sound in, a clip out,
read back through the player's own decoder (`pondel-tool frames` and
`pondel-tool sound`) and compared with what went in.

  encode_test.py --tool pondel-tool CASE

CASE: roundtrip (a folder of PNGs with a mono sound), videos (WebM with VP9
alpha, MOV with ProRes 4444 and with QuickTime Animation, made by the ffmpeg
program, with a stereo sound), fit (frames of another shape than the
square), refusals.
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import encode_frames as ef  # noqa: E402

LIMIT_S = 120
TOOL = None
SIZE = 64
FRAMES = 48


def tool(*args):
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=LIMIT_S)
    return done.returncode, done.stdout, done.stderr


def encode(*args):
    code, out, err = tool("encode", *args)
    assert code == 0, (args, code, out, err)
    assert err == "", err
    return json.loads(out)


def decode(clip, size, folder):
    """The clip's info and its frames' premultiplied BGRA, as the player makes them."""
    code, out, err = tool("frames", clip, "--size", "%dx%d" % (size, size), "--raw", folder)
    assert code == 0, (code, out, err)
    lines = [json.loads(line) for line in out.splitlines()]
    info, shown = lines[0], lines[1:]
    frames = []
    for line in shown:
        with open(os.path.join(folder, "%06d.bgra" % line["index"]), "rb") as f:
            frames.append(f.read())
    return info, [line["time_ms"] for line in shown], frames


def compare(sources, decoded, size):
    """PSNR of premultiplied colour (dB), mean and largest alpha error where
    the source is partly transparent, and the pixels not exactly 0 in the
    fully transparent area (source alpha 0 with no other alpha beside it)."""
    squared, values, edge_errors, stray = 0.0, 0, [], 0
    for src, out in zip(sources, decoded):
        for y in range(size):
            for x in range(size):
                i = (y * size + x) * 4
                a = src[i + 3]
                for c, o in ((0, 2), (1, 1), (2, 0)):
                    squared += (src[i + c] * a / 255 - out[i + o]) ** 2
                values += 3
                if 0 < a < 255:
                    edge_errors.append(abs(a - out[i + 3]))
                elif a == 0 and out[i:i + 4] != b"\0\0\0\0":
                    beside = [src[((yy * size) + xx) * 4 + 3]
                              for yy in range(max(0, y - 1), min(size, y + 2))
                              for xx in range(max(0, x - 1), min(size, x + 2))]
                    if max(beside) == 0:
                        stray += 1
    psnr = 10 * math.log10(255 * 255 / max(squared / values, 1e-9))
    return psnr, sum(edge_errors) / len(edge_errors), max(edge_errors), stray


def check_pictures(sources, decoded, min_psnr):
    psnr, mean_alpha, max_alpha, stray = compare(sources, decoded, SIZE)
    print("PSNR %.1f dB, alpha error at the edges mean %.2f max %d, stray %d"
          % (psnr, mean_alpha, max_alpha, stray))
    assert psnr >= min_psnr, psnr
    assert mean_alpha <= 3, mean_alpha
    assert max_alpha <= 40, max_alpha
    assert stray == 0, stray


def sound_lag(clip, folder, rate, channels, frames):
    """Where the clip's sound, decoded as the player decodes it, finds the
    chirp: its shift in samples (0: its first sample comes with the first
    picture)."""
    wav = os.path.join(folder, "sound.wav")
    code, out, err = tool("sound", clip, "--out", wav)
    assert code == 0, (code, out, err)
    got_rate, got_channels, samples = ef.read_float_wav(wav)
    assert (got_rate, got_channels) == (rate, channels), (got_rate, got_channels)
    assert len(samples) // channels == frames, (len(samples) // channels, frames)
    left = samples[::channels]
    start, length = rate // 10, rate // 10
    expected = [ef.chirp((start + i) / rate) for i in range(length)]

    def score(lag):
        return sum(e * left[start + i + lag] for i, e in enumerate(expected))

    best = max(range(-300, 301, 3), key=score)
    best = max(range(best - 3, best + 4), key=score)
    return best


def case_roundtrip(work):
    frames_dir = os.path.join(work, "frames")
    os.mkdir(frames_dir)
    sources = ef.write_animation(frames_dir, SIZE, SIZE, FRAMES)
    ef.write_wav(os.path.join(work, "tone.wav"), 2.5)
    clip = os.path.join(work, "out", "clip.mp4")
    still = os.path.join(work, "out", "still.png")
    os.mkdir(os.path.dirname(clip))
    # 30 frames a second: the clip lasts 1.6 s and the 2.5 s tone ends with it.
    report = encode(frames_dir, "--out", clip, "--size", str(SIZE), "--fps", "30",
                    "--sound", os.path.join(work, "tone.wav"), "--still", still)
    assert report["frames"] == FRAMES and report["duration_ms"] == 1600, report
    assert sorted(os.listdir(os.path.dirname(clip))) == ["clip.mp4", "still.png"]

    info, times, decoded = decode(clip, SIZE, os.path.join(work, "decoded"))
    assert (info["frame_count"], info["duration_ms"], info["width"], info["height"],
            info["has_sound"]) == (FRAMES, 1600, SIZE, SIZE, True), info
    assert times == [round(k * 1000 / 30) for k in range(FRAMES)], times
    check_pictures(sources, decoded, 35)

    # The still is the first frame itself, not a decoded one: as the player
    # reads it, premultiplied, it is the source's first frame to rounding.
    raw_still = os.path.join(work, "still.bgra")
    code, out, err = tool("still", still, "--size", "%dx%d" % (SIZE, SIZE), "--raw", raw_still)
    assert code == 0, (code, out, err)
    with open(raw_still, "rb") as f:
        shown = f.read()
    src = sources[0]
    for i in range(0, len(src), 4):
        assert shown[i + 3] == src[i + 3], i
        for c, o in ((0, 2), (1, 1), (2, 0)):
            assert abs(shown[i + o] - src[i + c] * src[i + 3] / 255) <= 1, (i, c)

    lag = sound_lag(clip, work, 48000, 1, 48000 * 1600 // 1000)
    assert abs(lag) <= 2, lag


# Videos with alpha as makers' tools export them, each made here by the
# ffmpeg program from the animation: (file, codec arguments, duration ms).
VIDEOS = [
    # WebM keeps milliseconds: the last frame lasts 41.
    ("vp9.webm", ["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-lossless", "1"], 1999),
    ("prores.mov", ["-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"], 2000),
    ("animation.mov", ["-c:v", "qtrle", "-pix_fmt", "argb"], 2000),
]


def case_videos(work):
    frames_dir = os.path.join(work, "frames")
    os.mkdir(frames_dir)
    sources = ef.write_animation(frames_dir, SIZE, SIZE, FRAMES)
    ef.write_wav(os.path.join(work, "tone.wav"), 2, rate=44100, channels=2)
    for name, codec, duration_ms in VIDEOS:
        print(name)
        video = os.path.join(work, name)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                        "-framerate", "24", "-i", os.path.join(frames_dir, "frame_%04d.png"),
                        *codec, video], check=True, timeout=LIMIT_S)
        clip = os.path.join(work, "clip.mp4")
        encode(video, "--out", clip, "--size", str(SIZE), "--sound", os.path.join(work, "tone.wav"))
        info, times, decoded = decode(clip, SIZE, os.path.join(work, "decoded"))
        assert (info["frame_count"], info["duration_ms"], info["has_sound"]) == (
            FRAMES, duration_ms, True), info
        assert times == [round(k * 1000 / 24) for k in range(FRAMES)], times
        check_pictures(sources, decoded, 33)
        # The stereo sound, cut where the clip ends.
        lag = sound_lag(clip, work, 44100, 2, round(duration_ms * 44.1))
        assert abs(lag) <= 2, lag


def case_fit(work):
    """A wide source fills the square's width and is centred in its height."""
    frames_dir = os.path.join(work, "frames")
    os.mkdir(frames_dir)
    ef.write_animation(frames_dir, 96, 48, 4)
    clip = os.path.join(work, "clip.mp4")
    encode(frames_dir, "--out", clip, "--size", "32")
    _, _, decoded = decode(clip, 32, os.path.join(work, "decoded"))
    for frame in decoded:
        rows = [frame[y * 32 * 4:(y + 1) * 32 * 4] for y in range(32)]
        alpha = [max(row[3::4]) for row in rows]
        # 96 x 48 becomes 32 x 16 at rows 8 to 23.
        assert max(alpha[:7] + alpha[25:]) == 0, alpha
        assert max(alpha[8:24]) == 255, alpha


def case_refusals(work):
    good = os.path.join(work, "good")
    os.mkdir(good)
    ef.write_animation(good, 16, 16, 3)

    def folder(name, files):
        path = os.path.join(work, name)
        os.mkdir(path)
        for file, (w, h, channels) in files.items():
            ef.write_png(os.path.join(path, file), w, h, bytes(w * h * channels), channels)
        return path

    rgb = folder("rgb", {"a1.png": (16, 16, 3), "a2.png": (16, 16, 3)})
    sizes = folder("sizes", {"f1.png": (16, 16, 4), "f2.png": (18, 16, 4)})
    gap = folder("gap", {"f1.png": (16, 16, 4), "f2.png": (16, 16, 4), "f4.png": (16, 16, 4)})
    twice = folder("twice", {"f1.png": (16, 16, 4), "f01.png": (16, 16, 4)})
    unnumbered = folder("unnumbered", {"f1.png": (16, 16, 4), "cover.png": (16, 16, 4)})
    empty = folder("empty", {})
    broken = os.path.join(work, "broken")
    os.mkdir(broken)
    ef.write_animation(broken, 16, 16, 2, name="f%d.png")
    with open(os.path.join(broken, "f2.png"), "r+b") as f:
        f.truncate(45)  # the header whole, the pixels cut: found while encoding
    opaque_webm = os.path.join(work, "opaque.webm")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                    "-i", "testsrc=size=32x32:rate=24:duration=0.25", "-c:v", "libvpx-vp9",
                    "-pix_fmt", "yuv420p", opaque_webm], check=True, timeout=LIMIT_S)
    not_sound = os.path.join(work, "notes.txt")
    with open(not_sound, "w") as f:
        f.write("not a sound\n")

    cases = [
        # (source, extra arguments, what the one line must say)
        (rgb, [], "a1.png has no alpha channel: export the frames as RGBA PNGs"),
        (opaque_webm, [], "opaque.webm has no alpha channel (its pictures are yuv420p)"),
        (sizes, [], "frames of different sizes: f2.png is 18x16, f1.png is 16x16"),
        (gap, [], "a gap in the numbering: f2.png is followed by f4.png"),
        (twice, [], "two frames are numbered 1"),
        (unnumbered, [], "cover.png has no frame number"),
        (empty, [], "no PNG frames in"),
        (broken, [], "f2.png"),
        (good, ["--size", "14"], "--size wants an even number of pixels from 16 to 4096, not 14"),
        (good, ["--size", "4098"], "not 4098"),
        (good, ["--size", "33"], "not 33"),
        (good, ["--fps", "0"], "--fps wants 1 to 240, not 0"),
        (good, ["--fps", "nan"], "--fps wants 1 to 240, not nan"),
        (opaque_webm, ["--fps", "24"], "--fps is for a folder of frames"),
        (good, ["--quality", "101"], "--quality wants 0 to 100"),
        (good, ["--sound", not_sound], "cannot read the sound " + not_sound + ": "),
        (good, ["--sound", os.path.join(work, "missing.wav")], "cannot read the sound"),
    ]
    out_dir = os.path.join(work, "out")
    os.mkdir(out_dir)
    clip = os.path.join(out_dir, "clip.mp4")
    failures = []
    for source, extra, expected in cases:
        # What was there before stays as it was.
        with open(clip, "wb") as f:
            f.write(b"old")
        args = ["encode", source, "--out", clip, "--still", os.path.join(out_dir, "still.png")]
        if "--size" not in extra:
            args += ["--size", "16"]
        code, out, err = tool(*args, *extra)
        with open(clip, "rb") as f:
            kept = f.read()
        left = sorted(os.listdir(out_dir))
        if (code != 1 or out != "" or len(err.splitlines()) != 1 or expected not in err
                or not err.startswith("encode: ") or kept != b"old" or left != ["clip.mp4"]):
            failures.append("%s %s: exit %d, said %r, left %s (%r)"
                            % (os.path.basename(source), extra, code, err, left, kept[:8]))
    assert not failures, "\n".join(failures)
    # A command line without what it needs is a usage error (exit 2, the help after it).
    code, _, err = tool("encode", good, "--size", "16")
    assert code == 2 and err.startswith("encode: expected SOURCE --out CLIP.mp4 --size N\n"), (code, err)
    # The good folder itself encodes, so the refusals above come from their faults.
    encode(good, "--out", clip, "--size", "16")


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("case", choices=["roundtrip", "videos", "fit", "refusals"])
    args = parser.parse_args()
    TOOL = args.tool
    with tempfile.TemporaryDirectory(prefix="pondel-encode-") as work:
        globals()["case_" + args.case](work)
    print("ok")


if __name__ == "__main__":
    main()
