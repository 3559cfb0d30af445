#!/usr/bin/env python3
"""The character's executable under Wine in a desktop session, watched from
outside: the menu from the tray message stays open for a minute while the
character plays on; the tray icon comes back with the taskbar; session and power messages pause and resume it; the rescue's test stops write crash.json and start the
program again until the fourth failure in a row; an installed copy switches
open at login on.

  parts_test.py --exe Tovi.exe --tool pondel-tool.exe --character DIR
                --analytics-port N --post post-message.exe [unittest arguments]

Sessions, the kept content and the character's picture come from the
program's own tests (app_test.py beside this one).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

# No __pycache__ beside the sources of this test or of the ones it imports.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "scripts", "desktop"))
sys.path.insert(0, HERE)

import app_test as app  # noqa: E402
import session as desktop  # noqa: E402

ARGS = None
CONTROL_CLASS = "Pondel." + app.BUNDLE
WM_APP_TRAY = 0x8002
WM_APP_RESCUE_TEST = 0x8004
WM_RBUTTONUP = 0x0205
WM_WTSSESSION_CHANGE = 0x02B1
WM_POWERBROADCAST = 0x0218
PBT_APMSUSPEND = 4
PBT_APMRESUMESUSPEND = 7
PBT_APMRESUMEAUTOMATIC = 18
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
# A stall is seen 45 s after the last turn, by a watchdog that wakes every 5 s.
STALL_BOUND = 90


def crash_record(s):
    path = os.path.join(app.data_folder(s), "crash.json")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        return json.loads(text)
    except ValueError:
        return None  # caught between the temporary file's rename and our read: ask again


def programs_of(s, name="Tovi.exe"):
    """Pids of the session's Wine processes running `name` (started by us or
    by the program itself), from /proc."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("WINEPREFIX=" + s.prefix).encode() not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if argv0.replace("\\", "/").rstrip().endswith("/" + name):
            found.append(int(pid))
    return sorted(found)


class PartsCase(app.AppCase):
    def post(self, message, wparam, lparam=0):
        """Posts to the running program's control window; False when it has none."""
        code, _, _ = self.s.run_exe(ARGS.post, [CONTROL_CLASS, str(message), str(wparam), str(lparam)],
                                    env=self.s.env(), timeout=30)
        return code == 0

    def started(self):
        """The program, its window and its first picture on the screen."""
        program = self.start()
        w = self.window()
        self.wait_drawn(w)
        return program, w


class MenuOpen(PartsCase):
    def character_picture(self, w):
        _, image = self.s.screenshot()
        return bytes(bytearray(v for y in range(w.y, w.y + w.height, 4)
                               for x in range(w.x, w.x + w.width, 4) for v in image.pixel(x, y)[:3]))

    def test_a_minute_of_open_menu_the_character_plays_on_and_nothing_restarts(self):
        program, w = self.started()
        # The tray icon's callback for a right button release, as Explorer sends it.
        before = set(app.Menu.unnamed_windows(self))
        self.s.move_pointer(500, 400)
        self.assertTrue(self.post(WM_APP_TRAY, 1, WM_RBUTTONUP))
        menu = self.wait_for(lambda: next((r for i, r in app.Menu.unnamed_windows(self).items()
                                           if i not in before and r[3] > 40), None), "the menu")
        # Opened above and to the left of the cursor.
        self.assertEqual((menu[0] + menu[2], menu[1] + menu[3]), (500, 400))

        pictures = set()
        started = time.monotonic()
        while time.monotonic() - started < 60:
            pictures.add(self.character_picture(w))
            time.sleep(2)
        self.assertTrue(program.running(), "the program ended while the menu was open")
        self.assertIn(menu, app.Menu.unnamed_windows(self).values(), "the menu closed by itself")
        self.assertGreater(len(pictures), 1, "the character stood still behind the open menu")
        self.assertIsNone(crash_record(self.s), "a failure was recorded while the menu was open")
        self.assertEqual(programs_of(self.s), programs_of(self.s)[:1])

        # A click beside the menu closes it; the loop goes on.
        self.s._x("xdotool", "mousemove", "20", "700", "click", "1")
        self.wait_for(lambda: menu not in app.Menu.unnamed_windows(self).values(), "the menu closing")
        self.assertTrue(program.running())


class Tray(PartsCase):
    def tray_shown(self):
        w = next((w for w in self.s.windows() if w.title == "Wine System Tray"), None)
        return w is not None and self.s.viewable(w.id)

    def test_the_icon_comes_back_when_the_taskbar_is_created_again(self):
        self.started()
        # With no tray host, Wine's explorer shows the icons in a window of its own.
        self.wait_for(self.tray_shown, "the tray icon")
        code, _, _ = self.s.run_exe(ARGS.post, [CONTROL_CLASS, "--forget-icon"], env=self.s.env())
        self.assertEqual(code, 0)
        self.wait_for(lambda: not self.tray_shown(), "the icon gone")
        self.assertTrue(self.post("TaskbarCreated", 0))
        self.wait_for(self.tray_shown, "the icon back")


class TestStops(PartsCase):
    def wait_record(self, in_a_row):
        return self.wait_for(lambda: (lambda c: c if c and c["inARow"] == in_a_row else None)(
            crash_record(self.s)), "crash.json with inARow %d" % in_a_row, bound=STALL_BOUND)

    def wait_new_program(self, known):
        return self.wait_for(lambda: next((p for p in programs_of(self.s) if p not in known), None),
                             "the program started again")

    def test_panics_restart_until_the_fourth_in_a_row_stays_closed(self):
        program, _ = self.started()
        known = programs_of(self.s)
        self.assertEqual(len(known), 1)
        for n in range(1, 5):
            # The control window exists again once the restarted copy is up.
            self.wait_for(lambda: self.post(WM_APP_RESCUE_TEST, 1), "a control window to post to")
            # The record is final once the failing copy has ended.
            self.wait_for(lambda: known[-1] not in programs_of(self.s), "the failing copy ending")
            if n == 1:
                self.assertEqual(program.wait(app.QUIT_BOUND), 3)
            record = self.wait_record(n)
            self.assertEqual(record["kind"], "panic")
            self.assertEqual(record["thread"], "main")
            self.assertEqual(record["message"], "a test panic")
            self.assertRegex(record["at"], r"^shell/src/crash_hooks\.cpp:\d+:\d+$")
            self.assertIs(record["restarted"], n < 4)
            if n < 4:
                known.append(self.wait_new_program(known))
                self.window()
        log = app.debug_log(self.s)
        self.assertEqual(log.count("[rescue] test stop 1"), 4)
        self.assertEqual(log.count("; starting again"), 3)
        self.assertEqual(log.count("stopped too often in a row, staying closed"), 1)
        self.wait_for(lambda: not programs_of(self.s), "the last copy ending")
        time.sleep(3)
        self.assertEqual(programs_of(self.s), [], "a fifth copy started")

    def test_a_stuck_loop_is_ended_by_the_watchdog_and_started_again(self):
        program, _ = self.started()
        known = programs_of(self.s)
        self.assertTrue(self.post(WM_APP_RESCUE_TEST, 3))
        self.wait_record(1)
        # The record is final once the failing copy has ended.
        self.assertEqual(program.wait(app.QUIT_BOUND), 1)
        record = crash_record(self.s)
        self.assertEqual(record["kind"], "stuck")
        self.assertEqual(record["thread"], "main")
        self.assertEqual(record["at"], "messages")
        self.assertRegex(record["message"], r"^no turn for (4[5-9]|5\d) s$")
        self.assertIs(record["restarted"], True)
        self.wait_new_program(known)
        self.window()
        # The new copy reports the record once.
        self.wait_for(lambda: (crash_record(self.s) or {}).get("reported") is True,
                      "the record marked reported")
        self.assertIn("[rescue] the last run stopped: stuck at messages (thread main)",
                      app.debug_log(self.s))


class Desktop(PartsCase):
    def test_lock_unlock_sleep_and_wake_pause_and_resume(self):
        self.started()
        self.s.move_pointer(5, 5)  # away from the character: its moves prove the desktop in use
        steps = [(WM_WTSSESSION_CHANGE, 7, "[app] paused (locked true, screen off false, "
                                           "full-screen game false, asleep false)"),
                 (WM_WTSSESSION_CHANGE, 4, None),  # a logon elsewhere changes nothing
                 (WM_WTSSESSION_CHANGE, 8, "[app] playing again"),
                 (WM_POWERBROADCAST, PBT_APMSUSPEND, "[app] the computer goes to sleep"),
                 (WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, "[app] the computer woke up"),
                 # The same wake, woken by the user: no second resume.
                 (WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, None)]
        for message, wparam, line in steps:
            before = app.debug_log(self.s)
            self.assertTrue(self.post(message, wparam))
            if line is None:
                time.sleep(1)
                later = app.debug_log(self.s)[len(before):]
                self.assertNotIn("[app] paused", later)
                self.assertNotIn("[app] playing again", later)
                continue
            self.wait_for(lambda: line in app.debug_log(self.s)[len(before):], line)
        log = app.debug_log(self.s)
        self.assertEqual(log.count("[app] paused (locked true"), 1)
        self.assertEqual(log.count("[app] paused (locked false, screen off false, "
                                   "full-screen game false, asleep true)"), 1)
        self.assertEqual(log.count("[app] playing again"), 2)
        self.assertEqual(log.count("[app] the computer woke up"), 1, log)


class OpenAtLogin(PartsCase):
    def run_values(self):
        result = subprocess.run([desktop.wine_loader(), "reg", "query", RUN_KEY], env=self.s.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        return result.stdout.replace("\r", "")

    def test_an_installed_copy_switches_it_on_once_a_copy_elsewhere_does_not(self):
        program = self.start()
        self.window()
        self.wait_for(lambda: os.path.exists(os.path.join(app.data_folder(self.s), "settings.json")),
                      "the settings written at start")
        self.assertIs(app.read_settings(self.s).get("openAtLoginDefaulted", False), False)
        self.assertNotIn("Tovi", self.run_values())
        self.assertTrue(self.post(0x8005, 2))  # quit, as an installer would ask
        self.assertEqual(program.wait(app.QUIT_BOUND), 0)

        folder = os.path.join(self.s.local_appdata(), "Programs", "Tovi")
        os.makedirs(folder)
        for name in ("Tovi.exe", "pet.ico"):
            shutil.copy(os.path.join(os.path.dirname(ARGS.exe), name), folder)
        user = os.path.basename(os.path.dirname(os.path.dirname(self.s.local_appdata())))
        windows_path = "C:\\users\\%s\\AppData\\Local\\Programs\\Tovi\\Tovi.exe" % user
        program = self.start(exe=windows_path)
        self.window()
        self.wait_for(lambda: app.read_settings(self.s).get("openAtLoginDefaulted") is True,
                      "openAtLoginDefaulted in the settings")
        values = self.run_values()
        self.assertIn('    Tovi    REG_SZ    "%s"\n' % windows_path, values)


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--exe", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--character", required=True)
    p.add_argument("--analytics-port", type=int, required=True)
    p.add_argument("--post", required=True)
    ARGS, rest = p.parse_known_args()
    app.ARGS = ARGS
    lock = app.hold_port(ARGS.analytics_port)  # noqa: F841 (held until the process ends)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
