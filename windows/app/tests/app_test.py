#!/usr/bin/env python3
"""The character's executable, really run under Wine in a desktop session:
its window, a second start, the installer's quit requests, the pointer, and
bad input. Each test has a session of its own (a private X server with a
window manager and compositor, a fresh prefix, the loopback canvas server
with the demo character) and watches the program from outside.

  app_test.py --exe Tovi.exe --tool pondel-tool.exe --character DIR
              --analytics-port N [unittest arguments]

The executable is the test build whose analytics host is the loopback
server on --analytics-port; every test serves the character there.
"""

import argparse
import fcntl
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "scripts", "desktop"))

import session as desktop  # noqa: E402

ARGS = None
BUNDLE = "app.pondel.tovi"
TITLE = "Tovi"
CONTROL_CLASS = "Pondel." + BUNDLE
WM_ENDSESSION = 0x16
WM_APP_RESCUE_TEST = 0x8004
SIDE = 200           # the character's size at 96 DPI
SCREEN = (1024, 768)
ROOT = (0x30, 0x60, 0xA0)
# Wine's programs start in about a second; every wait below is bounded.
START_BOUND = 40
QUIT_BOUND = 30


def data_folder(s):
    return os.path.join(s.local_appdata(), BUNDLE)


def read_settings(s):
    with open(os.path.join(data_folder(s), "settings.json"), encoding="utf-8") as f:
        return json.load(f)


def debug_log(s):
    path = os.path.join(data_folder(s), "debug.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def batches(s):
    """Every analytics event the canvas server received, in order."""
    events = []
    if os.path.exists(s.canvas_batches):
        with open(s.canvas_batches, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    events.extend(json.loads(line)["batch"])
    return events


def closed_reasons(s):
    return [e["properties"]["reason"] for e in batches(s) if e["event"] == "character_app_closed"]


def character_pixels(image, window):
    """Pixels inside the window that are not the root's colour: the character."""
    count = 0
    for y in range(window.y, window.y + window.height):
        for x in range(window.x, window.x + window.width):
            r, g, b = image.pixel(x, y)[:3]
            if abs(r - ROOT[0]) + abs(g - ROOT[1]) + abs(b - ROOT[2]) > 24:
                count += 1
    return count


class Session(desktop.Session):
    def windows(self):
        # xwininfo fails when a window goes away while it walks the tree (a
        # menu closing, a program ending): look again.
        for attempt in range(5):
            try:
                return super().windows()
            except subprocess.CalledProcessError:
                if attempt == 4:
                    raise
                time.sleep(0.1)
        return []


class AppCase(unittest.TestCase):
    """A session with the canvas server at the analytics port and the
    character kept in the prefix, so the first picture needs no network."""

    serve = True
    keep_content = True

    def setUp(self):
        self.s = Session(size=SCREEN, root="%02x%02x%02x" % ROOT)
        self.s.start()
        self.addCleanup(self.s.stop)
        if self.serve:
            # Another run may still hold the port (one that takes no lock).
            self.wait_for(lambda: not port_open(ARGS.analytics_port), "the analytics port", bound=300)
            self.s.start_canvas(ARGS.character, extra=("--port", str(ARGS.analytics_port)))
        if self.keep_content:
            self.keep()

    def keep(self):
        """Keeps the current release as the app would (the Windows tool, in the prefix)."""
        user = os.path.basename(os.path.dirname(os.path.dirname(self.s.local_appdata())))
        code, out, err = self.s.run_exe(ARGS.tool, ["fetch", "--base", "C:\\users\\%s\\AppData\\Local" % user,
                                                    "--api-base", self.s.canvas_base, "--canvas",
                                                    self.s.canvas_id, "--key", self.s.canvas_key],
                                        env=self.s.env(), timeout=120)
        self.assertEqual(code, 0, out + err)

    def start(self, args=(), exe=None, env=None):
        return self.s.start_exe(exe or ARGS.exe, list(args), env=env or self.s.app_env())

    def poke(self, *args):
        code, out, _ = self.s.run_exe(ARGS.poke, list(args), env=self.s.env(), timeout=QUIT_BOUND + 30)
        return code, out.strip()

    def wait_for(self, predicate, what, bound=START_BOUND):
        return desktop.wait_until(predicate, bound, what, interval=0.1)

    def window(self):
        return self.s.find_window(TITLE, timeout=START_BOUND, min_size=SIDE)

    def wait_drawn(self, window):
        """A screenshot once the character's pixels are on the screen."""
        def drawn():
            _, image = self.s.screenshot()
            return image if character_pixels(image, window) > SIDE * SIDE // 10 else None
        return self.wait_for(drawn, "the character's pixels on the screen")


class Start(AppCase):
    def test_window_shows_the_character_and_a_second_start_leaves_it(self):
        first = self.start()
        w = self.window()
        # The default spot: the bottom right of the work area, 40 and 20 units in.
        self.assertEqual((w.width, w.height), (SIDE, SIDE))
        self.assertEqual((w.x, w.y), (SCREEN[0] - SIDE - 40, SCREEN[1] - SIDE - 20))
        info = self.s._x("xwininfo", "-id", w.id).stdout
        self.assertIn("Depth: 32", info)                       # per-pixel alpha
        self.assertIn("Override Redirect State: yes", info)    # a layered tool window
        image = self.wait_drawn(w)
        # Her body is peach: red over green over blue, at the window's centre.
        r, g, b = image.pixel(w.x + SIDE // 2, w.y + SIDE // 2)[:3]
        self.assertTrue(r > 200 and r > g > b, (r, g, b))
        # Outside her outline the desktop shows through.
        self.assertEqual(tuple(image.pixel(w.x + 2, w.y + 2)[:3]), ROOT)

        second = self.start()
        self.assertEqual(second.wait(QUIT_BOUND), 0)
        self.assertTrue(first.running())
        self.assertEqual(len([x for x in self.s.windows() if x.title == TITLE]), 1)
        # The settings file exists after the first start.
        self.assertIn("analyticsDeviceID", read_settings(self.s))


    def test_installer_launch_is_centred_and_remembered(self):
        self.start(["--installed"])
        w = self.window()
        self.assertEqual((w.x, w.y), ((SCREEN[0] - SIDE) // 2, (SCREEN[1] - SIDE) // 2))
        position = self.wait_for(lambda: read_settings(self.s).get("position"), "the saved position")
        self.assertEqual((position["x"], position["y"]), (w.x, w.y))


class QuitRunning(AppCase):
    CASES = [([], "reinstall"), (["uninstall"], "uninstall"), (["later"], "reinstall")]

    def test_installer_quits_the_running_one_with_its_reason(self):
        for extra, reason in self.CASES:
            with self.subTest(args=extra):
                running = self.start()
                self.window()
                settings_path = os.path.join(data_folder(self.s), "settings.json")
                before = os.stat(settings_path).st_mtime_ns
                code, _, _ = self.s.run_exe(ARGS.exe, ["--quit-running", *extra], env=self.s.app_env(),
                                            timeout=QUIT_BOUND + 60)
                self.assertEqual(code, 0)
                # It waited for the old process to end: its closing event was
                # sent before the request returned.
                self.assertEqual(closed_reasons(self.s)[-1:], [reason])
                self.assertIsNotNone(running.wait(5), "the running instance is still there")
                self.assertGreater(os.stat(settings_path).st_mtime_ns, before, "settings written at quit")
                read_settings(self.s)

    def test_nothing_running_exits_at_once(self):
        code, _, _ = self.s.run_exe(ARGS.exe, ["--quit-running"], env=self.s.app_env(), timeout=QUIT_BOUND)
        self.assertEqual(code, 0)
        self.assertEqual(closed_reasons(self.s), [])


class Instances(AppCase):
    def test_restarted_waits_for_the_old_process_then_runs(self):
        old = self.start()
        self.window()
        code, pid = self.poke("pid", CONTROL_CLASS)
        self.assertEqual(code, 0)
        new = self.start(["--restarted", pid])
        time.sleep(2.0)
        # Still waiting: neither refused as a second start nor showing itself.
        self.assertTrue(new.running())
        self.assertEqual(len([x for x in self.s.windows() if x.title == TITLE]), 1)
        code, _, _ = self.s.run_exe(ARGS.exe, ["--quit-running"], env=self.s.app_env(), timeout=QUIT_BOUND + 60)
        self.assertEqual(code, 0)
        self.assertIsNotNone(old.wait(5))
        self.window()
        self.assertTrue(new.running())
        code, new_pid = self.poke("pid", CONTROL_CLASS)
        self.assertNotEqual(new_pid, pid)

    def test_another_character_runs_beside(self):
        self.start()
        self.window()
        with open(os.path.join(ARGS.character, "character.json"), encoding="utf-8") as f:
            other = json.load(f)
        other.update({"name": "Ovi", "bundleId": "app.pondel.ovi"})
        folder = os.path.join(self.s.prefix, "drive_c", "Ovi")
        os.makedirs(folder)
        shutil.copy(ARGS.exe, os.path.join(folder, "Ovi.exe"))
        with open(os.path.join(folder, "character.json"), "w", encoding="utf-8") as f:
            json.dump(other, f)
        second = self.start(exe=os.path.join(folder, "Ovi.exe"))
        self.s.find_window("Ovi", timeout=START_BOUND, min_size=SIDE)
        self.assertTrue(second.running())
        self.assertEqual(len([x for x in self.s.windows() if x.title == TITLE]), 1)

    def test_session_end_quits_with_its_reason(self):
        program = self.start()
        self.window()
        self.assertEqual(self.poke("post", CONTROL_CLASS, str(WM_ENDSESSION), "1")[0], 0)
        self.assertEqual(program.wait(QUIT_BOUND), 0)
        self.assertEqual(closed_reasons(self.s), ["session_end"])


    def test_a_failure_is_recorded_and_the_app_starts_again(self):
        program = self.start()
        self.window()
        _, pid = self.poke("pid", CONTROL_CLASS)
        # A test panic (accepted with APP_DEBUG) on the main thread.
        self.assertEqual(self.poke("post", CONTROL_CLASS, str(WM_APP_RESCUE_TEST), "1")[0], 0)
        self.assertEqual(program.wait(QUIT_BOUND), 3)
        with open(os.path.join(data_folder(self.s), "crash.json"), encoding="utf-8") as f:
            crash = json.load(f)
        self.assertEqual((crash["kind"], crash["thread"]), ("panic", "main"))
        # The replacement waited for this process, then took over and reported it.
        restarted = self.wait_for(lambda: (lambda r: r[1] if r[0] == 0 and r[1] != pid else None)(
            self.poke("pid", CONTROL_CLASS)), "the restarted instance")
        self.assertNotEqual(restarted, pid)
        self.window()
        errors = self.wait_for(lambda: [e for e in batches(self.s) if e["event"] == "character_app_error"],
                               "the crash in the analytics", bound=60)
        self.assertEqual(errors[0]["properties"]["restarted"], True)


class Pointer(AppCase):
    def test_drag_moves_the_window_holds_and_saves_the_position(self):
        program = self.start()
        w = self.window()
        self.wait_drawn(w)
        start = (w.x + SIDE // 2, w.y + SIDE // 2)
        end = (start[0] - 300, start[1] - 200)
        self.s.drag(start, end)
        moved = self.wait_for(lambda: (lambda n: n if n and (n.x, n.y) != (w.x, w.y) else None)(
            self.s.window(w.id)), "the window to move")
        self.assertEqual((moved.x, moved.y), (w.x - 300, w.y - 200))
        log = self.wait_for(lambda: (lambda t: t if "put down" in t else None)(debug_log(self.s)),
                            "the carry in the debug log")
        self.assertIn("pointer: carried (behavior::heldContact on)", log)
        self.assertIn("pointer: put down (behavior::heldContact off)", log)
        position = self.wait_for(lambda: read_settings(self.s).get("position"), "the saved position")
        self.assertEqual((position["x"], position["y"]), (moved.x, moved.y))
        # Ended abruptly, it loses nothing written before.
        self.assertEqual(self.poke("terminate", CONTROL_CLASS)[0], 0)
        self.assertIsNotNone(program.wait(QUIT_BOUND))
        self.assertEqual(read_settings(self.s)["position"], position)

        # The next start stands where she was put.
        self.start()
        again = self.window()
        self.assertEqual((again.x, again.y), (moved.x, moved.y))

    def test_press_without_moving_changes_nothing(self):
        self.start()
        w = self.window()
        self.wait_drawn(w)
        at = (w.x + SIDE // 2, w.y + SIDE // 2)
        self.s.drag(at, (at[0] + 1, at[1] + 1), steps=2)
        time.sleep(1.0)
        self.assertEqual((self.s.window(w.id).x, self.s.window(w.id).y), (w.x, w.y))
        self.assertNotIn("position", read_settings(self.s))
        self.assertNotIn("pointer: carried", debug_log(self.s))


class Menu(AppCase):
    def unnamed_windows(self):
        listing = self.s._x("xwininfo", "-root", "-tree", check=False)
        if listing.returncode != 0:
            return {}
        out = listing.stdout
        found = {}
        for line in out.splitlines():
            m = re.match(r"\s*(0x[0-9a-f]+) \(has no name\): \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                         line)
            if m and self.s.viewable(m.group(1)):
                found[m.group(1)] = (int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3)))
        return found

    def open_menu(self, w):
        """Right-clicks the character; the menu's rectangle once it is shown."""
        before = self.unnamed_windows()
        self.s._x("xdotool", "mousemove", str(w.x + SIDE // 2), str(w.y + SIDE // 2), "click", "3")
        menu = self.wait_for(lambda: next((r for i, r in self.unnamed_windows().items()
                                           if i not in before and r[3] > 40), None), "the menu")
        # Beside the character on the side with room (here its left), 12 units below its top.
        self.assertLessEqual(menu[0] + menu[2], w.x)
        self.assertEqual(menu[1], w.y + 12)
        return menu

    def test_sound_is_switched_off_and_quit_ends_with_its_reason(self):
        program = self.start()
        w = self.window()
        self.wait_drawn(w)
        x, y, width, height = self.open_menu(w)
        self.s._x("xdotool", "mousemove", str(x + width // 2), str(y + 10), "click", "1")  # Sound
        self.wait_for(lambda: read_settings(self.s).get("sound") is False, "sound off in the settings")

        x, y, width, height = self.open_menu(w)
        self.s._x("xdotool", "mousemove", str(x + width // 2), str(y + height - 12), "click", "1")  # Quit
        self.assertEqual(program.wait(QUIT_BOUND), 0)
        self.assertEqual(closed_reasons(self.s), ["quit"])
        settings = read_settings(self.s)
        self.assertIs(settings["sound"], False)
        settings_events = [e["properties"] for e in batches(self.s)
                           if e["event"] == "character_app_setting_changed"]
        self.assertEqual([(e["setting"], e["value"]) for e in settings_events], [("sound", "off")])


class BadInput(AppCase):
    def copy_exe(self, character_json=None, icon=True):
        folder = os.path.join(self.s.prefix, "drive_c", "Tovi")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(ARGS.exe, os.path.join(folder, "Tovi.exe"))
        if icon:
            shutil.copy(os.path.join(os.path.dirname(ARGS.exe), "pet.ico"), folder)
        if character_json is not None:
            with open(os.path.join(folder, "character.json"), "w", encoding="utf-8") as f:
                f.write(character_json)
        return os.path.join(folder, "Tovi.exe")

    def test_broken_character_shows_the_message_and_starts_nothing(self):
        program = self.start(exe=self.copy_exe('{"name": "Tovi", '))
        box = self.s.find_window("Pondel", timeout=START_BOUND)
        # Dismissed: a click into the box gives it the keys, Return presses OK.
        self.s._x("xdotool", "mousemove", str(box.x + 10), str(box.y + 10), "click", "1",
                  "sleep", "0.3", "key", "Return")
        self.assertEqual(program.wait(QUIT_BOUND), 1)
        self.assertEqual([x for x in self.s.windows() if x.title == TITLE], [])
        self.assertFalse(os.path.exists(os.path.join(data_folder(self.s), "settings.json")))

    def test_garbage_settings_start_with_the_defaults(self):
        os.makedirs(data_folder(self.s), exist_ok=True)
        with open(os.path.join(data_folder(self.s), "settings.json"), "wb") as f:
            f.write(b'{"position": {"monitor": 7}, \xff\xfe garbage')
        self.start()
        w = self.window()
        self.assertEqual((w.x, w.y), (SCREEN[0] - SIDE - 40, SCREEN[1] - SIDE - 20))
        settings = read_settings(self.s)   # written again, readable
        self.assertNotIn("position", settings)

    def test_missing_icon_starts_all_the_same(self):
        self.start(exe=self.copy_exe(icon=False))
        w = self.window()
        self.wait_drawn(w)


class FirstRun(AppCase):
    keep_content = False

    def test_first_release_comes_from_the_server_and_is_kept(self):
        self.start()
        w = self.window()
        self.wait_drawn(w)
        log = open(self.s.canvas_log, encoding="utf-8").read()
        self.assertIn("/delivery", log)
        self.assertIn("/media/", log)


class ServerDown(AppCase):
    serve = False
    keep_content = False

    def test_plays_what_is_kept(self):
        # A server that stops by itself soon after the release was kept.
        self.s.start_canvas(ARGS.character, lifetime=25.0)
        self.keep()
        port = int(self.s.canvas_base.split(":")[2].split("/")[0])
        self.wait_for(lambda: not port_open(port), "the canvas server to stop", bound=60)
        self.start()
        w = self.window()
        self.wait_drawn(w)


def port_open(port):
    with socket.socket() as sock:
        sock.settimeout(1.0)
        return sock.connect_ex(("127.0.0.1", port)) == 0


def hold_port(port, bound=600):
    """The analytics port is fixed by the build: runs of these tests from other
    build trees on this machine take turns on it."""
    lock = open(os.path.join("/tmp", "pondel-analytics-port-%d.lock" % port), "w")
    deadline = time.monotonic() + bound
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.monotonic() > deadline:
                sys.exit("port %d stayed taken for %d s" % (port, bound))
            time.sleep(0.5)


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--exe", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--poke", required=True)
    p.add_argument("--character", required=True)
    p.add_argument("--analytics-port", type=int, required=True)
    ARGS, rest = p.parse_known_args()
    lock = hold_port(ARGS.analytics_port)  # noqa: F841 (held until the process ends)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
