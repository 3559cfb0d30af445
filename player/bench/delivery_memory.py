#!/usr/bin/env python3
"""Peak memory of `pondel-tool fetch` for large deliveries:

  delivery_memory.py --server tools/canvas-server/canvas_server.py
                     --tool build/native/tools/pondel-tool/pondel-tool
                     [--sizes 8,16,32] [--shapes numbers,objects,...]

Each delivery is a small valid one padded, in an unknown member, with one
shape of content up to SIZE MiB for the whole answer (32 MiB is the most the
release check accepts).  The server answers with it as the raw delivery body;
the tool checks the release and keeps it (release.json and the local
delivery).  Prints the maximum resident size from /usr/bin/time -v, in MB
(10^6 bytes), for each shape and size.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HEAD = ('{"data":{"delivery":{"deliverySchemaVersion":1,"runtimeGraph":{'
        '"runtimeGraphSchemaVersion":1,"initialNode":"a","nodes":[{"id":"a"},{"id":"b"}],'
        '"edges":[{"id":"a-a","source":"a","target":"a","isLoop":true,"duration":1},'
        '{"id":"a-b","source":"a","target":"b","isLoop":false,"duration":0.5,'
        '"conditions":[{"input":"go"}]}],'
        '"inputs":[{"name":"go","type":"trigger","default":false}]},"padding":')
TAIL = '},"release_id":"r1","number":1}}'

SHAPES = {
    "numbers": "0",
    "short-strings": '""',
    "strings": '"abcdefgh"',
    "objects": '{"a":0}',
    "deep-objects": '{"a":' * 250 + "0" + "}" * 250,
    "arrays": "[0]",
    "towers": "[" * 250 + "0" + "]" * 250,
    "pairs": "[0,0]",
    "pair-towers": "[0," * 250 + "0" + "]" * 250,
    # The most children a container holds without a header, and one more.
    "octets": "[" + ",".join(["0"] * 8) + "]",
    "nonets": "[" + ",".join(["0"] * 9) + "]",
    "nonet-towers": "[0,0,0,0,0,0,0,0," * 100 + "0" + "]" * 100,
}


def body(shape, size):
    unit = SHAPES[shape] + ","
    n = (size - len(HEAD) - len(TAIL) - 2) // len(unit)
    return HEAD + "[" + (unit * n)[:-1] + "]" + TAIL


def peak_mb(args, work, shape, size):
    path = os.path.join(work, "body.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write(body(shape, size))
    character = os.path.join(work, "character")
    os.makedirs(character, exist_ok=True)
    with open(os.path.join(character, "delivery.json"), "w", encoding="utf-8") as f:
        f.write("{}")
    port_file = os.path.join(work, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    server = subprocess.Popen([sys.executable, args.server, "--dir", character, "--port-file",
                               port_file, "--delivery-body", path, "--lifetime", "120"],
                              stdout=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                break
            time.sleep(0.05)
        with open(port_file, encoding="utf-8") as f:
            port = f.read().strip()
        base = os.path.join(work, "base")
        shutil.rmtree(base, ignore_errors=True)
        run = subprocess.run(["/usr/bin/time", "-v", args.tool, "fetch", "--base", base,
                              "--api-base", "http://127.0.0.1:%s/v1" % port, "--canvas", "c1",
                              "--key", "test-key"], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            return "failed: " + run.stdout.strip()[:80]
        for line in run.stderr.splitlines():
            if "Maximum resident set size" in line:
                return "%d" % (int(line.split()[-1]) * 1024 // 1_000_000)
        return "?"
    finally:
        server.terminate()
        server.wait()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--server", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--sizes", default="8,16,32", help="MiB, at most 32")
    p.add_argument("--shapes", default=",".join(SHAPES))
    args = p.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    shapes = args.shapes.split(",")
    work = tempfile.mkdtemp(prefix="pondel-memory-")
    try:
        print("%-14s" % "shape" + "".join("%10s" % ("%d MiB" % s) for s in sizes))
        for shape in shapes:
            # Just under the limit: the limit counts the whole answer.
            cells = [peak_mb(args, work, shape, s * 1024 * 1024 - 512) for s in sizes]
            print("%-14s" % shape + "".join("%10s" % c for c in cells), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
