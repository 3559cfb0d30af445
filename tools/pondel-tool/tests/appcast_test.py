#!/usr/bin/env python3
"""pondel-tool appcast and appcast-check over real installers (makensis with
the character's installer script), and verify-update's size cap.

  appcast_test.py --tool pondel-tool --nsi installer/character.nsi --icon ICON.ico
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ARGS = None
URL = "https://updates.example.test/Tovi-%s.exe"


def run(*args):
    return subprocess.run([ARGS.tool, *args], capture_output=True, text=True, timeout=60)


class Appcast(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="pondel-appcast-")
        w = cls.work.name
        cls.key = os.path.join(w, "key")
        r = run("keygen", cls.key)
        assert r.returncode == 0, r.stderr
        cls.public = r.stdout.strip()
        exe = os.path.join(w, "Tovi.exe")
        with open(exe, "wb") as f:
            f.write(b"MZ" + bytes(1000))
        cls.setups = {}
        for version in ("0.2.3", "0.2.4"):
            setup = os.path.join(w, "Tovi-%s-setup.exe" % version)
            r = subprocess.run(["makensis", "-V1", "-DNAME=Tovi", "-DEXE_NAME=Tovi.exe", "-DEXE_PATH=" + exe,
                                "-DICON=" + ARGS.icon, "-DVERSION=" + version, "-DVERSION4=%s.0" % version,
                                "-DBUNDLE_ID=app.pondel.test", "-DOUTFILE=" + setup, ARGS.nsi],
                               capture_output=True, text=True, timeout=120)
            assert r.returncode == 0, r.stdout + r.stderr
            cls.setups[version] = setup

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def feed(self, version, *more):
        r = run("appcast", "--key", self.key, "--version", version, "--url", URL % version,
                self.setups[version], *more)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def write(self, name, text):
        path = os.path.join(self.work.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def check_feed(self, path, running):
        r = run("appcast-check", path, "--running", running)
        return r.returncode, r.stdout.splitlines()

    def test_a_new_feed_holds_a_signed_item_the_updater_chooses(self):
        text = self.feed("0.2.3", "--short-version", "0.2.3 (spring)")
        root = ET.fromstring(text)
        self.assertEqual((root.tag, root.get("version")), ("rss", "2.0"))
        items = root.findall("channel/item")
        self.assertEqual(len(items), 1)
        self.assertRegex(items[0].findtext("pubDate"),
                         r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         r"\d{4} \d\d:\d\d:\d\d \+0000$")
        self.assertEqual(items[0].findtext("title"), "Tovi 0.2.3 (spring)")
        code, lines = self.check_feed(self.write("one.xml", text), "0.2.2")
        self.assertEqual(code, 0, lines)
        size = os.path.getsize(self.setups["0.2.3"])
        self.assertEqual(json.loads(lines[0]), {"version": "0.2.3", "url": URL % "0.2.3", "length": size})
        # Its signature is the updater's.
        signature = re.search(r'sparkle:edSignature="([^"]+)"', text).group(1)
        r = run("verify-update", self.public, self.setups["0.2.3"], signature)
        self.assertEqual((r.returncode, r.stdout), (0, "ok\n"), r.stderr)
        # Nothing newer for a copy that runs 0.2.3.
        code, lines = self.check_feed(self.write("one.xml", text), "0.2.3")
        self.assertEqual((code, lines), (1, ["none", "passed over item 1: version 0.2.3 is not newer than 0.2.3"]))

    def test_an_item_added_to_a_feed_comes_first_and_the_rest_stays_as_it_was(self):
        first = self.feed("0.2.3")
        # A maker's hand-kept extras survive byte for byte.
        first = first.replace("</channel>", "  <item><title>notes</title><sparkle:channel>beta</sparkle:channel>"
                              "</item>\n  </channel>")
        path = self.write("feed.xml", first)
        both = self.feed("0.2.4", "--feed", path)
        old_items = re.findall(r"<item>.*?</item>", first, re.S)
        for old in old_items:
            self.assertIn(old, both)
        self.assertLess(both.index("0.2.4"), both.index(old_items[0]))
        self.assertTrue(both.startswith(first[:first.index("<item>")]))
        code, lines = self.check_feed(self.write("both.xml", both), "0.2.2")
        self.assertEqual(code, 0, lines)
        self.assertEqual(json.loads(lines[0])["version"], "0.2.4")
        self.assertEqual(lines[1:], ["passed over item 2: version 0.2.3: item 1 offers version 0.2.4",
                                     'passed over item 3: channel "beta": this build follows no channel'])

    def test_refusals(self):
        path = self.write("feed.xml", self.feed("0.2.3"))
        cases = [
            ("a version the record does not say",
             ["--version", "0.2.4", "--url", URL % "0.2.4", self.setups["0.2.3"]],
             "version record says 0.2.3, not 0.2.4"),
            ("a version the feed has", ["--version", "0.2.3", "--url", URL % "0.2.3", "--feed", path,
                                        self.setups["0.2.3"]], "already has version 0.2.3"),
            ("a plain http address", ["--version", "0.2.3", "--url", "http://updates.example.test/T.exe",
                                      self.setups["0.2.3"]], "is not an https address"),
            ("not an installer", ["--version", "0.2.3", "--url", URL % "0.2.3", self.key],
             "not a Windows executable"),
            ("a broken feed", ["--version", "0.2.4", "--url", URL % "0.2.4", "--feed",
                               self.write("broken.xml", "<rss><channel>"), self.setups["0.2.4"]],
             "not well-formed"),
        ]
        for name, args, says in cases:
            with self.subTest(name):
                r = run("appcast", "--key", self.key, *args)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(says, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_verify_update_refuses_a_file_above_the_cap_unread(self):
        big = os.path.join(self.work.name, "big.exe")
        with open(big, "wb") as f:
            f.truncate(256 * 1024 * 1024 + 1)  # sparse: nothing is written
        r = run("verify-update", self.public, big, "A" * 86 + "==")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("the file has 268435457 bytes, more than the largest installer this build takes "
                      "(268435456 bytes)", r.stderr)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ("--tool", "--nsi", "--icon"):
        p.add_argument(name, required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
