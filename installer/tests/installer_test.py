#!/usr/bin/env python3
"""The installer under Wine, for real: install, reinstall, uninstall, each
silent, in a copy of the shared prepared prefix of our own, and an update
install (/UPDATE).

  installer_test.py --setup Tovi-setup.exe --wine-run scripts/wine-run
                    --name Tovi --exe Tovi.exe --bundle-id app.pondel.tovi

The installed executable is a stand-in that records its arguments; the test
checks the files, the shortcut and the registry it left, never only exit
codes. Only this test's own wineserver is ended.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
STEP_TIMEOUT_S = 90

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


class Prefix:
    """A copy of the prepared prefix; its wineserver ends with the test."""

    def __init__(self, wine_run, work):
        self.wine_run = wine_run
        cache = os.environ.get("PONDEL_CACHE", os.path.expanduser("~/.cache/pondel"))
        base = os.environ.get("PONDEL_WINEPREFIX", os.path.join(cache, "wineprefix"))
        if not os.path.exists(os.path.join(base, ".pondel-ready")):
            # wine-run prepares the shared prefix on first use.
            subprocess.run([wine_run, "cmd.exe", "/c", "exit", "0"], timeout=STEP_TIMEOUT_S,
                           stdout=subprocess.DEVNULL, check=False)
        self.path = os.path.join(work, "prefix")
        shutil.copytree(base, self.path, symlinks=True)
        self.env = dict(os.environ, WINEPREFIX=self.path, HOME=os.path.join(work, "home"),
                        PONDEL_WINE_PERSIST="0",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d")
        os.makedirs(self.env["HOME"], exist_ok=True)
        users = [u for u in glob.glob(os.path.join(self.path, "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        self.user = users[0]
        self.local = os.path.join(self.user, "AppData", "Local")
        self.start_menu = os.path.join(self.user, "AppData", "Roaming", "Microsoft", "Windows",
                                       "Start Menu", "Programs")
        self.wineserver = ("/usr/lib/wine/wineserver64" if os.path.exists("/usr/lib/wine/wineserver64")
                           else "wineserver")

    def run(self, *args, env=None):
        r = subprocess.run([self.wine_run, *args], env=dict(self.env, **(env or {})),
                           capture_output=True, text=True, timeout=STEP_TIMEOUT_S, check=False)
        # Whatever the program started (the installer's Exec) ends too.
        self.wait()
        return r

    def wait(self):
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=STEP_TIMEOUT_S, check=False)

    def reg_query(self, key, value=None):
        args = ["reg.exe", "query", key] + (["/v", value] if value else [])
        r = self.run(*args)
        return r.returncode, r.stdout

    def end(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, timeout=STEP_TIMEOUT_S, check=False)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--setup", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--exe", required=True)
    p.add_argument("--bundle-id", required=True)
    a = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="pondel-installer-") as work:
        prefix = Prefix(a.wine_run, work)
        try:
            run_cases(prefix, a, work)
        finally:
            prefix.end()
    return 1 if failures else 0


def run_cases(prefix, a, work):
    log = os.path.join(work, "standin.log")
    standin = {"PONDEL_STANDIN_LOG": windows_path(log)}
    folder = os.path.join(prefix.local, "Programs", a.name)
    windows_folder = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (
        os.path.basename(prefix.user), a.name)
    exe = os.path.join(folder, a.exe)
    shortcut = os.path.join(prefix.start_menu, a.name + ".lnk")
    data = os.path.join(prefix.local, a.bundle_id)
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
        f.write('{"soundOn": false}\n')

    # First install: nothing to quit, the new copy started with --installed.
    r = prefix.run(windows_path(a.setup), "/S", env=standin)
    check(r.returncode == 0, "setup /S exits 0: %r" % (r,))
    for name in (a.exe, "pet.ico", "character.json", "uninstall.exe"):
        check(os.path.isfile(os.path.join(folder, name)), "installed %s" % name)
    check(os.path.getsize(exe) > 0 if os.path.exists(exe) else False, "the executable has content")
    check(os.path.isfile(shortcut), "Start-menu shortcut at %s" % shortcut)
    check(read(log) == "ran --installed\n", "first install starts the copy: %r" % read(log))

    code, out = prefix.reg_query(UNINSTALL + "\\" + a.name)
    check(code == 0, "installed-apps entry exists: %r" % out)
    for value, expected in (("DisplayName", a.name), ("DisplayVersion", "0.2.3"),
                            ("InstallLocation", windows_folder),
                            ("UninstallString", '"%s\\uninstall.exe"' % windows_folder)):
        line = next((l for l in out.splitlines() if l.strip().startswith(value + " ")), "")
        check(line.rstrip("\r").endswith(expected), "%s is %r: %r" % (value, expected, line))

    # Reinstall: the installed copy is asked to quit before the copy, and a
    # quiet install (/NOSTART, the updater's "quit") starts nothing.
    open(log, "w", encoding="utf-8").close()
    r = prefix.run(windows_path(a.setup), "/S", "/NOSTART", env=standin)
    check(r.returncode == 0, "reinstall exits 0: %r" % (r,))
    check(read(log) == "ran --quit-running\n", "reinstall quits the old copy only: %r" % read(log))
    check(os.path.isfile(exe), "the executable is still installed")

    # An update (/UPDATE, the updater's "update"): the new copy starts as at
    # any start, without --installed, so she stays where she stood.
    open(log, "w", encoding="utf-8").close()
    r = prefix.run(windows_path(a.setup), "/S", "/UPDATE", env=standin)
    check(r.returncode == 0, "update install exits 0: %r" % (r,))
    check(read(log) == "ran --quit-running\nran\n",
          "an update quits the old copy and starts the new one plainly: %r" % read(log))

    # The user switched open-at-login on, and off on the Startup-apps page;
    # an update waits in the data folder. Uninstalling removes all three.
    r = prefix.run("reg.exe", "add", RUN, "/v", a.name, "/t", "REG_SZ", "/d",
                   '"%s\\%s"' % (windows_folder, a.exe), "/f")
    check(r.returncode == 0, "Run value written for the test: %r" % (r,))
    check(prefix.reg_query(RUN, a.name)[0] == 0, "Run value readable before uninstall")
    r = prefix.run("reg.exe", "add", APPROVED, "/v", a.name, "/t", "REG_BINARY", "/d",
                   "030000000000000000000000", "/f")
    check(r.returncode == 0, "StartupApproved value written for the test: %r" % (r,))
    check(prefix.reg_query(APPROVED, a.name)[0] == 0, "StartupApproved value readable")
    updates = os.path.join(data, "updates")
    os.makedirs(updates)
    with open(os.path.join(updates, "update-installer.exe"), "wb") as f:
        f.write(b"MZ" + bytes(4 * 1024 * 1024))
    kept = {"crash.json": '{"kept": true}\n', "debug.log": "[app] kept\n"}
    for name, text in kept.items():
        with open(os.path.join(data, name), "w", encoding="utf-8") as f:
            f.write(text)

    open(log, "w", encoding="utf-8").close()
    r = prefix.run(windows_path(os.path.join(folder, "uninstall.exe")), "/S",
                   "_?=" + windows_folder, env=standin)
    check(r.returncode == 0, "uninstall exits 0: %r" % (r,))
    check(read(log) == "ran --quit-running uninstall\n", "uninstall quits the copy: %r" % read(log))
    for name in (a.exe, "pet.ico", "character.json"):
        check(not os.path.exists(os.path.join(folder, name)), "uninstalled %s" % name)
    check(not os.path.exists(shortcut), "shortcut removed")
    check(prefix.reg_query(UNINSTALL + "\\" + a.name)[0] != 0, "installed-apps entry removed")
    check(prefix.reg_query(RUN, a.name)[0] != 0, "Run value removed")
    check(prefix.reg_query(APPROVED, a.name)[0] != 0, "StartupApproved value removed")
    check(not os.path.exists(updates), "the downloaded update removed")
    check(read(os.path.join(data, "settings.json")) == '{"soundOn": false}\n',
          "the data folder's settings stay")
    for name, text in kept.items():
        check(read(os.path.join(data, name)) == text, "the data folder's %s stays" % name)


if __name__ == "__main__":
    sys.exit(main())
