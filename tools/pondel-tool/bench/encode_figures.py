#!/usr/bin/env python3
"""Quality for time of `pondel-tool encode`'s AV1 encoders: the test's
animation (48 frames), or with --draw the demo character's walk-out clip, at
each size, encoded with each encoder, speed and
quality; the clip decoded by `pondel-tool frames` and compared with the
source in premultiplied RGBA (ffmpeg's psnr filter). Prints one line per
run: encoder, speed, quality, size, encode ms per frame (median of the
runs), kB per second of clip, PSNR dB.

  encode_figures.py --tool pondel-tool [--draw demo-character-draw]
                    [--sizes 200,400] [--runs 3]
                    [--configs libaom-av1:6:45,libsvtav1:8:45,...]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import encode_frames as ef  # noqa: E402

FRAMES = 48
FPS = 24


def psnr(source_dir, raw_dir, size):
    with open(os.path.join(raw_dir, "all.bgra"), "wb") as out:
        for k in range(FRAMES):
            with open(os.path.join(raw_dir, "%06d.bgra" % k), "rb") as f:
                out.write(f.read())
    done = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostats", "-i", os.path.join(source_dir, "frame_%04d.png"),
         "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "%dx%d" % (size, size), "-i",
         os.path.join(raw_dir, "all.bgra"), "-filter_complex",
         "[0]format=rgba,premultiply=inplace=1,format=bgra[a];[a][1]psnr", "-f", "null", "-"],
        capture_output=True, text=True, check=True)
    return float(re.search(r"average:([0-9.]+|inf)", done.stderr).group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--draw")
    parser.add_argument("--sizes", default="200,400")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--configs", default="libaom-av1:4:45,libaom-av1:6:45,libaom-av1:8:45,"
                        "libsvtav1:6:45,libsvtav1:8:45,libsvtav1:10:45,libsvtav1:12:45")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="pondel-encode-bench-") as work:
        for size in [int(s) for s in args.sizes.split(",")]:
            source = os.path.join(work, "src%d" % size)
            os.mkdir(source)
            if args.draw:
                subprocess.run([args.draw, "pngs", "walk-out", str(size), source], check=True)
                for k in range(FRAMES):
                    os.rename(os.path.join(source, "walk-out-%03d.png" % k),
                              os.path.join(source, "frame_%04d.png" % (k + 1)))
            else:
                ef.write_animation(source, size, size, FRAMES)
            for config in args.configs.split(","):
                encoder, speed, quality = config.split(":")
                clip = os.path.join(work, "clip.mp4")
                times = []
                for _ in range(args.runs):
                    done = subprocess.run(
                        [args.tool, "encode", source, "--out", clip, "--size", str(size),
                         "--fps", str(FPS), "--encoder", encoder, "--speed", speed,
                         "--quality", quality], capture_output=True, text=True, check=True)
                    times.append(json.loads(done.stdout)["encode_ms"])
                raw = os.path.join(work, "raw")
                subprocess.run([args.tool, "frames", clip, "--size", "%dx%d" % (size, size),
                                "--raw", raw], capture_output=True, check=True)
                kb_per_s = os.path.getsize(clip) / 1000 / (FRAMES / FPS)
                print("%-10s speed %2s quality %s  %3d px  %6.1f ms/frame  %6.1f kB/s  %5.2f dB"
                      % (encoder, speed, quality, size, statistics.median(times) / FRAMES,
                         kb_per_s, psnr(source, raw, size)), flush=True)


if __name__ == "__main__":
    main()
