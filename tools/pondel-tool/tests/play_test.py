#!/usr/bin/env python3
"""`pondel-tool play` watched from outside: the lines it prints, the pictures
it writes and its exit codes, on the demo character's folder and through the
real canvas server.

  play_test.py --tool pondel-tool --character DIR --server canvas_server.py
               --graph-data DIR [--emulator wine-run] CASE

CASE: folder, inputs, bad-inputs, refused, unreachable, canvas, switch, stills.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

LIMIT_S = 120  # bounds every run of the tool; none should come near it
EMULATOR = []  # runs the Windows build's tool under Wine


def run(tool, *args, seconds):
    env = {k: v for k, v in os.environ.items() if not k.startswith("APP_")}
    done = subprocess.run([*EMULATOR, tool, "play", *args, "--seconds", str(seconds)], env=env,
                          capture_output=True, text=True, timeout=LIMIT_S)
    return done.returncode, done.stdout, done.stderr


def lines_of(stdout):
    """The JSON lines, checked against the contract: each has a "t" that
    never decreases and one of shown, still or report."""
    lines = [json.loads(text) for text in stdout.splitlines()]
    last = 0.0
    for line in lines:
        assert isinstance(line.get("t"), (int, float)), line
        assert line["t"] >= last, "t went back: %s after %s" % (line, last)
        last = line["t"]
        kinds = set(line) - {"t"}
        assert len(kinds) == 1 and kinds <= {"shown", "still", "report"}, line
    return lines


def shown(lines):
    return [(line["t"], line["shown"]) for line in lines if "shown" in line]


def every_shown_is_reported(lines):
    """Each shown or still line is followed by its ClipShown report."""
    for i, line in enumerate(lines):
        if "shown" in line or "still" in line:
            name = line.get("shown") or "still:" + line["still"]
            report = lines[i + 1].get("report", {}).get("ClipShown", {})
            assert report.get("name") == name, (line, lines[i + 1])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(33)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    assert (depth, colour) == (8, 6), "%s: not 8-bit RGBA" % path
    return width, height


def pixels(tool, png, size, work):
    """The picture as the player decodes a PNG: premultiplied BGRA rows."""
    raw = os.path.join(work, "picture.bgra")
    subprocess.run([*EMULATOR, tool, "still", png, "--size", "%dx%d" % (size, size), "--raw", raw],
                   check=True, stdout=subprocess.DEVNULL, timeout=LIMIT_S)
    with open(raw, "rb") as f:
        data = f.read()
    assert len(data) == size * size * 4
    return data


def pixel(data, size, x, y):
    b, g, r, a = data[(y * size + x) * 4:(y * size + x) * 4 + 4]
    return r, g, b, a


def case_folder(a, work):
    out = os.path.join(work, "out")
    size = 200
    code, stdout, stderr = run(a.tool, a.character, "--size", str(size), "--out", out, seconds=5)
    assert code == 0, (code, stderr)
    lines = lines_of(stdout)
    every_shown_is_reported(lines)
    clips = shown(lines)
    assert clips and clips[0][1] in ("idle", "idle-look"), clips
    assert all(not line.get("report", {}).get("Error") for line in lines), stdout

    names = sorted(os.listdir(out))
    assert names == ["%06d.png" % i for i in range(len(names))], names[:5]
    # 24 new pictures a second; a loaded machine (the Windows build under
    # Wine beside other tests) may drop some, but not most.
    assert len(names) >= 48, len(names)
    for name in names:
        assert png_size(os.path.join(out, name)) == (size, size), name

    first = pixels(a.tool, os.path.join(out, names[0]), size, work)
    later = pixels(a.tool, os.path.join(out, names[12]), size, work)
    assert first != later, "the idle loop does not move"
    for data in (first, later):
        # Transparent around the figure, its warm body opaque in the middle,
        # and soft edges: partly transparent pixels between.
        for corner in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
            assert pixel(data, size, *corner)[3] == 0, corner
        r, g, b, alpha = pixel(data, size, size // 2, size // 2)
        assert alpha == 255 and r > 200 and r > g > b, (r, g, b, alpha)
        partial = sum(1 for i in range(3, len(data), 4) if 0 < data[i] < 255)
        assert partial > 100, partial


def case_inputs(a, work):
    inputs = os.path.join(work, "inputs.jsonl")
    with open(inputs, "w", encoding="utf-8") as f:
        f.write('{"at": 1.5, "command": {"FireTrigger": {"name": "action::kiss"}}}\n\n')
        f.write('{"at": 0, "command": {"SetInput": {"name": "behavior::pointerHover", '
                '"value": false}}}\n')
    # The kiss waits for the idle loop's end (2 s) and lasts 2 s; the rest is
    # room for slow runs (sanitizers, Wine), whose player clock starts late.
    code, stdout, stderr = run(a.tool, a.character, "--size", "200", "--inputs", inputs,
                               seconds=8)
    assert code == 0, (code, stderr)
    lines = lines_of(stdout)
    every_shown_is_reported(lines)
    clips = shown(lines)
    kisses = [t for t, name in clips if name == "kiss"]
    assert len(kisses) == 1 and kisses[0] >= 1.5, clips
    # The kiss is a two-second action; the idle loop follows it.
    after = [name for t, name in clips if t > kisses[0]]
    assert after and after[0] in ("idle", "idle-look"), clips


def case_bad_inputs(a, work):
    table = [
        ('{"at": 1}', "line 1: missing `command`"),
        ('{"command": {"Tick": {}}}', "line 1: `at` must be a number of seconds, 0 or more"),
        ('{"at": -1, "command": {"Tick": {}}}', "`at` must be a number"),
        ('{"at": 1, "command": {"Wave": {}}}', "line 1: unknown command `Wave`"),
        ('{"at": 1, "command": {"SetSeed": {"seed": 3}}}', "SetSeed: not an engine command"),
        ('\n{"at": 1, "command": {"FireTrigger": {}}}', "line 2: FireTrigger: missing `name`"),
        ('{"at": 1,', "line 1: "),
    ]
    inputs = os.path.join(work, "inputs.jsonl")
    for text, said in table:
        with open(inputs, "w", encoding="utf-8") as f:
            f.write(text + "\n")
        code, stdout, stderr = run(a.tool, a.character, "--size", "20", "--inputs", inputs,
                                   seconds=30)
        first = stderr.splitlines()[0] if stderr else ""
        assert code == 2 and said in first and first.startswith("play: "), (text, code, stderr)
        assert stdout == "", (text, stdout)


def case_refused(a, work):
    folder = os.path.join(work, "character")
    os.makedirs(folder)
    shutil.copy(os.path.join(a.graph_data, "bad-operator.json"),
                os.path.join(folder, "delivery.json"))
    code, stdout, stderr = run(a.tool, folder, "--size", "20", seconds=30)
    assert code == 1, (code, stderr)
    assert "play: unknown_operator: edge wave: =<" in stderr.splitlines(), stderr
    assert not shown(lines_of(stdout)), stdout


def case_unreachable(a, work):
    base = os.path.join(work, "base")
    # Long enough for the refused check to come back on a slow (sanitized, loaded) run.
    code, stdout, stderr = run(a.tool, "--api-base", "http://127.0.0.1:1/v1", "--canvas", "c1",
                               "--key", "k", "--size", "20", "--base", base, seconds=4)
    assert code == 1, (code, stderr)
    said = [line for line in stderr.splitlines() if line.startswith("play: ")]
    assert any(line.startswith("play: no release: ") for line in said), stderr
    assert any("nothing played" in line for line in said), stderr
    lines = lines_of(stdout)
    assert not shown(lines), stdout
    errors = [line["report"]["Error"] for line in lines if "Error" in line.get("report", {})]
    assert errors and errors[0]["code"] == "refresh_failed", stdout


def start_server(a, work, character, *extra):
    port_file = os.path.join(work, "port")
    server = subprocess.Popen([sys.executable, a.server, "--dir", character, "--port-file",
                               port_file, "--lifetime", str(LIMIT_S * 2), "--key", "k1", *extra],
                              stdout=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            break
        time.sleep(0.025)
    with open(port_file, encoding="utf-8") as f:
        return server, f.read().strip()


def case_canvas(a, work):
    base = os.path.join(work, "base")
    server, port = start_server(a, work, a.character)
    canvas = ["--api-base", "http://127.0.0.1:%s/v1" % port, "--canvas", "c1", "--key", "k1",
              "--size", "200", "--base", base]
    try:
        code, stdout, stderr = run(a.tool, *canvas, seconds=3)
        assert code == 0, (code, stderr)
        clips = shown(lines_of(stdout))
        assert clips and clips[0][1] in ("idle", "idle-look"), (clips, stderr)
        # A wrong key is the server's refusal: nothing kept, nothing plays.
        wrong = [*canvas[:5], "nope", "--size", "20", "--base", os.path.join(work, "other")]
        code, stdout, stderr = run(a.tool, *wrong, seconds=1)
        assert code == 1 and not shown(lines_of(stdout)), (code, stdout, stderr)
    finally:
        server.terminate()
        server.wait()
    # The release was kept under the base: with the server gone it plays
    # offline, and the failed check is reported.
    code, stdout, stderr = run(a.tool, *canvas, seconds=2)
    assert code == 0, (code, stderr)
    lines = lines_of(stdout)
    clips = shown(lines)
    assert clips and clips[0][1] in ("idle", "idle-look"), (clips, stderr)
    codes = [line["report"]["Error"]["code"] for line in lines if "Error" in line.get("report", {})]
    assert codes == ["refresh_failed"], stdout


def case_switch(a, work):
    """A kept release, then a newer one from the server: it is switched in at
    the idle clip's repetition, the player's clock starts again, and the
    lines' times go on."""
    character = os.path.join(work, "character")
    shutil.copytree(a.character, character)
    with open(os.path.join(character, "delivery.json"), encoding="utf-8") as f:
        delivery = json.load(f)
    # Without the variety loop every repetition of idle is a switching point.
    graph = delivery["runtimeGraph"]
    graph["edges"] = [e for e in graph["edges"] if e["id"] != "idle-look"]
    with open(os.path.join(character, "delivery.json"), "w", encoding="utf-8") as f:
        json.dump(delivery, f)
    graph["capabilities"]["actions"]["wave"]["label"] = "Wave hello"
    with open(os.path.join(character, "delivery-next.json"), "w", encoding="utf-8") as f:
        json.dump(delivery, f)
    # Answers that come after the warm-up, so the new release waits for a
    # repetition instead of being taken before the first clip.
    server, port = start_server(a, work, character, "--change-release-after", "1",
                                "--delivery-delay", "1")
    canvas = ["--api-base", "http://127.0.0.1:%s/v1" % port, "--canvas", "c1", "--key", "k1",
              "--size", "200", "--base", os.path.join(work, "base")]
    try:
        # The first release kept whole, as a first run would have kept it.
        done = subprocess.run([*EMULATOR, a.tool, "fetch", *canvas[:6], *canvas[-2:]],
                              capture_output=True, text=True, timeout=LIMIT_S)
        assert done.returncode == 0, done
        code, stdout, stderr = run(a.tool, *canvas, seconds=8)
        assert code == 0, (code, stderr)
    finally:
        server.terminate()
        server.wait()
    lines = lines_of(stdout)
    starts = [line["t"] for line in lines if "PoseShown" in line.get("report", {})]
    assert len(starts) == 2 and starts[1] > 1.5, (starts, stdout)
    after = [name for t, name in shown(lines) if t >= starts[1]]
    assert after and set(after) == {"idle"}, stdout


def case_stills(a, work):
    """A still comes right after what asks for it, as in the app, whose loop
    turns 120 times a second while a file is awaited: the still of a node
    without loops after the PoseShown that ends the walk there, the still of
    a clip that failed after the failure."""
    inputs = os.path.join(work, "inputs.jsonl")
    with open(inputs, "w", encoding="utf-8") as f:
        f.write('{"at": 0.5, "command": {"Preview": {"name": "walk-out"}}}\n')
    table = [
        # what, the initial node, how away's loop is changed, what the still follows
        ("a walk to a node without loops", "idle", None, ("PoseShown", "name", "away")),
        ("a loop that does not decode", "away", "clips/broken.mp4", ("Error", "code", "clip_failed")),
    ]
    for what, initial, loop_file, (kind, field, value) in table:
        character = os.path.join(work, what.replace(" ", "-"))
        shutil.copytree(a.character, character)
        with open(os.path.join(character, "clips", "broken.mp4"), "wb") as f:
            f.write(b"\0\0\0\x08junk" * 64)
        with open(os.path.join(character, "delivery.json"), encoding="utf-8") as f:
            delivery = json.load(f)
        graph = delivery["runtimeGraph"]
        graph["initialNode"] = initial
        if loop_file is None:
            graph["edges"] = [e for e in graph["edges"] if e["id"] != "away-look"]
        else:
            for e in graph["edges"]:
                if e["id"] == "away-look":
                    e["videos"] = {"av1": loop_file}
        with open(os.path.join(character, "delivery.json"), "w", encoding="utf-8") as f:
            json.dump(delivery, f)
        code, stdout, stderr = run(a.tool, character, "--size", "200", "--inputs", inputs,
                                   seconds=4)
        assert code == 0, (what, code, stderr)
        lines = lines_of(stdout)
        every_shown_is_reported(lines)
        asked = [line["t"] for line in lines
                 if line.get("report", {}).get(kind, {}).get(field) == value]
        stills = [line["t"] for line in lines if line.get("still") == "away"]
        assert asked and stills and stills[0] >= asked[0], (what, stdout)
        # The next of the app's frames (1/120 s) and the picture's decoding;
        # the bound leaves room for a loaded machine, far below the half
        # second of a loop that waits for nothing.
        assert stills[0] - asked[0] < 0.25, (what, stills[0] - asked[0], stdout)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--character", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--graph-data", required=True)
    p.add_argument("--emulator", help="runs the tool (a Windows program under Wine)")
    p.add_argument("case", choices=["folder", "inputs", "bad-inputs", "refused", "unreachable",
                                    "canvas", "switch", "stills"])
    a = p.parse_args()
    if a.emulator:
        EMULATOR.append(a.emulator)
    work = tempfile.mkdtemp(prefix="pondel-play-test-")
    try:
        globals()["case_" + a.case.replace("-", "_")](a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
