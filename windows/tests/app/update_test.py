#!/usr/bin/env python3
"""An installed copy updates itself under Wine: version 0.2.2, installed
with its real silent installer, finds 0.2.3 in a feed the loopback canvas
server serves, downloads and verifies it, quits with reason "update", and
the installer it starts installs 0.2.3 and starts it with --installed.

  update_test.py --old-setup SETUP.exe --new-setup SETUP.exe --tool pondel-tool.exe
                 --key SIGNING-KEY --character DIR --analytics-port N

Both installers carry the test build whose analytics host is the loopback
server on --analytics-port and whose updater key is the one of --key.
"""

import argparse
import json
import os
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
BUNDLE = "app.pondel.tovi"
NAME = "Tovi"
# Installing, a check, a download, a quit and a second install, each a few
# seconds under Wine; every wait is bounded.
UPDATE_BOUND = 180


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


APPCAST = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>{name}</title>
    <item>
      <title>{name} 0.2.3</title>
      <sparkle:version>0.2.3</sparkle:version>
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

    def events(self, name):
        return [e for e in app_test.batches(self.s) if e["event"] == name]

    def test_an_installed_copy_updates_itself_to_the_newer_version(self):
        s = self.s
        served = os.path.join(self.work, "served")
        shutil.copytree(ARGS.character, served)
        shutil.copy(ARGS.new_setup, os.path.join(served, "Tovi-0.2.3.exe"))
        code, out, err = s.run_exe(ARGS.tool, ["sign-update", windows_path(ARGS.key),
                                               windows_path(os.path.join(served, "Tovi-0.2.3.exe"))],
                                   env=s.env(), timeout=60)
        self.assertEqual(code, 0, out + err)

        desktop.wait_until(lambda: not app_test.port_open(ARGS.analytics_port), 300,
                           "the analytics port", interval=0.5)
        base = s.start_canvas(served, extra=("--port", str(ARGS.analytics_port)))
        root = base[:-len("/v1")]
        with open(os.path.join(served, "appcast.xml"), "w", encoding="utf-8") as f:
            f.write(APPCAST.format(name=NAME, url=root + "/media/Tovi-0.2.3.exe", signed=out.strip()))

        env = s.app_env(extra={"APP_FEED_URL": root + "/media/appcast.xml",
                               "APP_UPDATE_IDLE_SECONDS": "0"})
        code, out, err = s.run_exe(ARGS.old_setup, ["/S"], env=env, timeout=120)
        self.assertEqual(code, 0, out + err)

        installed = os.path.join(s.local_appdata(), "Programs", NAME)
        log_path = os.path.join(s.local_appdata(), BUNDLE, "debug.log")

        def updated():
            return self.events("character_app_updated")

        def new_version_installed():
            try:
                with open(os.path.join(installed, "character.json"), encoding="utf-8") as f:
                    return json.load(f).get("version") == "0.2.3"
            except (OSError, ValueError):
                return False

        try:
            desktop.wait_until(new_version_installed, UPDATE_BOUND, "version 0.2.3 installed",
                               interval=0.5)
            # Its first batch goes out at the latest when it quits.
            if not updated():
                s.run_exe(os.path.join(installed, NAME + ".exe"), ["--quit-running"], env=env,
                          timeout=90)
            desktop.wait_until(updated, 60, "character_app_updated", interval=0.5)
        finally:
            log = ""
            if os.path.exists(log_path):
                with open(log_path, encoding="utf-8", errors="replace") as f:
                    log = f.read()
            sys.stderr.write("--- debug.log\n" + log)
        self.assertEqual(updated()[0]["properties"]["previous_version"], "0.2.2")
        self.assertIn("[app] installing version 0.2.3", log)
        closed = app_test.closed_reasons(s)
        self.assertIn("update", closed)
        with open(s.canvas_log, encoding="utf-8") as f:
            requests = f.read()
        self.assertIn("/media/appcast.xml", requests)
        self.assertIn("/media/Tovi-0.2.3.exe", requests)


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
