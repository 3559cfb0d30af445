#!/usr/bin/env python3
"""The program under Wine for a stretch of random pointer use (moves, hovers,
clicks and drags over the character and beside it), sampled every 10 s:
resident memory and threads of its Wine process, and its Windows handle
count. Then kill -9 at random moments of a run that drags her about (each
drag's end writes settings.json): after every kill the settings file must
still read as JSON. Figures under Wine are indicative only.

  soak_figures.py --exe Tovi.exe --tool pondel-tool.exe --poke app_poke.exe
                  --character DIR [--seconds 180] [--kills 40]
"""

import argparse
import json
import os
import random
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "scripts", "desktop"))
sys.path.insert(0, HERE)

import loop_figures  # noqa: E402
import session as desktop  # noqa: E402

BUNDLE = loop_figures.BUNDLE
CONTROL = "Pondel." + BUNDLE


def status(pid):
    """VmRSS (MB) and Threads of a Unix process."""
    values = {}
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return int(values["VmRSS"].split()[0]) / 1024, int(values["Threads"])


def handles(s, poke):
    """GetProcessHandleCount from another process; Wine 8 answers 0 there,
    which counts as unknown."""
    code, out, _ = s.run_exe(poke, ["handles", CONTROL], env=s.env(), timeout=30)
    count = int(out.strip()) if code == 0 and out.strip().isdigit() else 0
    return count if count > 0 else None


def random_pointer(s, w, rng):
    inside = (rng.randrange(w.x + 20, w.x + w.width - 20), rng.randrange(w.y + 20, w.y + w.height - 20))
    beside = (rng.randrange(0, 1024), rng.randrange(0, 768))
    what = rng.random()
    if what < 0.4:
        s.move_pointer(*inside)
    elif what < 0.6:
        s.move_pointer(*beside)
    elif what < 0.8:
        s.click(*inside)
    else:
        to = (min(900, max(100, inside[0] + rng.randrange(-150, 150))),
              min(650, max(100, inside[1] + rng.randrange(-150, 150))))
        s.drag(inside, to)


def soak(args, rng):
    with desktop.Session(size=(1024, 768)) as s:
        s.start_canvas(args.character)
        loop_figures.keep(s, args.tool)
        app = s.start_exe(args.exe, [], env=s.app_env(debug=False))
        s.find_window("Tovi", timeout=40, min_size=200)
        time.sleep(3)
        samples = []
        start = time.monotonic()
        next_sample = start
        while time.monotonic() - start < args.seconds:
            if time.monotonic() >= next_sample:
                rss, threads = status(app.pid)
                samples.append((time.monotonic() - start, rss, threads, handles(s, args.poke)))
                next_sample += 10
            w = s.find_window("Tovi", timeout=10, min_size=2)
            random_pointer(s, w, rng)
            time.sleep(rng.uniform(0.05, 0.4))
        rss, threads = status(app.pid)
        samples.append((time.monotonic() - start, rss, threads, handles(s, args.poke)))
        return samples


def kills(args, rng):
    valid = 0
    written = 0
    with desktop.Session(size=(1024, 768)) as s:
        s.start_canvas(args.character)
        loop_figures.keep(s, args.tool)
        path = os.path.join(s.local_appdata(), BUNDLE, "settings.json")
        for _ in range(args.kills):
            app = s.start_exe(args.exe, [], env=s.app_env(debug=False))
            w = s.find_window("Tovi", timeout=40, min_size=2)
            until = time.monotonic() + rng.uniform(0.2, 3.0)
            while time.monotonic() < until:
                x = rng.randrange(w.x + 30, w.x + max(31, w.width - 30))
                y = rng.randrange(w.y + 30, w.y + max(31, w.height - 30))
                s.drag((x, y), (rng.randrange(150, 850), rng.randrange(150, 600)), steps=3)
                w = s.find_window("Tovi", timeout=10, min_size=2)
            os.kill(app.pid, signal.SIGKILL)
            app.wait(30)
            # The next copy starts once the old one is gone from the wineserver too.
            desktop.wait_until(lambda: s.run_exe(args.poke, ["pid", CONTROL], env=s.env())[0] != 0,
                               30, "the killed copy gone")
            if os.path.exists(path):
                written += 1
                with open(path, encoding="utf-8") as f:
                    try:
                        json.load(f)
                        valid += 1
                    except ValueError as e:
                        print("settings.json broken after a kill: %s" % e)
    return valid, written


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--exe", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--poke", required=True)
    p.add_argument("--character", required=True)
    p.add_argument("--seconds", type=float, default=180.0)
    p.add_argument("--kills", type=int, default=40)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    rng = random.Random(args.seed)
    started = time.monotonic()
    samples = soak(args, rng)
    for at, rss, threads, count in samples:
        print("soak %4.0f s: %6.1f MB resident, %3d threads, %s handles"
              % (at, rss, threads, "unknown" if count is None else count))
    print("soak: %.0f s of random pointer use" % samples[-1][0])
    valid, written = kills(args, rng)
    print("kills: %d of %d, settings.json valid after %d of the %d that found it written"
          % (args.kills, args.kills, valid, written))
    print("took %.0f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
