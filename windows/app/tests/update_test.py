#!/usr/bin/env python3
"""An installed copy updates itself under Wine: version 0.2.2, installed
with its real silent installer, finds 0.2.3 in a feed the loopback canvas
server serves, downloads and verifies it, quits with reason "update", and
the installer it starts installs 0.2.3 and starts it with --installed.
An installer changed after signing, a wrong length and an older version
are each refused with a debug.log line, and nothing is run.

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

    def install_and_serve(self, setup, version, tamper=False, length_change=0):
        """Serves a feed whose one item is setup as version, signed with --key;
        tamper changes one byte of the served file after signing, length_change
        is added to the length the feed gives. Then installs 0.2.2 with its
        silent installer, which starts it; returns the app's environment and
        the installer's address path."""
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
        base = s.start_canvas(served, extra=("--port", str(ARGS.analytics_port)))
        root = base[:-len("/v1")]
        with open(os.path.join(served, "appcast.xml"), "w", encoding="utf-8") as f:
            f.write(APPCAST.format(name=NAME, version=version, url=root + "/media/" + file_name,
                                   signed=signed))

        env = s.app_env(extra={"APP_FEED_URL": root + "/media/appcast.xml",
                               "APP_UPDATE_IDLE_SECONDS": "0"})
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
        # The installer started the new version with --installed.
        self.assertIs(new_version_opened()[0]["properties"]["self_installed"], True,
                      "0.2.3 was not started with --installed")
        self.assertIn("[app] installing version 0.2.3", self.log)
        closed = app_test.closed_reasons(s)
        self.assertIn("update", closed)
        requests = self.requests()
        self.assertIn("/media/appcast.xml", requests)
        self.assertIn(installer, requests)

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
