#!/usr/bin/env python3
"""What the loopback canvas server serves by itself, apart from the player:

  server_figures.py --server tools/canvas-server/canvas_server.py
                    [--tool build/native/tools/pondel-tool/pondel-tool] [--rounds 10]

Builds a character of 40 media files of 100 KB, starts the server on
127.0.0.1, and prints the median over the rounds of
  curl        curl's command line fetching the 40 files over one kept-alive
              connection: the sum of its per-file times (no process start)
  tool        `pondel-tool fetch` into an empty folder: release check and
              keeping, process start included (when --tool is given)
in MB/s of media bytes (1 MB = 10^6 bytes).  The server stops at the end,
and by itself after a minute.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 40
SIZE = 100_000


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--server", required=True)
    p.add_argument("--tool")
    p.add_argument("--rounds", type=int, default=10)
    args = p.parse_args()
    rounds = max(1, min(args.rounds, 100))
    work = tempfile.mkdtemp(prefix="pondel-figures-")
    server = None
    try:
        folder = os.path.join(work, "character")
        os.makedirs(os.path.join(folder, "clips"))
        edges = []
        for i in range(FILES):
            with open(os.path.join(folder, "clips", "e%d.mp4" % i), "wb") as f:
                f.write(os.urandom(SIZE))
            edges.append('{"id":"e%d","source":"idle","target":"idle","isLoop":true,'
                         '"duration":1,"videos":{"av1":"clips/e%d.mp4"}}' % (i, i))
        with open(os.path.join(folder, "delivery.json"), "w", encoding="utf-8") as f:
            f.write('{"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1,'
                    '"initialNode":"idle","nodes":[{"id":"idle"}],"edges":[%s]}}'
                    % ",".join(edges))
        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, args.server, "--dir", folder,
                                   "--port-file", port_file, "--lifetime", "60"],
                                  stdout=subprocess.DEVNULL)
        for _ in range(400):
            if os.path.exists(port_file):
                break
            time.sleep(0.025)
        with open(port_file, encoding="utf-8") as f:
            base = "http://127.0.0.1:%s" % f.read().strip()
        total = FILES * SIZE

        curl = ["curl", "-s", "-w", "%{time_total}\\n"]
        for i in range(FILES):
            curl += ["-o", os.devnull, "%s/media/clips/e%d.mp4" % (base, i)]
        seconds = []
        for _ in range(rounds):
            out = subprocess.run(curl, check=True, capture_output=True, text=True).stdout
            seconds.append(sum(float(t) for t in out.split()))
        print("curl  %7.1f MB/s  (median of %d: %.2f ms for %d files)"
              % (total / statistics.median(seconds) / 1e6, rounds,
                 statistics.median(seconds) * 1e3, FILES))

        if args.tool:
            seconds = []
            for r in range(rounds):
                store = os.path.join(work, "store%d" % r)
                start = time.perf_counter()
                subprocess.run([args.tool, "fetch", "--base", store, "--api-base", base + "/v1",
                                "--canvas", "c1", "--key", "test-key"],
                               check=True, stdout=subprocess.DEVNULL,
                               env={k: v for k, v in os.environ.items()
                                    if not k.startswith("APP_")})
                seconds.append(time.perf_counter() - start)
                shutil.rmtree(store)
            print("tool  %7.1f MB/s  (median of %d: %.2f ms, process start included)"
                  % (total / statistics.median(seconds) / 1e6, rounds,
                     statistics.median(seconds) * 1e3))
        return 0
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
