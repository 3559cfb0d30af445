#!/usr/bin/env python3
"""The README's run command, headless, twice in one kept prefix: the first
screenshot shows the character (her colours inside her window, the desktop
around it), the drag moves her, the intro is shown once in the first run and
not again in the second.

  run_test.py --exe Tovi.exe [unittest options]
Exits 77 (skipped) when there is no program to run.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import session  # noqa: E402

EXE = None
RUN_SECONDS = 20
ROOT = (0x30, 0x60, 0xA0)  # the session's default root
TOVI = os.path.join(session.REPO, "tools", "demo-character", "tovi")
INTRO_SHOWN = re.compile(r"^\[app\] clip shown intro\b", re.M)
ANY_SHOWN = re.compile(r"^\[app\] clip shown ", re.M)


def run(prefix, shots):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["PONDEL_APP_EXE"] = EXE
    done = subprocess.run([os.path.join(session.REPO, "scripts", "run.sh"), "--no-build", "--for", str(RUN_SECONDS),
                           "--prefix", prefix, "--shots", shots], env=env, capture_output=True, text=True,
                          timeout=RUN_SECONDS + 100)
    return done


def printed(out, label):
    m = re.search(r"^run: %s: (.+)$" % re.escape(label), out, re.M)
    return m.group(1) if m else None


def window_rects(out):
    """The window's place before and after the drag, as the run printed them."""
    return [tuple(int(v) for v in m) for m in re.findall(r"^run: window (?:0x[0-9a-f]+ at|now at) (-?\d+),(-?\d+), (\d+)x(\d+)$",
                                                       out, re.M)]


def character_colours():
    """Her opaque colours in the still of the first node, in bins of 16 levels."""
    still = session.read_png(os.path.join(TOVI, "stills", "idle.png"))
    bins = set()
    for i, a in enumerate(still.alpha):
        if a == 255:
            r, g, b = still.rgb[3 * i:3 * i + 3]
            bins.add((r >> 4, g >> 4, b >> 4))
    return bins


def near(bins, colour):
    r, g, b = (c >> 4 for c in colour)
    return any((r + i, g + j, b + k) in bins for i in (-1, 0, 1) for j in (-1, 0, 1) for k in (-1, 0, 1))


def character_share(img, rect, bins):
    x, y, w, h = rect
    region = img.crop(x, y, w, h)
    return region.count(lambda c: c != ROOT and near(bins, c)) / float(w * h)


def border_is_desktop(img, rect, margin=6):
    x, y, w, h = rect
    for px in range(max(x - margin, 0), min(x + w + margin, img.width)):
        for py in (y - margin, y + h + margin - 1):
            if 0 <= py < img.height and img.pixel(px, py) != ROOT:
                return False
    for py in range(max(y - margin, 0), min(y + h + margin, img.height)):
        for px in (x - margin, x + w + margin - 1):
            if 0 <= px < img.width and img.pixel(px, py) != ROOT:
                return False
    return True


class RunCommand(unittest.TestCase):
    def test_two_runs_show_her_and_the_intro_once(self):
        bins = character_colours()
        with tempfile.TemporaryDirectory(prefix="pondel-run-test.") as d:
            prefix = os.path.join(d, "prefix")
            first = run(prefix, os.path.join(d, "shots1"))
            out = first.stdout
            self.assertEqual(first.returncode, 0, out + first.stderr)

            rects = window_rects(out)
            self.assertEqual(len(rects), 2, out)
            (x, y, w, h), moved = rects
            self.assertEqual((w, h), (200, 200), out)
            img = session.read_png(printed(out, "screenshot"))
            # Her colours inside her window, nothing of her around it, and
            # the desktop showing through the window's transparent corners.
            self.assertGreater(character_share(img, rects[0], bins), 0.15)
            self.assertTrue(border_is_desktop(img, rects[0]))
            self.assertEqual(img.pixel(x + 1, y + 1), ROOT)
            self.assertEqual(img.pixel(x + w - 2, y + 1), ROOT)

            # The drag took her along, and the picture with her.
            self.assertNotEqual(moved[:2], (x, y))
            dragged = session.read_png(printed(out, "screenshot after a drag"))
            self.assertGreater(character_share(dragged, moved, bins), 0.15)
            self.assertTrue(border_is_desktop(dragged, moved))

            log_path = printed(out, "debug log")
            with open(log_path, encoding="utf-8", errors="replace") as f:
                log = f.read().replace("\r\n", "\n")
            self.assertEqual(len(INTRO_SHOWN.findall(log)), 1, log[-3000:])
            with open(os.path.join(os.path.dirname(log_path), "settings.json"), encoding="utf-8") as f:
                self.assertRegex(f.read(), r'"introPlayed": true')

            second = run(prefix, os.path.join(d, "shots2"))
            self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
            with open(log_path, encoding="utf-8", errors="replace") as f:
                later = f.read().replace("\r\n", "\n")[len(log):]
            self.assertTrue(ANY_SHOWN.search(later), later[-3000:])
            self.assertEqual(INTRO_SHOWN.findall(later), [], later[-3000:])


def main():
    global EXE
    p = argparse.ArgumentParser()
    p.add_argument("--exe", default="")
    args, rest = p.parse_known_args()
    if not args.exe or not os.path.isfile(args.exe):
        print("skipped: the character's program is not built in this tree (%r)" % args.exe)
        sys.exit(77)
    EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
