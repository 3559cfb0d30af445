#!/usr/bin/env python3
"""Checks Tovi's committed media against her delivery: every file it names
is in the folder; each clip variant is an AV1 track of size × 2·size whose
length is the edge's duration; a clip carries a sound track exactly when the
edge says `hasAudio`; the sound files and stills are there.

  check_media.py --tool PONDEL_TOOL --delivery DELIVERY.json
"""
import argparse
import json
import os
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--delivery", required=True)
    args = p.parse_args()
    folder = os.path.dirname(os.path.abspath(args.delivery))
    with open(args.delivery, encoding="utf-8") as f:
        delivery = json.load(f)
    graph = delivery["runtimeGraph"]
    faults = []

    def need(path, what):
        if not os.path.isfile(os.path.join(folder, path)):
            faults.append("%s: %s is missing" % (what, path))
            return False
        return True

    need(delivery["transparentThumbnailUrl"], "the delivery's still")
    for node in graph["nodes"]:
        need(node["transparentThumbnailUrl"], "node " + node["id"])
    for edge in graph["edges"]:
        name = "edge " + edge["id"]
        if "sound" in edge:
            need(edge["sound"]["url"], name)
        variants = edge["videos"]["variants"]
        if sorted(variants) != ["200", "400"]:
            faults.append("%s: variants %s, not 200 and 400" % (name, sorted(variants)))
        for size, files in variants.items():
            if not need(files["av1"], name):
                continue
            probe = json.loads(subprocess.run([args.tool, "probe", os.path.join(folder, files["av1"])],
                                              check=True, capture_output=True, text=True).stdout)
            kinds = [t["kind"] for t in probe["tracks"]]
            video = probe["tracks"][kinds.index("Video")]
            if video["codec"] != {"Av1": {"width": int(size), "height": 2 * int(size)}}:
                faults.append("%s@%s: video %s" % (name, size, video["codec"]))
            seconds = sum(e["segment_duration"] for e in video["edits"]) / probe["movie_timescale"]
            if abs(seconds - edge["duration"]) > 0.001:
                faults.append("%s@%s: %.3f s long, the delivery says %s" % (name, size, seconds, edge["duration"]))
            if ("Sound" in kinds) != edge.get("hasAudio", False):
                faults.append("%s@%s: sound track %s, hasAudio %s" % (name, size, "Sound" in kinds,
                                                                      edge.get("hasAudio", False)))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
