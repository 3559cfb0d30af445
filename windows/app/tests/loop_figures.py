#!/usr/bin/env python3
"""The loop's shape under Wine, measured: wake-ups and UpdateLayeredWindow
calls per 10 s (from the app's own counter in the debug log, APP_DEBUG=1)
while the character plays, while the session is locked (paused) and while a
still stands (a copy of the character whose clip files are broken), and the
process's CPU time over a stretch of playback beside `pondel-tool play` of
the same character for as long. Figures under Wine are indicative only.

  loop_figures.py --exe Tovi.exe --tool pondel-tool.exe --poke app_poke.exe
                  --character DIR [--seconds 30] [--runs 3]
"""

import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "scripts", "desktop"))

import session as desktop  # noqa: E402

BUNDLE = "app.pondel.tovi"
WM_WTSSESSION_CHANGE = 0x2B1
WTS_SESSION_LOCK = 7
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a Unix process (the Wine process of the program)."""
    with open("/proc/%d/stat" % pid, encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def loop_lines(s):
    path = os.path.join(s.local_appdata(), BUNDLE, "debug.log")
    with open(path, encoding="utf-8", errors="replace") as f:
        return [tuple(map(int, m.groups())) for m in
                re.finditer(r"\[app\] loop: (\d+) wake-ups, (\d+) draws in", f.read())]


def keep(s, tool):
    user = os.path.basename(os.path.dirname(os.path.dirname(s.local_appdata())))
    code, out, err = s.run_exe(tool, ["fetch", "--base", "C:\\users\\%s\\AppData\\Local" % user,
                                      "--api-base", s.canvas_base, "--canvas", s.canvas_id,
                                      "--key", s.canvas_key], env=s.env(), timeout=120)
    if code != 0:
        sys.exit("fetch failed: " + out + err)


def one_run(args):
    with desktop.Session(size=(1024, 768)) as s:
        s.start_canvas(args.character)
        keep(s, args.tool)
        app = s.start_exe(args.exe, [], env=s.app_env())
        s.find_window("Tovi", timeout=40, min_size=200)
        time.sleep(2.0)
        start = cpu_seconds(app.pid)
        time.sleep(args.seconds)
        app_cpu = cpu_seconds(app.pid) - start
        desktop.wait_until(lambda: len(loop_lines(s)) >= 2, 30, "two counts while playing")
        playing = loop_lines(s)[1]
        s.run_exe(args.poke, ["post", "Pondel." + BUNDLE, str(WM_WTSSESSION_CHANGE), str(WTS_SESSION_LOCK)],
                  env=s.env(), timeout=30)
        before = len(loop_lines(s))
        desktop.wait_until(lambda: len(loop_lines(s)) >= before + 2, 40, "two counts while locked")
        paused = loop_lines(s)[before + 1]

        tool = s.start_exe(args.tool, ["play", "--api-base", s.canvas_base, "--canvas", s.canvas_id,
                                       "--key", s.canvas_key, "--size", "200",
                                       "--seconds", str(args.seconds + 4)], env=s.env())
        time.sleep(2.0)
        start = cpu_seconds(tool.pid)
        time.sleep(args.seconds)
        tool_cpu = cpu_seconds(tool.pid) - start
        tool.wait(30)
        return playing, paused, app_cpu, tool_cpu


def still_run(args, character):
    """The counts while the idle node's still stands: its clip fails and is
    tried again now and then, so a few more draws than the still alone."""
    with desktop.Session(size=(1024, 768)) as s:
        s.start_canvas(character)
        s.start_exe(args.exe, [], env=s.app_env())
        s.find_window("Tovi", timeout=40, min_size=200)
        desktop.wait_until(lambda: len(loop_lines(s)) >= 2, 40, "two counts while a still stands")
        return loop_lines(s)[1]


def broken_copy(character, folder):
    copy = os.path.join(folder, "character")
    shutil.copytree(character, copy)
    clips = os.path.join(copy, "clips")
    for name in os.listdir(clips):
        with open(os.path.join(clips, name), "wb") as f:
            f.write(b"not a clip")
    return copy


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--exe", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--poke", required=True)
    p.add_argument("--character", required=True)
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    runs = [one_run(args) for _ in range(args.runs)]
    with tempfile.TemporaryDirectory() as folder:
        character = broken_copy(args.character, folder)
        stills = [still_run(args, character) for _ in range(args.runs)]
    med = statistics.median
    print("per 10 s, playing: %d wake-ups, %d draws (median of %d)"
          % (med(r[0][0] for r in runs), med(r[0][1] for r in runs), len(runs)))
    print("per 10 s, locked:  %d wake-ups, %d draws" % (med(r[1][0] for r in runs), med(r[1][1] for r in runs)))
    print("per 10 s, a still: %d wake-ups, %d draws" % (med(r[0] for r in stills), med(r[1] for r in stills)))
    print("CPU over %.0f s of playback: app %.2f s, pondel-tool play %.2f s (medians; runs: %s)"
          % (args.seconds, med(r[2] for r in runs), med(r[3] for r in runs),
             ", ".join("%.2f/%.2f" % (r[2], r[3]) for r in runs)))


if __name__ == "__main__":
    main()
