#!/usr/bin/env python3
"""An installed copy updates itself under Wine: version 0.2.2, installed
with its real silent installer, finds 0.2.3 in a feed the loopback canvas
server serves, downloads and verifies it, quits with reason "update", and
the installer it starts (as an update, /UPDATE) installs 0.2.3 and starts it
as an ordinary start: she comes back where she was put, not as after a
first install. An installer changed after signing, a wrong length and an
older version are each refused with a debug.log line, and nothing is run.
An installer changed between its check and its start is not started: she
is started again, and her next check installs the good one.

  update_test.py --old-setup SETUP.exe --new-setup SETUP.exe --tool pondel-tool.exe
                 --key SIGNING-KEY --character DIR --analytics-port N

Both installers carry the test build whose analytics host is the loopback
server on --analytics-port and whose updater key is the one of --key.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "scripts", "desktop"))
sys.path.insert(0, HERE)

import session as desktop  # noqa: E402
import app_test  # noqa: E402

ARGS = None
NAME = "Tovi"
# Installing, a check, a download, a quit and a second install, each a few
# seconds under Wine; every wait is bounded.
UPDATE_BOUND = 180
# From the install to the check's verdict: a start, a feed and a download.
REFUSAL_BOUND = 90


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


APPCAST = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>{name}</title>
    <item>
      <title>{name} {version}</title>
      <sparkle:version>{version}</sparkle:version>
      <enclosure url="{url}" sparkle:os="windows-x64" type="application/octet-stream" {signed}/>
    </item>
  </channel>
</rss>
"""


class Update(unittest.TestCase):
    def setUp(self):
        self.s = app_test.Session(size=app_test.SCREEN)
        self.s.start()
        self.addCleanup(self.s.stop)
        self.work = tempfile.mkdtemp(prefix="pondel-update-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.installed = os.path.join(self.s.local_appdata(), "Programs", NAME)
        self.log = ""

    def events(self, name):
        return [e for e in app_test.batches(self.s) if e["event"] == name]

    def installed_version(self):
        try:
            with open(os.path.join(self.installed, "character.json"), encoding="utf-8") as f:
                return json.load(f).get("version")
        except (OSError, ValueError):
            return None

    def installed_files(self):
        """Each installed file's SHA-256, by name."""
        files = {}
        for name in sorted(os.listdir(self.installed)):
            path = os.path.join(self.installed, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    files[name] = hashlib.sha256(f.read()).hexdigest()
        return files

    def install_and_serve(self, setup, version, tamper=False, length_change=0, publish_now=True,
                          server=(), idle="0"):
        """Serves a feed whose one item is setup as version, signed with --key;
        tamper changes one byte of the served file after signing, length_change
        is added to the length the feed gives. Then installs 0.2.2 with its
        silent installer, which starts it; returns the app's environment and
        the installer's address path. publish_now=False serves a feed with
        nothing newer instead; self.publish() serves the item later. server:
        the canvas server's fault switches; idle: APP_UPDATE_IDLE_SECONDS."""
        s = self.s
        served = os.path.join(self.work, "served")
        shutil.copytree(ARGS.character, served)
        file_name = "%s-%s.exe" % (NAME, version)
        path = os.path.join(served, file_name)
        shutil.copy(setup, path)
        code, out, err = s.run_exe(ARGS.tool, ["sign-update", windows_path(ARGS.key), windows_path(path)],
                                   env=s.env(), timeout=60)
        self.assertEqual(code, 0, out + err)
        signed = out.strip()
        if tamper:
            with open(path, "r+b") as f:
                f.seek(os.path.getsize(path) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x01]))
        if length_change:
            signed = re.sub(r'length="(\d+)"', lambda m: 'length="%d"' % (int(m.group(1)) + length_change),
                            signed)

        desktop.wait_until(lambda: not app_test.port_open(ARGS.analytics_port), 300,
                           "the analytics port", interval=0.5)
        base = s.start_canvas(served, extra=("--port", str(ARGS.analytics_port), *server))
        root = base[:-len("/v1")]
        appcast = os.path.join(served, "appcast.xml")

        def publish(offered=version):
            with open(appcast, "w", encoding="utf-8") as f:
                f.write(APPCAST.format(name=NAME, version=offered, url=root + "/media/" + file_name,
                                       signed=signed))
        self.publish = publish
        publish(version if publish_now else "0.2.1")

        env = s.app_env(extra={"APP_FEED_URL": root + "/media/appcast.xml",
                               "APP_UPDATE_IDLE_SECONDS": idle})
        code, out, err = s.run_exe(ARGS.old_setup, ["/S"], env=env, timeout=120)
        self.assertEqual(code, 0, out + err)
        return env, "/media/" + file_name

    def keep_log(self):
        """Reads debug.log into self.log and shows it, also when a wait ran out."""
        self.log = app_test.debug_log(self.s)
        sys.stderr.write("--- debug.log\n" + self.log)

    def requests(self):
        with open(self.s.canvas_log, encoding="utf-8") as f:
            return f.read()

    def test_an_installed_copy_updates_itself_to_the_newer_version(self):
        s = self.s
        env, installer = self.install_and_serve(ARGS.new_setup, "0.2.3")

        def updated():
            return self.events("character_app_updated")

        def new_version_opened():
            return [e for e in self.events("character_app_opened")
                    if e["properties"]["app_version"] == "0.2.3"]

        try:
            desktop.wait_until(lambda: self.installed_version() == "0.2.3", UPDATE_BOUND,
                               "version 0.2.3 installed", interval=0.5)
            # Its first batch goes out at the latest when it quits.
            if not updated():
                s.run_exe(os.path.join(self.installed, NAME + ".exe"), ["--quit-running"], env=env,
                          timeout=90)
            desktop.wait_until(lambda: updated() and new_version_opened(), 60,
                               "character_app_updated", interval=0.5)
        finally:
            self.keep_log()
        self.assertEqual(updated()[0]["properties"]["previous_version"], "0.2.2")
        # An update is no install: the new version started as any start does.
        self.assertIs(new_version_opened()[0]["properties"]["self_installed"], False,
                      "0.2.3 was started with --installed")
        self.assertIn("[app] installing version 0.2.3", self.log)
        closed = app_test.closed_reasons(s)
        self.assertIn("update", closed)
        requests = self.requests()
        self.assertIn("/media/appcast.xml", requests)
        self.assertIn(installer, requests)

    def test_an_update_leaves_her_where_she_was_put(self):
        s = self.s
        env, _ = self.install_and_serve(ARGS.new_setup, "0.2.3", publish_now=False)
        exe = os.path.join(self.installed, NAME + ".exe")
        try:
            # Installed and started: nothing newer yet. She is put elsewhere.
            desktop.wait_until(lambda: "[app] update check: no version newer than 0.2.2"
                               in app_test.debug_log(s), REFUSAL_BOUND, "the first check", interval=0.5)
            w = s.find_window(app_test.TITLE, timeout=app_test.START_BOUND, min_size=app_test.SIDE)
            start = (w.x + app_test.SIDE // 2, w.y + app_test.SIDE // 2)
            s.drag(start, (start[0] + 250, start[1] + 150))
            moved = desktop.wait_until(lambda: (lambda n: n if n and (n.x, n.y) != (w.x, w.y) else None)(
                s.window(w.id)), 30, "the window to move", interval=0.1)
            put = (moved.x, moved.y)
            self.assertEqual(put, (w.x + 250, w.y + 150))
            desktop.wait_until(lambda: (lambda p: p and (p["x"], p["y"]) == put)(
                app_test.read_settings(s).get("position")), 30, "the saved position", interval=0.2)
            code, out, err = s.run_exe(exe, ["--quit-running"], env=env, timeout=90)
            self.assertEqual(code, 0, out + err)
            desktop.wait_until(lambda: not [x for x in s.windows() if x.title == app_test.TITLE], 60,
                               "the window to go", interval=0.2)

            # Her next start finds 0.2.3 and updates at once (idle limit 0).
            self.publish()
            s.start_exe(exe, [], env=env)
            desktop.wait_until(lambda: self.installed_version() == "0.2.3", UPDATE_BOUND,
                               "version 0.2.3 installed", interval=0.5)
            # 0.2.2 is gone once its file was replaced (X may give the new
            # window the old one's id): the window now is 0.2.3's.
            again = desktop.wait_until(
                lambda: next((x for x in s.windows() if x.title == app_test.TITLE
                              and x.width >= app_test.SIDE), None), 60, "0.2.3's window", interval=0.2)
            self.assertEqual((again.x, again.y), put, "0.2.3 did not come back where she was put")
            self.assertEqual((lambda p: (p["x"], p["y"]))(app_test.read_settings(s)["position"]), put)
            code, out, err = s.run_exe(exe, ["--quit-running"], env=env, timeout=90)
            self.assertEqual(code, 0, out + err)
            opened = desktop.wait_until(lambda: [e for e in self.events("character_app_opened")
                                                 if e["properties"]["app_version"] == "0.2.3"], 60,
                                        "0.2.3's character_app_opened", interval=0.5)
        finally:
            self.keep_log()
        self.assertIs(opened[0]["properties"]["self_installed"], False)
        self.assertEqual([e["properties"]["previous_version"] for e in self.events("character_app_updated")],
                         ["0.2.2"])
        self.assertEqual((lambda p: (p["x"], p["y"]))(app_test.read_settings(s)["position"]), put)
        self.assertEqual(app_test.closed_reasons(s), ["reinstall", "update", "reinstall"])

    def test_an_installer_changed_after_its_check_is_not_started_and_she_comes_back(self):
        """Verified, then changed while she waits for the user to be idle: the
        start checks it again, refuses it, and starts her again instead of
        leaving her gone; her next check installs the good one."""
        s = self.s
        file_name = "%s-0.2.3.exe" % NAME
        # The installer's answer waits, and she is kept busy meanwhile, so the
        # verified download waits for 6 s of idleness: time to change it.
        env, _ = self.install_and_serve(ARGS.new_setup, "0.2.3", idle="6",
                                        server=("--delay", "6", "--fault-file", file_name))
        downloaded = os.path.join(app_test.data_folder(s), "updates", "update-installer.exe")
        try:
            w = s.find_window(app_test.TITLE, timeout=app_test.START_BOUND, min_size=app_test.SIDE)
            centre = (w.x + app_test.SIDE // 2, w.y + app_test.SIDE // 2)

            def verified():
                # A hand on her: input over her window keeps her from being idle.
                s.move_pointer(centre[0] + int(time.time() * 10) % 7 - 3, centre[1])
                return " downloaded and verified" in app_test.debug_log(s)
            desktop.wait_until(verified, REFUSAL_BOUND, "the verified download", interval=0.3)
            with open(downloaded, "r+b") as f:
                f.seek(os.path.getsize(downloaded) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x01]))
            s.move_pointer(0, 0)
            desktop.wait_until(lambda: self.installed_version() == "0.2.3", UPDATE_BOUND,
                               "version 0.2.3 installed on her next check", interval=0.5)
            if not [e for e in self.events("character_app_opened") if e["properties"]["app_version"] == "0.2.3"]:
                s.run_exe(os.path.join(self.installed, NAME + ".exe"), ["--quit-running"], env=env, timeout=90)
            desktop.wait_until(lambda: [e for e in self.events("character_app_opened")
                                        if e["properties"]["app_version"] == "0.2.3"], 60,
                               "0.2.3's character_app_opened", interval=0.5)
        finally:
            self.keep_log()
        refused = "no longer checks: the signature does not match"
        self.assertIn(refused, self.log)
        self.assertIn("[app] update install: starting the app again", self.log)
        self.assertLess(self.log.index(refused), self.log.index("[app] update install: starting the app again"))
        opened = [e["properties"]["app_version"] for e in self.events("character_app_opened")]
        self.assertEqual(opened[:2], ["0.2.2", "0.2.2"], "she was not started again as 0.2.2")
        self.assertEqual(app_test.closed_reasons(s)[:2], ["update", "update"])

    def assert_refused(self, setup, version, says, downloaded=True, **change):
        """Installs 0.2.2 against a feed of one item that must be refused, and
        waits for the debug.log line that says so. Nothing may be run: the app
        runs on as 0.2.2 until it is asked to quit (reason "reinstall",
        never "update"), the installed files stay as they were and no
        download is kept. downloaded: whether the installer is fetched at
        all."""
        s = self.s
        env, installer = self.install_and_serve(setup, version, **change)
        as_installed = self.installed_files()
        says = "[app] update check: " + says
        # The verdict either way, so that an accepted update fails at once.
        verdicts = (says, " downloaded and verified", "[app] installing version")
        try:
            desktop.wait_until(lambda: any(v in app_test.debug_log(s) for v in verdicts), REFUSAL_BOUND,
                               "the update check's verdict", interval=0.5)
            self.assertIn(says, app_test.debug_log(s))
            code, out, err = s.run_exe(os.path.join(self.installed, NAME + ".exe"), ["--quit-running"],
                                       env=env, timeout=90)
            self.assertEqual(code, 0, out + err)
            desktop.wait_until(lambda: app_test.closed_reasons(s), 60, "character_app_closed",
                               interval=0.5)
        finally:
            self.keep_log()
        self.assertEqual(app_test.closed_reasons(s), ["reinstall"])
        self.assertNotIn("[app] installing version", self.log)
        self.assertNotIn("[app] update install: ", self.log)
        self.assertEqual(self.installed_files(), as_installed)
        self.assertEqual({e["properties"]["app_version"] for e in
                          self.events("character_app_opened") + self.events("character_app_closed")},
                         {"0.2.2"})
        updates = os.path.join(app_test.data_folder(s), "updates")
        self.assertEqual(os.listdir(updates) if os.path.isdir(updates) else [], [])
        requests = self.requests()
        self.assertIn("/media/appcast.xml", requests)
        if downloaded:
            self.assertIn(installer, requests)
        else:
            self.assertNotIn(installer, requests)

    def test_an_installer_changed_after_signing_is_refused(self):
        self.assert_refused(ARGS.new_setup, "0.2.3",
                            "the download of version 0.2.3 was refused: the signature does not match",
                            tamper=True)

    def test_a_wrong_length_is_refused(self):
        size = os.path.getsize(ARGS.new_setup)
        self.assert_refused(ARGS.new_setup, "0.2.3",
                            "the download of version 0.2.3 was refused: the server announces %d bytes, "
                            "the feed %d" % (size, size - 1), length_change=-1)

    def test_an_older_version_is_never_fetched(self):
        self.assert_refused(ARGS.old_setup, "0.2.1", "no version newer than 0.2.2", downloaded=False)


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--old-setup", "--new-setup", "--tool", "--key", "--character"):
        p.add_argument(name, required=True)
    p.add_argument("--analytics-port", type=int, required=True)
    ARGS, rest = p.parse_known_args()
    lock = app_test.hold_port(ARGS.analytics_port)  # noqa: F841 (held until the process ends)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
