#!/usr/bin/env python3
"""The desktop-session harness against a real layered window under Wine:
what the screen shows (blended by the compositor, cut out around), real X
pointer drags, sound through WASAPI, the exec command's environment, and that
stopping a session ends what it started and nothing else.

  session_test.py --probe desktop-probe.exe --deps-smoke pondel-deps-smoke.exe [unittest options]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import session  # noqa: E402

PROBE = None
DEPS_SMOKE = None
ROOT = (0x30, 0x60, 0xA0)
COLOUR = (0xE8, 0x78, 0x5A)
SIZE = 160
AT = (120, 100)


def disc_alpha(dx, dy):
    """The probe's alpha at pixel (dx, dy) of its window (its own formula)."""
    centre = SIZE / 2.0
    radius = SIZE / 2.0 - 1.0
    solid = radius * 0.6
    d = ((dx + 0.5 - centre) ** 2 + (dy + 0.5 - centre) ** 2) ** 0.5
    return min(max((radius - d) / (radius - solid), 0.0), 1.0)


def premultiplied(a):
    a8 = round(a * 255)
    return tuple(round(c * a8 / 255.0) for c in COLOUR)


def blended(a):
    a8 = round(a * 255) / 255.0
    return tuple(round(c * a8 + r * (1 - a8)) for c, r in zip(COLOUR, ROOT))


def close_to(got, want, tolerance=3):
    return all(abs(g - w) <= tolerance for g, w in zip(got, want))


def start_probe(s, title="probe", at=AT):
    p = s.start_exe(PROBE, ["--title", title, "--size", str(SIZE), "--at", str(at[0]), str(at[1]),
                            "--colour", "%02X%02X%02X" % COLOUR, "--seconds", "90"])
    p.wait_for_output(r"^shown ", 60)
    return p, s.find_window(title, 30)


class Pictures(unittest.TestCase):
    def test_screen_shows_the_window_as_the_compositor_draws_it(self):
        # (compositor, what a pixel of partial alpha shows)
        cases = [("xcompmgr", blended), ("picom", blended), (None, premultiplied)]
        ring = (SIZE // 2, 8)             # a = ~0.17, on the soft edge
        inner_ring = (SIZE // 2, 24)      # a = ~0.68
        for compositor, expected in cases:
            with self.subTest(compositor=compositor), session.Session(compositor=compositor) as s:
                _, w = start_probe(s)
                self.assertEqual((w.x, w.y, w.width, w.height), (AT[0], AT[1], SIZE, SIZE))
                _, img = s.screenshot()
                at = lambda dx, dy: img.pixel(w.x + dx, w.y + dy)  # noqa: E731
                self.assertTrue(close_to(at(SIZE // 2, SIZE // 2), COLOUR, 1), at(SIZE // 2, SIZE // 2))
                # Alpha 0 inside the window's rectangle: the root shows through.
                self.assertEqual(at(2, 2), ROOT)
                self.assertEqual(at(SIZE - 3, SIZE - 3), ROOT)
                self.assertEqual(img.pixel(w.x + SIZE + 20, w.y + SIZE // 2), ROOT)
                for dx, dy in (ring, inner_ring):
                    a = disc_alpha(dx, dy)
                    self.assertTrue(0.1 < a < 0.9, a)
                    self.assertTrue(close_to(at(dx, dy), expected(a)),
                                    "%s at a=%.2f: %s, wanted %s" % (compositor, a, at(dx, dy), expected(a)))

    def test_png_reader_undoes_every_filter(self):
        # screen-grab writes unfiltered rows; other tools' PNGs use filters.
        width, height = 5, 4
        pixels = bytes(v for y in range(height) for x in range(width)
                       for v in ((x * 40 + y * 3) % 256, 255 - x * 20, (x * y * 17) % 256))
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in.ppm")
            with open(src, "wb") as f:
                f.write(b"P6 %d %d 255\n" % (width, height) + pixels)
            for pred in ("sub", "up", "avg", "paeth", "mixed"):
                out = os.path.join(d, pred + ".png")
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", src, "-pred", pred, out], check=True)
                with self.subTest(pred=pred):
                    img = session.read_png(out)
                    self.assertEqual((img.width, img.height), (width, height))
                    self.assertEqual(img.rgb, pixels)


class Pointer(unittest.TestCase):
    def test_drag_moves_the_window_and_the_picture(self):
        with session.Session() as s:
            probe, w = start_probe(s)
            centre = (w.x + SIZE // 2, w.y + SIZE // 2)
            s.drag(centre, (centre[0] + 300, centre[1] + 150))
            moved = probe.wait_for_output(r"^moved (-?\d+) (-?\d+)$", 20)
            self.assertEqual((int(moved.group(1)), int(moved.group(2))), (w.x + 300, w.y + 150))
            now = session.wait_until(lambda: (lambda n: n if n and n.x != w.x else None)(s.window(w.id)),
                                     10, "the X window to move")
            self.assertEqual((now.x, now.y), (w.x + 300, w.y + 150))
            _, img = s.screenshot()
            self.assertEqual(img.pixel(*centre), ROOT)
            self.assertTrue(close_to(img.pixel(centre[0] + 300, centre[1] + 150), COLOUR, 1))
            # A press over alpha 0 reaches what lies below, not the window.
            s.drag((now.x + 2, now.y + 2), (now.x + 100, now.y + 100))
            code, _, _ = s.run_exe(PROBE, ["--close", "probe"], timeout=30)
            self.assertEqual(code, 0)
            self.assertEqual(probe.wait(30), 0)
            self.assertEqual(probe.stdout().count("moved"), 1, probe.stdout())
            self.assertIn("closed", probe.stdout())


class Lifetime(unittest.TestCase):
    def test_stop_ends_its_own_processes_only(self):
        with session.Session(compositor=None) as other:
            other_probe, _ = start_probe(other, "other")
            s = session.Session(compositor=None)
            s.start()
            try:
                probe, _ = start_probe(s, "mine")
                s.start_canvas(os.path.join(session.REPO, "tools", "demo-character", "tovi"))
                helpers = [proc for _, proc in s._helpers]
                prefix, work = s.prefix, s.work
                servers = session.wineserver_sockets(prefix)
                self.assertEqual(len(servers), 1)
            finally:
                s.stop()
            self.assertFalse(probe.running())
            self.assertFalse(any(os.path.exists(p) for p in servers))
            self.assertTrue(all(proc.poll() is not None for proc in helpers))
            self.assertFalse(os.path.exists(prefix))
            self.assertFalse(os.path.exists(work))
            # The other session, its Wine server and its display go on.
            self.assertTrue(other_probe.running())
            self.assertEqual(len(session.wineserver_sockets(other.prefix)), 1)
            self.assertEqual(other.find_window("other", 5).title, "other")
            other.screenshot()

    def test_kept_prefix_outlives_the_session(self):
        with tempfile.TemporaryDirectory() as d:
            prefix = os.path.join(d, "prefix")
            with session.Session(compositor=None, prefix=prefix) as s:
                marker = os.path.join(s.local_appdata(), "kept.txt")
                os.makedirs(os.path.dirname(marker), exist_ok=True)
                with open(marker, "w", encoding="utf-8") as f:
                    f.write("x")
            with session.Session(compositor=None, prefix=prefix) as s:
                self.assertTrue(os.path.isfile(marker))
                code, out, _ = s.run_exe("cmd.exe", ["/c", "echo %LOCALAPPDATA%"], timeout=60)
                self.assertEqual(code, 0)
                self.assertRegex(out.strip(), r"^C:\\users\\[^\\]+\\AppData\\Local$")


class Sound(unittest.TestCase):
    def test_wasapi_plays_on_the_null_device(self):
        # The session's HOME routes ALSA's default to the null device; without
        # it Wine has no output device at all.
        with session.Session(compositor=None, wm=False) as s:
            code, out, _ = s.run_exe(DEPS_SMOKE, ["--open-stream"], timeout=90)
            self.assertEqual(code, 0, out)
            self.assertRegex(out, r"portaudio output: .*\(Windows WASAPI\)")
            self.assertRegex(out, r"stream ok \([1-9]\d* frames at 48000 Hz\)")


class Exec(unittest.TestCase):
    def test_command_gets_the_session_and_its_code_comes_back(self):
        script = (
            "import os, sys, urllib.request\n"
            "e = os.environ\n"
            "r = urllib.request.Request(e['APP_API_BASE'] + '/canvases/' + e['APP_CANVAS_ID'] + '/delivery',"
            " headers={'Authorization': 'Bearer ' + e['APP_KEY']})\n"
            "assert b'runtimeGraph' in urllib.request.urlopen(r, timeout=10).read()\n"
            "assert os.path.isdir(e['PONDEL_SESSION_LOCALAPPDATA'])\n"
            "assert os.path.isfile(os.path.join(e['HOME'], '.asoundrc'))\n"
            "assert 'winedbg.exe=d' in e['WINEDLLOVERRIDES']\n"
            "sys.exit(7)\n")
        tovi = os.path.join(session.REPO, "tools", "demo-character", "tovi")
        done = subprocess.run([sys.executable, os.path.join(os.path.dirname(HERE), "session.py"), "exec",
                               "--compositor", "none", "--character", tovi, "--", sys.executable, "-c", script],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 7, done.stderr)


def main():
    global PROBE, DEPS_SMOKE
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    p.add_argument("--deps-smoke", required=True, help="pondel-deps-smoke.exe")
    args, rest = p.parse_known_args()
    PROBE = os.path.abspath(args.probe)
    DEPS_SMOKE = os.path.abspath(args.deps_smoke)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
