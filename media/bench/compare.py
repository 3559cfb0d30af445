#!/usr/bin/env python3
"""Side-by-side CPU per frame: our decode+compose, our decode alone, the
ffmpeg command line doing the same work (libdav1d, halves, alphamerge,
premultiply, bilinear scale, BGRA to the null muxer) and the dav1d command
line's pure decode, all at the same decoder thread count.

  compare.py BENCH_BINARY [THREADS] [LOOPS]
"""
import json
import os
import resource
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "tests", "data")


def child_cpu(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000.0


def main():
    bench = sys.argv[1]
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    loops = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    tmp = tempfile.mkdtemp(prefix="pondel-bench-")
    rows = []
    for name, out in (("clip-512x1024.mp4", (400, 400)), ("clip-200x400-sound.mp4", (200, 200))):
        long_mp4 = os.path.join(tmp, "long-" + name)
        long_ivf = long_mp4.replace(".mp4", ".ivf")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", str(loops - 1),
                        "-i", os.path.join(data, name), "-an", "-c", "copy", long_mp4], check=True)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", long_mp4, "-c", "copy",
                        long_ivf], check=True)
        w, h = out
        ours = json.loads(subprocess.run([bench, long_mp4, f"{w}x{h}", str(threads)], check=True,
                                         stdout=subprocess.PIPE).stdout)
        frames = ours["frames"]
        pure = json.loads(subprocess.run([bench, long_mp4, f"{w}x{h}", str(threads), "--decode-only"],
                                         check=True, stdout=subprocess.PIPE).stdout)
        graph = (f"[0:v]split[t][b];[t]crop=iw:ih/2:0:0[c];[b]crop=iw:ih/2:0:ih/2[a];"
                 f"[c][a]alphamerge,premultiply=inplace=1,scale={w}:{h}:flags=bilinear,format=bgra")
        ff = child_cpu(["ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", str(threads), "-c:v",
                        "libdav1d", "-i", long_mp4, "-filter_complex", graph, "-f", "null", "-"])
        dv = child_cpu(["dav1d", "-q", "-i", long_ivf, "--muxer", "null", "--threads", str(threads)])
        rows.append({
            "clip": name, "out": f"{w}x{h}", "threads": threads, "frames": frames,
            "ours_ms_per_frame": round(ours["cpu_ms_per_frame"], 3),
            "ours_decode_only_ms_per_frame": round(pure["cpu_ms_per_frame"], 3),
            "ffmpeg_ms_per_frame": round(ff / frames, 3),
            "dav1d_cli_ms_per_frame": round(dv / frames, 3),
            "ours_vs_ffmpeg": round(ours["cpu_ms_per_frame"] / (ff / frames), 3),
            "ours_vs_dav1d_cli": round(ours["cpu_ms_per_frame"] / (dv / frames), 3),
        })
    for r in rows:
        print(json.dumps(r))


if __name__ == "__main__":
    main()
