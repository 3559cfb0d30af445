#!/usr/bin/env python3
"""How the run command ends, with the probe window standing in for the
character: on Ctrl-C and when the program exits by itself, and in both cases
nothing it started is left running.

  run_command_test.py --probe desktop-probe.exe [unittest options]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import session  # noqa: E402

PROBE = None
TOVI = os.path.join(session.REPO, "tools", "demo-character", "tovi")


class Run:
    """scripts/run.sh in the background, its output read as it comes."""

    def __init__(self, work):
        folder = os.path.join(work, "character")
        shutil.copytree(TOVI, folder)
        with open(os.path.join(folder, "character.json"), encoding="utf-8") as f:
            config = json.load(f)
        config["name"] = "desktop-probe"   # the probe's own title
        with open(os.path.join(folder, "character.json"), "w", encoding="utf-8") as f:
            json.dump(config, f)
        self.prefix = os.path.join(work, "prefix")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["PONDEL_APP_EXE"] = PROBE
        self.out_path = os.path.join(work, "run.out")
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen(
                [os.path.join(session.REPO, "scripts", "run.sh"), "--no-build", "--character", folder,
                 "--prefix", self.prefix, "--shots", os.path.join(work, "shots"), "--shot-after", "0.5"],
                env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout=90):
        def seen():
            m = re.search(pattern, self.output(), re.M)
            if not m and self.proc.poll() is not None:
                raise AssertionError("run.sh ended (%s) before /%s/:\n%s" % (self.proc.returncode, pattern,
                                                                            self.output()))
            return m
        return session.wait_until(seen, timeout, pattern)

    def end(self, timeout=60):
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class Ending(unittest.TestCase):
    def assert_all_gone(self, out, pids, prefix):
        for pid in pids:
            self.assertFalse(alive(pid), out)
        self.assertEqual(session.wineserver_sockets(prefix), [])

    def started(self, run):
        """The pids of the program, Xvfb and the canvas server."""
        xvfb = int(run.wait_for(r"^run: display :\d+ \(Xvfb pid (\d+)\)$").group(1))
        canvas = int(run.wait_for(r"^run: canvas server at \S+ \(pid (\d+)\)$").group(1))
        program = int(run.wait_for(r"^run: desktop-probe started \(pid (\d+)\)").group(1))
        run.wait_for(r"^run: screenshot after a drag: ")
        return program, xvfb, canvas

    def test_ctrl_c_ends_the_run_and_all_it_started(self):
        with tempfile.TemporaryDirectory(prefix="pondel-run.") as work:
            run = Run(work)
            pids = self.started(run)
            run.proc.send_signal(signal.SIGINT)
            self.assertEqual(run.end(), 0, run.output())
            self.assertIn("run: interrupted", run.output())
            self.assert_all_gone(run.output(), pids, run.prefix)

    def test_program_exit_ends_the_run(self):
        with tempfile.TemporaryDirectory(prefix="pondel-run.") as work:
            run = Run(work)
            pids = self.started(run)
            display = re.search(r"^run: display (:\d+)", run.output(), re.M).group(1)
            # The probe's own way out, from inside the run's prefix and display.
            s = session.Session(os.path.join(work, "closer"), display=display, prefix=run.prefix)
            subprocess.run([session.wine_loader(), PROBE, "--close", "desktop-probe"], env=s.env(),
                           stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=60)
            self.assertEqual(run.end(), 0, run.output())
            self.assertIn("run: the program exited (code 0)", run.output())
            self.assert_all_gone(run.output(), pids, run.prefix)
            self.assertTrue(os.path.isfile(os.path.join(run.prefix, ".pondel-ready")), "the prefix is kept")


def main():
    global PROBE
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    args, rest = p.parse_known_args()
    PROBE = os.path.abspath(args.probe)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
