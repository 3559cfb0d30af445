#!/usr/bin/env python3
"""Runs the character under Wine against a loopback canvas server serving a
character folder, in a Wine prefix of its own that is kept between runs.

  run_character.py --exe Tovi.exe --character DIR [--prefix DIR] [--for SECONDS]
                   [--shots DIR] [--headless]

With DISPLAY set (and no --headless) the character appears on that display.
Without, it runs in a private Xvfb session with a compositor; a screenshot is
taken a few seconds after the window appears and a second one after a
simulated drag, and their paths are printed.

It ends on Ctrl-C, when the program exits (its Quit), or after --for seconds.
A program still running is asked to quit the way an installer asks it
(`--quit-running`), so it leaves through its own quit sequence and writes its
settings; then everything the run started is stopped by its ids.
Exit code: 0, or the program's own code when it ended with another.
"""

import argparse
import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

QUIT_WAIT_S = 15
DRAG = (160, 60)


class Stop(Exception):
    pass


class ProgramEnded(Exception):
    pass


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--exe", required=True, help="the Windows program")
    p.add_argument("--character", required=True, help="character folder the canvas server serves")
    p.add_argument("--prefix", default=os.path.join(session.cache_dir(), "run", "wineprefix"),
                   help="Wine prefix, kept between runs (default: %(default)s)")
    p.add_argument("--for", dest="seconds", type=float, help="stop after this many seconds")
    p.add_argument("--shots", default=None, help="folder for the screenshots (default: beside the prefix)")
    p.add_argument("--shot-after", type=float, default=4.0,
                   help="seconds between the window appearing and the first screenshot")
    p.add_argument("--headless", action="store_true", help="a private Xvfb even when DISPLAY is set")
    p.add_argument("--key", default=session.DEFAULT_KEY)
    p.add_argument("--no-debug", action="store_true", help="do not set APP_DEBUG")
    return p.parse_args()


def character_config(folder):
    with open(os.path.join(folder, "character.json"), encoding="utf-8") as f:
        config = json.load(f)
    return config["name"], config["bundleId"], config["canvasId"]


def say(text):
    print("run: " + text, flush=True)


def main():
    args = parse_args()
    exe = os.path.abspath(args.exe)
    if not os.path.isfile(exe):
        say("no program at %s" % exe)
        return 2
    name, bundle_id, canvas_id = character_config(args.character)
    headless = args.headless or not os.environ.get("DISPLAY")
    shots = os.path.abspath(args.shots or os.path.join(os.path.dirname(os.path.abspath(args.prefix)), "shots"))
    work = os.path.join(os.path.dirname(os.path.abspath(args.prefix)), "session")

    def on_signal(signum, _frame):
        raise Stop(signal.Signals(signum).name)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    started = time.monotonic()
    deadline = started + args.seconds if args.seconds is not None else None
    s = session.Session(work, display=None if headless else os.environ["DISPLAY"],
                        size=(1280, 720), prefix=args.prefix, keep=True)
    code = 0
    program = None
    try:
        s.start()
        s.start_canvas(args.character, key=args.key, canvas=canvas_id,
                       lifetime=(args.seconds or 10 * 365 * 86400.0) + 120)
        if headless:
            say("display %s (Xvfb pid %d)" % (s.display, s.helper_pid("xvfb")))
        say("canvas server at %s (pid %d)" % (s.canvas_base, s.helper_pid("canvas")))
        program = s.start_exe(exe, env=s.app_env(debug=not args.no_debug))
        debug_log = os.path.join(s.local_appdata(), bundle_id, "debug.log")
        say("%s started (pid %d)%s" % (name, program.pid, "" if headless else " on " + s.display))
        if not args.no_debug:
            say("debug log: %s" % debug_log)
        if headless:
            os.makedirs(shots, exist_ok=True)
            window = s.find_window(name, timeout=remaining(deadline, 60), program=program)
            say("window %s at %d,%d, %dx%d" % (window.id, window.x, window.y, window.width, window.height))
            pause(program, started, deadline, args.shot_after)
            path, _ = s.screenshot(os.path.join(shots, "character.png"))
            say("screenshot: %s" % path)
            centre = (window.x + window.width // 2, window.y + window.height // 2)
            # Towards the middle of the screen, so she is not pushed against an edge.
            dx = DRAG[0] if centre[0] < s.size[0] // 2 else -DRAG[0]
            dy = DRAG[1] if centre[1] < s.size[1] // 2 else -DRAG[1]
            s.drag(centre, (centre[0] + dx, centre[1] + dy))
            pause(program, started, deadline, 1.5)
            moved = s.window(window.id)
            if moved:
                say("window now at %d,%d, %dx%d" % (moved.x, moved.y, moved.width, moved.height))
            path, _ = s.screenshot(os.path.join(shots, "character-dragged.png"))
            say("screenshot after a drag: %s" % path)
        pause(program, started, deadline, None)
    except ProgramEnded:
        pass
    except KeyboardInterrupt:
        say("interrupted")
    except Stop as e:
        say("stopped by %s" % e)
    except session.SessionError as e:
        say(str(e))
        code = 1
    finally:
        code = finish(s, program, exe, code)
    return code


def remaining(deadline, most):
    """Seconds a wait may take: at most most, never past the deadline."""
    if deadline is None:
        return most
    return max(0.0, min(most, deadline - time.monotonic()))


def pause(program, started, deadline, seconds):
    """Waits seconds (None: until the deadline, or for ever), returning early
    when the program exits."""
    until = deadline if seconds is None else time.monotonic() + seconds
    if deadline is not None and until is not None:
        until = min(until, deadline)
    while until is None or time.monotonic() < until:
        if not program.running():
            raise ProgramEnded()
        time.sleep(0.1)
    if seconds is None:
        say("%.0f s are up" % (time.monotonic() - started))


def finish(s, program, exe, code):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # one Ctrl-C is enough
    try:
        if program is not None:
            if program.running():
                s.start_exe(exe, ["--quit-running"], env=s.app_env(), name="quit-running")
                if program.wait(QUIT_WAIT_S) is None:
                    say("the program did not quit within %d s; ending it" % QUIT_WAIT_S)
            else:
                say("the program exited (code %d)" % program.proc.returncode)
                code = code or program.proc.returncode
    finally:
        s.stop()
    return code


if __name__ == "__main__":
    sys.exit(main())
