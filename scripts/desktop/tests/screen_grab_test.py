#!/usr/bin/env python3
"""screen-grab on a private X server: the root it sets is what a compositor
draws behind windows, shots read the screen at its size or a rectangle, and
bad requests fail with a message.

  screen_grab_test.py --grab screen-grab [unittest options]
"""

import argparse
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import session  # noqa: E402

SIZE = (320, 200)


class ScreenGrab(unittest.TestCase):
    def grab(self, s, *args):
        return subprocess.run([s.screen_grab, *args], env=s.x_env(), capture_output=True, text=True, timeout=20)

    def test_root_is_what_the_compositor_shows(self):
        # xcompmgr paints _XROOTPMAP_ID behind windows, grey without it.
        for compositor in ("xcompmgr", "picom", None):
            with self.subTest(compositor=compositor), \
                    session.Session(size=SIZE, compositor=compositor, root="c08040", wine=False, wm=False) as s:
                path, img = s.screenshot()
                self.assertEqual((img.width, img.height), SIZE)
                self.assertEqual(set(img.rgb[i:i + 3] for i in range(0, len(img.rgb), 3)), {b"\xc0\x80\x40"})
                owner = self.grab(s, "owner", "_NET_WM_CM_S0")
                self.assertEqual(owner.returncode, 0 if compositor else 1, owner.stderr)
                if compositor:
                    self.assertRegex(owner.stdout, r"^0x[0-9a-f]+\n$")
                prop = subprocess.run(["xprop", "-root", "_XROOTPMAP_ID"], env=s.x_env(), capture_output=True,
                                      text=True, timeout=20).stdout
                self.assertRegex(prop, r"_XROOTPMAP_ID\(PIXMAP\): pixmap id # 0x[0-9a-f]+")

    def test_rectangles_and_refusals(self):
        with session.Session(size=SIZE, compositor=None, root="102030", wine=False, wm=False) as s:
            path = os.path.join(s.work, "part.png")
            done = self.grab(s, "shot", path, "300", "190", "20", "10")
            self.assertEqual(done.returncode, 0, done.stderr)
            img = session.read_png(path)
            self.assertEqual((img.width, img.height, img.pixel(19, 9)), (20, 10, (0x10, 0x20, 0x30)))
            cases = [
                (("shot", path, "310", "0", "20", "10"), 1, "not inside the 320x200 screen"),
                (("shot", path, "-1", "0", "20", "10"), 1, "not inside"),
                (("shot", path, "0", "0", "0", "10"), 2, "usage"),
                (("shot", path, "0", "x", "5", "5"), 2, "usage"),
                (("shot", "/nonexistent/dir/a.png"), 1, "cannot write /nonexistent/dir/a.png"),
                (("root", "12345"), 1, "not a colour"),
                (("root", "zz0000"), 1, "not a colour"),
                (("owner", "NO_SUCH_SELECTION"), 1, ""),
                (("paint",), 2, "usage"),
            ]
            for args, code, message in cases:
                with self.subTest(args=args):
                    done = self.grab(s, *args)
                    self.assertEqual(done.returncode, code, done.stderr)
                    self.assertIn(message, done.stderr)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--grab", required=True)
    args, rest = p.parse_known_args()
    os.environ["PONDEL_SCREEN_GRAB"] = os.path.abspath(args.grab)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
