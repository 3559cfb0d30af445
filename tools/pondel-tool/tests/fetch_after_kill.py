#!/usr/bin/env python3
"""`pondel-tool fetch` killed in the middle of a download leaves a .part
file; the next fetch on the same store removes it.

  fetch_after_kill.py --server canvas_server.py --tool pondel-tool
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

DELIVERY = """{"deliverySchemaVersion": 1, "runtimeGraph": {"runtimeGraphSchemaVersion": 1,
  "initialNode": "idle", "nodes": [{"id": "idle"}], "edges": [
  {"id": "e1", "source": "idle", "target": "idle", "isLoop": true, "duration": 1,
   "videos": {"av1": "clips/idle.mp4"}},
  {"id": "e2", "source": "idle", "target": "idle", "isLoop": true, "duration": 1,
   "videos": {"av1": "clips/slow.mp4"}}]}}"""


def files_of(base):
    out = []
    for root, _, names in os.walk(base):
        if os.path.basename(root) == "files":
            out += [os.path.join(root, n) for n in names]
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", required=True)
    p.add_argument("--tool", required=True)
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="pondel-fetch-kill-")
    server = None
    try:
        character = os.path.join(work, "character")
        os.makedirs(os.path.join(character, "clips"))
        with open(os.path.join(character, "delivery.json"), "w", encoding="utf-8") as f:
            f.write(DELIVERY)
        with open(os.path.join(character, "clips", "idle.mp4"), "wb") as f:
            f.write(os.urandom(1000))
        with open(os.path.join(character, "clips", "slow.mp4"), "wb") as f:
            f.write(os.urandom(100 * 1024))  # a second at 10 ms a KiB
        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, args.server, "--dir", character,
                                   "--port-file", port_file, "--lifetime", "60",
                                   "--trickle", "0.01", "--fault-file", "clips/slow.mp4"],
                                  stdout=subprocess.DEVNULL)
        for _ in range(400):
            if os.path.exists(port_file):
                break
            time.sleep(0.025)
        with open(port_file, encoding="utf-8") as f:
            port = f.read().strip()
        base = os.path.join(work, "base")
        fetch = [args.tool, "fetch", "--base", base, "--api-base",
                 "http://127.0.0.1:%s/v1" % port, "--canvas", "c1", "--key", "test-key"]

        subprocess.run(fetch, check=True, stdout=subprocess.DEVNULL)
        slow = [f for f in files_of(base) if os.path.getsize(f) == 100 * 1024]
        assert len(slow) == 1, files_of(base)
        os.remove(slow[0])

        killed = subprocess.Popen(fetch, stdout=subprocess.DEVNULL)
        for _ in range(400):
            if any(f.endswith(".part") for f in files_of(base)):
                break
            time.sleep(0.01)
        killed.kill()
        killed.wait()
        parts = [f for f in files_of(base) if f.endswith(".part")]
        assert len(parts) == 1, "no .part left by the killed fetch: %s" % files_of(base)

        subprocess.run(fetch, check=True, stdout=subprocess.DEVNULL)
        left = files_of(base)
        assert not any(f.endswith(".part") for f in left), "a .part survived: %s" % left
        assert len(left) == 2, left
        print("ok")
        return 0
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
