#!/usr/bin/env python3
"""A desktop session for Windows programs under Wine, for tests and the run
command: a private X server with a window manager and a compositor, the
loopback canvas server, a Wine prefix of its own, and ways to look at the
screen and move the pointer.

As a module (tests put this folder on sys.path):

    with Session(work_dir) as s:           # Xvfb, openbox, xcompmgr, a root
        base = s.start_canvas(folder)       # the canvas server; its API base
        p = s.start_exe(exe, args, env=s.app_env())
        w = s.find_window("Tovi")           # Window(id, x, y, width, height)
        s.drag((w.x + 50, w.y + 50), (w.x + 250, w.y + 90))
        img = s.screenshot(path)            # what the screen shows (blended)

Everything a session starts is ended by its own ids in stop() (or on leaving
the with block): the programs through `wineserver -k` of its own prefix, then
the canvas server, the compositor, the window manager and Xvfb by pid.

As a command, `session.py exec [OPTIONS] -- COMMAND...` runs COMMAND inside a
session; see `session.py exec --help` for the environment it is given.

Threads: a Session belongs to the thread that made it.
"""

import argparse
import contextlib
import dataclasses
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CANVAS_SERVER = os.path.join(REPO, "tools", "canvas-server", "canvas_server.py")
WINE_RUN = os.path.join(REPO, "scripts", "wine-run")
# Without winedbg.exe=d an unhandled crash opens a dialog that never closes.
WINE_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
DEFAULT_KEY = "test-key"
DEFAULT_CANVAS = "00000000-0000-4000-8000-000000000000"


class SessionError(Exception):
    """A part of the session did not start or a bounded wait ran out."""


def cache_dir():
    return os.environ.get("PONDEL_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "pondel")


def prepared_prefix():
    return os.environ.get("PONDEL_WINEPREFIX") or os.path.join(cache_dir(), "wineprefix")


def wine_loader():
    # Debian installs only the 64-bit loader; calling it skips the wrapper's hint.
    if os.access("/usr/lib/wine/wine64", os.X_OK):
        return "/usr/lib/wine/wine64"
    found = shutil.which("wine64") or shutil.which("wine")
    if not found:
        raise SessionError("wine is not installed (scripts/setup.sh windows)")
    return found


def wineserver_binary():
    # Debian's wrapper forces -p0; the real binary takes our -p.
    if os.access("/usr/lib/wine/wineserver64", os.X_OK):
        return "/usr/lib/wine/wineserver64"
    found = shutil.which("wineserver")
    if not found:
        raise SessionError("wineserver is not installed")
    return found


def wineserver_sockets(prefix):
    """The sockets of the wineservers that serve prefix (none when none runs):
    each lives in a folder named after the prefix's device and inode, under
    /tmp/.wine-UID or (Debian) /tmp/wine-XXXXXX."""
    try:
        st = os.stat(prefix)
    except FileNotFoundError:
        return []
    name = "server-%x-%x" % (st.st_dev, st.st_ino)
    sockets = glob.glob(os.path.join("/tmp", ".wine-%d" % os.getuid(), name, "socket"))
    sockets += glob.glob(os.path.join("/tmp", "wine-*", name, "socket"))
    return sockets


def find_screen_grab():
    """The native screen-grab helper: $PONDEL_SCREEN_GRAB, else the native
    build, else the host copy the Windows build makes."""
    candidates = [os.environ.get("PONDEL_SCREEN_GRAB", ""),
                  os.path.join(REPO, "build", "native", "tools", "screen-grab", "screen-grab"),
                  os.path.join(REPO, "build", "windows", "host-tools", "screen-grab", "screen-grab")]
    for c in candidates:
        if c and os.access(c, os.X_OK):
            return c
    raise SessionError("screen-grab is not built (cmake --build --preset native --target screen-grab)")


def wait_until(predicate, timeout, what, interval=0.05):
    """predicate() until it returns something true, at most timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise SessionError("gave up after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def utf8_locale_env(env):
    for name in ("LC_ALL", "LC_CTYPE", "LANG"):
        value = env.get(name, "")
        if value:
            if re.search(r"utf-?8", value, re.I):
                return env
            break
    # Wine's file names follow the locale's charset.
    env["LC_ALL"] = "C.UTF-8"
    return env


# ---------------------------------------------------------------- pictures

@dataclasses.dataclass
class Image:
    """An 8-bit RGB picture, rows top to bottom; alpha only when the file had it."""
    width: int
    height: int
    rgb: bytes
    alpha: bytes = None

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        rows = []
        for row in range(y, y + height):
            start = (row * self.width + x) * 3
            rows.append(self.rgb[start:start + width * 3])
        return Image(width, height, b"".join(rows))

    def count(self, predicate):
        """How many pixels satisfy predicate((r, g, b))."""
        data = self.rgb
        return sum(1 for i in range(0, len(data), 3) if predicate((data[i], data[i + 1], data[i + 2])))


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        elif kind != 0:
            raise SessionError("PNG: unknown filter %d" % kind)
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return bytes(out)


def read_png(path):
    """8-bit RGB or RGBA, non-interlaced PNG (what screen-grab writes) as an Image."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SessionError("%s: not a PNG file" % path)
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise SessionError("%s: no IHDR" % path)
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise SessionError("%s: only 8-bit non-interlaced RGB(A) is read here" % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    if all(raw[y * (stride + 1)] == 0 for y in range(height)):
        pixels = b"".join(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)] for y in range(height))
    else:
        pixels = _unfilter(raw, width, height, bpp)
    if bpp == 4:
        rgba = pixels
        pixels = bytearray(width * height * 3)
        pixels[0::3], pixels[1::3], pixels[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
        return Image(width, height, bytes(pixels), rgba[3::4])
    return Image(width, height, pixels)


# ---------------------------------------------------------------- programs

@dataclasses.dataclass
class Window:
    id: str
    title: str
    x: int
    y: int
    width: int
    height: int


class Program:
    """A Windows program started in the session. pid is the Unix process
    that runs it (Wine's loader becomes the program's process)."""

    def __init__(self, proc, name, stdout_path, stderr_path):
        self.proc = proc
        self.pid = proc.pid
        self.name = name
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r\n", "\n")

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r\n", "\n")

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """The exit code (its low byte, as Wine passes it on), or None if it still runs."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def wait_for_output(self, pattern, timeout):
        """The first match of the regex pattern in standard output."""
        regex = re.compile(pattern, re.M)

        def seen():
            found = regex.search(self.stdout())
            if not found and not self.running():
                found = regex.search(self.stdout())
                if not found:
                    raise SessionError("%s exited (%s) before printing /%s/; stderr: %s"
                                       % (self.name, self.proc.returncode, pattern, self.stderr()[-2000:]))
            return found
        return wait_until(seen, timeout, "/%s/ from %s" % (pattern, self.name))


# ---------------------------------------------------------------- the session

class Session:
    """One desktop session. Arguments:
      work        folder for its files (made if missing; None: a temporary one,
                  removed at stop unless keep=True)
      display     an existing X display to use instead of a private Xvfb
                  (then no window manager, compositor or root is started)
      size        (width, height) of the private screen, 24-bit
      wm          start openbox (hiding windows is slow without one)
      compositor  "xcompmgr" (default), "picom" or None (no blending)
      root        RRGGBB of a root pixmap published in _XROOTPMAP_ID, or None
      prefix      Wine prefix to use and keep (copied from the prepared one
                  when missing); None: a fresh copy in work, removed at stop
      wine        False: no prefix and no wineserver (X and the canvas only)
    """

    def __init__(self, work=None, *, display=None, size=(1024, 768), wm=True,
                 compositor="xcompmgr", root="3060a0", prefix=None, keep=False, wine=True):
        self._own_work = work is None
        self.work = work or tempfile.mkdtemp(prefix="pondel-session.")
        os.makedirs(self.work, exist_ok=True)
        self.keep = keep
        self.size = size
        self.display = display
        self._private_display = display is None
        self._wm = wm
        self._compositor = compositor
        self._root = root
        self._keep_prefix = prefix is not None
        self._wine = wine
        self.prefix = os.path.abspath(prefix) if prefix else os.path.join(self.work, "wineprefix")
        self.home = os.path.join(self.work, "home")
        self.screen_grab = None
        self.canvas_base = None
        self.canvas_key = DEFAULT_KEY
        self.canvas_id = DEFAULT_CANVAS
        self.canvas_log = os.path.join(self.work, "canvas-requests.log")
        self.canvas_batches = os.path.join(self.work, "canvas-batches.log")
        self._helpers = []    # (name, Popen) of X clients and servers, ended in reverse
        self._programs = []
        self._wineserver_started = False
        self._stopped = False
        self._shots = 0

    # -- start and stop

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.screen_grab = find_screen_grab()
        if self._private_display:
            self._start_xvfb()
            if self._root:
                self._x(self.screen_grab, "root", self._root)
            if self._wm:
                self._start_wm()
            if self._compositor:
                self._start_compositor(self._compositor)
        self._prepare_home()
        if not self._wine:
            return self
        self._prepare_prefix()
        # One wineserver for the session: programs then start warm, and
        # stop() ends it (and whatever it still runs) by its prefix.
        subprocess.run([wineserver_binary(), "-p60"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        self._wineserver_started = True
        return self

    def stop(self):
        if self._stopped:
            return
        self._stopped = True
        if self._wineserver_started:
            # Ends every process of this prefix, and only of this prefix.
            subprocess.run([wineserver_binary(), "-k"], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=30)
            with contextlib.suppress(subprocess.TimeoutExpired):
                subprocess.run([wineserver_binary(), "-w"], env=self.env(), timeout=10,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
        for p in self._programs:
            _end(p.proc)
        for _, proc in reversed(self._helpers):
            _end(proc)
        if self._wine and not self._keep_prefix and not self.keep:
            shutil.rmtree(self.prefix, ignore_errors=True)
        if self._own_work and not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    def helper_pid(self, name):
        """The pid of a helper the session started: "xvfb", "openbox",
        "xcompmgr", "picom" or "canvas"; None when it did not start one."""
        for helper, proc in self._helpers:
            if helper == name:
                return proc.pid
        return None

    def _spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", subprocess.STDOUT)
        # Its own session: a Ctrl-C at the terminal reaches only us, and we
        # end each helper in order.
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        log.close()
        self._helpers.append((name, proc))
        return proc

    def _x(self, *argv, check=True, timeout=20):
        try:
            done = subprocess.run(list(argv), env=self.x_env(), timeout=timeout, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)
        except subprocess.TimeoutExpired:
            raise SessionError("%s did not end within %.0f s" % (argv[0], timeout)) from None
        if check and done.returncode != 0:
            raise SessionError("%s failed (%d): %s" % (" ".join(argv[:2]), done.returncode, done.stderr.strip()))
        return done

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        width, height = self.size
        proc = self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
                                    "-screen", "0", "%dx%dx24" % (width, height)], pass_fds=(write_fd,))
        os.close(write_fd)
        text = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            os.set_blocking(pipe.fileno(), False)
            while not text.endswith(b"\n"):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise SessionError("Xvfb did not start (log: %s)" % os.path.join(self.work, "xvfb.log"))
                with contextlib.suppress(BlockingIOError):
                    chunk = pipe.read(64)
                    if chunk:
                        text += chunk
                        continue
                time.sleep(0.02)
        self.display = ":" + text.decode().strip()

    def _start_wm(self):
        self._spawn("openbox", ["openbox", "--sm-disable"], env=self.x_env())

        def ready():
            out = self._x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout
            return "window id" in out
        wait_until(ready, 20, "openbox")

    def _start_compositor(self, which):
        if which == "xcompmgr":
            argv = ["xcompmgr"]   # not -a: that one draws partial alpha opaque
        elif which == "picom":
            argv = ["picom", "--backend", "xrender", "--no-fading-openclose"]
        else:
            raise SessionError("unknown compositor %r" % which)
        self._spawn(which, argv, env=self.x_env())
        wait_until(lambda: self._x(self.screen_grab, "owner", "_NET_WM_CM_S0", check=False).returncode == 0,
                   20, which)

    def _prepare_home(self):
        os.makedirs(os.path.join(self.home, ".config", "pulse"), exist_ok=True)
        # WASAPI opens (48 kHz stereo, shared) on ALSA's null device.
        with open(os.path.join(self.home, ".asoundrc"), "w", encoding="utf-8") as f:
            f.write("pcm.!default { type null }\n")
        # Keeps Wine on ALSA: no PulseAudio daemon is spawned behind our back.
        with open(os.path.join(self.home, ".config", "pulse", "client.conf"), "w", encoding="utf-8") as f:
            f.write("autospawn = no\n")

    def _prepare_prefix(self):
        if os.path.isfile(os.path.join(self.prefix, ".pondel-ready")):
            return
        prepared = prepared_prefix()
        if not os.path.isfile(os.path.join(prepared, ".pondel-ready")):
            # wine-run makes the shared prefix once (under a lock).
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "exit"], env=dict(os.environ, DISPLAY=self.display),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=240)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        # The shared prefix is in use by the other Wine tests, whose programs
        # make and remove temporary folders in it: a file can vanish while it
        # is copied. Such a copy is made again.
        for attempt in range(3):
            shutil.rmtree(self.prefix, ignore_errors=True)
            copied = subprocess.run(["cp", "-a", "--reflink=auto", prepared, self.prefix],
                                    stderr=subprocess.PIPE, text=True)
            if copied.returncode == 0:
                return
            if attempt == 2:
                raise SessionError("cannot copy the prepared prefix: " + copied.stderr.strip())
            time.sleep(0.5)

    # -- environments

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        if self._private_display:
            env.pop("XAUTHORITY", None)
        return env

    def env(self, extra=None):
        """The environment of a Wine program in this session. The app's own
        variables are not inherited: a test sets what it means to."""
        env = utf8_locale_env(self.x_env())
        for name in [n for n in env if n.startswith("APP_") or n.startswith("PONDEL_TELEMETRY")]:
            del env[name]
        env.update({
            "HOME": self.home,
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win64",
            "WINELOADER": wine_loader(),
            "WINEDEBUG": os.environ.get("PONDEL_WINEDEBUG", "-all"),
            "WINEDLLOVERRIDES": WINE_OVERRIDES,
            "PULSE_SERVER": "unix:" + os.path.join(self.work, "no-pulse"),
        })
        env.update(extra or {})
        return env

    def app_env(self, debug=True, extra=None):
        """env() with the app's variables pointing at this session's canvas server."""
        if self.canvas_base is None:
            raise SessionError("start_canvas() first")
        app = {"APP_API_BASE": self.canvas_base, "APP_KEY": self.canvas_key,
               "APP_CANVAS_ID": self.canvas_id}
        if debug:
            app["APP_DEBUG"] = "1"
        app.update(extra or {})
        return self.env(app)

    # -- the canvas server

    def start_canvas(self, folder, *, key=DEFAULT_KEY, canvas=DEFAULT_CANVAS, lifetime=3600.0, extra=()):
        """Serves folder on a free loopback port; returns the API base
        ("http://127.0.0.1:PORT/v1"). Requests go to canvas_log, analytics
        batches to canvas_batches."""
        port_file = os.path.join(self.work, "canvas.port")
        with contextlib.suppress(FileNotFoundError):
            os.unlink(port_file)
        proc = self._spawn("canvas", [sys.executable, CANVAS_SERVER, "--dir", os.path.abspath(folder),
                                      "--key", key, "--canvas", canvas, "--port-file", port_file,
                                      "--log", self.canvas_log, "--batch-file", self.canvas_batches,
                                      "--lifetime", str(lifetime), *extra])

        def port():
            if proc.poll() is not None:
                raise SessionError("the canvas server exited (log: %s)" % os.path.join(self.work, "canvas.log"))
            with contextlib.suppress(FileNotFoundError):
                with open(port_file, encoding="utf-8") as f:
                    text = f.read().strip()
                return text if text.isdigit() else None
            return None
        self.canvas_key = key
        self.canvas_id = canvas
        self.canvas_base = "http://127.0.0.1:%s/v1" % wait_until(port, 20, "the canvas server's port")
        return self.canvas_base

    # -- Windows programs

    def start_exe(self, exe, args=(), env=None, name=None):
        """Starts exe under Wine with env (default: env()); returns a Program."""
        name = name or os.path.basename(exe)
        n = len(self._programs)
        out = os.path.join(self.work, "%s.%d.stdout" % (name, n))
        err = os.path.join(self.work, "%s.%d.stderr" % (name, n))
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen([wine_loader(), exe, *args], env=env or self.env(), stdin=subprocess.DEVNULL,
                                    stdout=o, stderr=e, start_new_session=True)
        program = Program(proc, name, out, err)
        self._programs.append(program)
        return program

    def run_exe(self, exe, args=(), env=None, timeout=60):
        """Runs exe to its end; returns (exit code, stdout, stderr)."""
        program = self.start_exe(exe, args, env)
        code = program.wait(timeout)
        if code is None:
            raise SessionError("%s did not end within %.0f s" % (exe, timeout))
        return code, program.stdout(), program.stderr()

    def local_appdata(self):
        """LOCALAPPDATA of the prefix, as a Linux path."""
        users = [u for u in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        own = os.path.join(self.prefix, "drive_c", "users", os.environ.get("USER", "root"))
        user = own if own in users or not users else users[0]
        return os.path.join(user, "AppData", "Local")

    # -- looking and pointing

    def windows(self):
        """The top-level X windows, from `xwininfo -root -tree`."""
        for attempt in range(10):
            listing = self._x("xwininfo", "-root", "-tree", check=False)
            if listing.returncode == 0:
                break
            # It fails when a window goes away while it walks the tree (a
            # menu closing, a program ending): look again.
            if attempt == 9:
                raise SessionError("xwininfo -root -tree failed: %s" % listing.stderr.strip())
            time.sleep(0.05)
        out = listing.stdout
        found = []
        for line in out.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$', line)
            if m:
                found.append(Window(m.group(1), m.group(2), int(m.group(5)), int(m.group(6)),
                                    int(m.group(3)), int(m.group(4))))
        return found

    def viewable(self, window_id):
        out = self._x("xwininfo", "-id", window_id, check=False).stdout
        return "IsViewable" in out

    def find_window(self, title, timeout=30, min_size=2, program=None):
        """The viewable window titled exactly title, once there; given the
        Program that should show it, gives up as soon as that exits."""
        def look():
            if program is not None and not program.running():
                raise SessionError("%s exited (%s) before showing %r" % (program.name, program.proc.returncode, title))
            for w in self.windows():
                if w.title == title and w.width >= min_size and w.height >= min_size and self.viewable(w.id):
                    return w
            return None
        return wait_until(look, timeout, "a window titled %r" % title, interval=0.1)

    def window(self, window_id):
        """The window's current place, or None once it is gone."""
        for w in self.windows():
            if w.id == window_id:
                return w
        return None

    def drag(self, start, end, steps=8, button=1):
        """Presses at start, moves to end in steps and releases there:
        real X pointer input, as a user's hand gives it."""
        (x0, y0), (x1, y1) = start, end
        argv = ["xdotool", "mousemove", str(x0), str(y0), "sleep", "0.1", "mousedown", str(button)]
        for i in range(1, steps + 1):
            argv += ["sleep", "0.05", "mousemove", str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps)]
        argv += ["sleep", "0.1", "mouseup", str(button)]
        self._x(*argv)

    def move_pointer(self, x, y):
        self._x("xdotool", "mousemove", str(x), str(y))

    def click(self, x, y, button=1):
        """A real X click at (x, y); keys reach a Wine window only after one."""
        self._x("xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", str(button))

    def key(self, *keys):
        """X key presses (xdotool names: Escape, Return, Down, ...)."""
        self._x("xdotool", "key", *keys)

    def screenshot(self, path=None, rect=None):
        """What the screen shows (XGetImage on the root, after the compositor),
        as a PNG at path (default: the work folder); returns (path, Image)."""
        if path is None:
            self._shots += 1
            path = os.path.join(self.work, "screenshot-%d.png" % self._shots)
        argv = [self.screen_grab, "shot", path]
        if rect:
            argv += [str(v) for v in rect]
        self._x(*argv)
        return path, read_png(path)


def _end(proc, grace=3.0):
    if proc.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError):
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            proc.kill()
        proc.wait(timeout=5)


# ---------------------------------------------------------------- command line

def exec_main(argv):
    p = argparse.ArgumentParser(
        prog="session.py exec",
        description="Runs COMMAND in a desktop session and exits with its code. COMMAND gets DISPLAY, "
                    "HOME, WINEPREFIX, WINELOADER, WINEDEBUG, WINEDLLOVERRIDES, and PONDEL_SESSION_WORK "
                    "(the session's folder), PONDEL_SESSION_LOCALAPPDATA, PONDEL_SCREEN_GRAB; with "
                    "--character also APP_API_BASE, APP_KEY, APP_CANVAS_ID, PONDEL_SESSION_CANVAS_LOG and "
                    "PONDEL_SESSION_BATCHES.")
    p.add_argument("--character", help="character folder for the canvas server")
    p.add_argument("--key", default=DEFAULT_KEY)
    p.add_argument("--canvas", default=DEFAULT_CANVAS)
    p.add_argument("--compositor", default="xcompmgr", choices=["xcompmgr", "picom", "none"])
    p.add_argument("--no-wm", action="store_true")
    p.add_argument("--root", default="3060a0", help="root colour RRGGBB, or none")
    p.add_argument("--size", default="1024x768")
    p.add_argument("--prefix", help="Wine prefix to use and keep")
    p.add_argument("--work", help="session folder, kept")
    p.add_argument("--timeout", type=float, default=240, help="seconds COMMAND may run")
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        p.error("no COMMAND")
    width, height = (int(v) for v in args.size.split("x"))
    with Session(args.work, size=(width, height), wm=not args.no_wm,
                 compositor=None if args.compositor == "none" else args.compositor,
                 root=None if args.root == "none" else args.root, prefix=args.prefix,
                 keep=args.work is not None) as s:
        extra = {"PONDEL_SESSION_WORK": s.work, "PONDEL_SESSION_LOCALAPPDATA": s.local_appdata(),
                 "PONDEL_SCREEN_GRAB": s.screen_grab}
        if args.character:
            s.start_canvas(args.character, key=args.key, canvas=args.canvas, lifetime=args.timeout + 60)
            env = s.app_env(debug=False, extra=extra)
            env.update({"PONDEL_SESSION_CANVAS_LOG": s.canvas_log, "PONDEL_SESSION_BATCHES": s.canvas_batches})
        else:
            env = s.env(extra)
        proc = subprocess.Popen(command, env=env, start_new_session=True)
        try:
            return proc.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("session.py: %s ran past %.0f s; ended" % (command[0], args.timeout), file=sys.stderr)
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return 124
        except KeyboardInterrupt:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait()
            return 130


def main():
    if len(sys.argv) < 2 or sys.argv[1] != "exec":
        print("usage: session.py exec [OPTIONS] -- COMMAND...  (--help for the options)", file=sys.stderr)
        return 2
    try:
        return exec_main(sys.argv[2:])
    except SessionError as e:
        print("session.py: %s" % e, file=sys.stderr)
        return 125


if __name__ == "__main__":
    sys.exit(main())
