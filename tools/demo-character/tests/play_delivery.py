#!/usr/bin/env python3
"""Plays Tovi's delivery through `pondel-tool run` as the player would (each
clip starts at once and ends after its length, timers are ticked when due)
and checks what she does when the shell sets her inputs and fires her
actions as its pointer controller does.

  play_delivery.py --tool PONDEL_TOOL --delivery DELIVERY.json
"""
import argparse
import json
import subprocess
import sys


class Player:
    def __init__(self, tool, delivery_path):
        with open(delivery_path, encoding="utf-8") as f:
            delivery = json.load(f)
        self.lengths = {e["id"]: round(e["duration"] * 1000) for e in delivery["runtimeGraph"]["edges"]}
        self.proc = subprocess.Popen([tool, "run", delivery_path, "--seed", "11"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.now = 0
        self.token = 0
        self.playing = None  # (edge id, end time)
        self.next_timer = None
        self.log = []  # ("clip", id, moves, at) and ("done", trigger, used, at)

    def send(self, command, at):
        line = {"at": at, "token": self.token, "command": command}
        self.proc.stdin.write(json.dumps(line) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        self.next_timer = answer["next_timer"]
        for out in answer["outputs"]:
            (kind, fields), = out.items()
            if kind == "PlayClip":
                self.token += 1
                self.playing = (fields["name"], at + round(self.lengths[fields["name"]] / fields["speed"]))
                self.log.append(("clip", fields["name"], fields["moves"], at))
                self.send({"ClipStarted": {"name": fields["name"], "token": self.token}}, at)
            elif kind == "ShowStill":
                self.playing = None
                self.log.append(("still", fields.get("node"), None, at))
            elif kind == "TriggerDone":
                self.log.append(("done", fields["name"], fields["used"], at))
            elif kind == "Error":
                raise AssertionError("engine error %s at %d" % (fields, at))

    def run_until(self, until):
        while True:
            clip_end = self.playing[1] if self.playing else None
            due = [t for t in (clip_end, self.next_timer) if t is not None and t <= until]
            if not due:
                break
            at = min(due)
            self.now = at
            if clip_end == at:
                name = self.playing[0]
                self.playing = None
                self.send({"ClipEnded": {"name": name}}, at)
            else:
                self.send({"Tick": {}}, at)
        self.now = until

    def at(self, t, command):
        self.run_until(t)
        self.send(command, t)

    def clips_between(self, start, end):
        return [e[1] for e in self.log if e[0] == "clip" and start <= e[3] < end]

    def done_between(self, start, end):
        return [(e[1], e[2]) for e in self.log if e[0] == "done" and start <= e[3] < end]


def set_input(name, value, interrupt=False):
    return {"SetInput": {"name": name, "value": value, "interrupt": interrupt}}


def fire(name):
    return {"FireTrigger": {"name": name, "interrupt": False}}


def expect(condition, what, player):
    if not condition:
        for entry in player.log:
            print(entry, file=sys.stderr)
        raise AssertionError(what)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--delivery", required=True)
    args = p.parse_args()
    pl = Player(args.tool, args.delivery)

    pl.at(0, {"Start": {"at_zero": True}})
    expect(pl.clips_between(0, 1) == ["idle"], "she starts in her idle loop", pl)

    # The intro, 1.5 s after the first clip shows: it follows the idle loop.
    pl.at(1500, fire("action::intro"))
    pl.run_until(9000)
    expect(pl.clips_between(1500, 2100) == ["intro"], "the intro follows the first idle loop", pl)
    expect(("action::intro", True) in pl.done_between(1500, 9000), "the intro is reported done", pl)
    expect(set(pl.clips_between(4500, 9000)) <= {"idle", "idle-look"}, "idle loops after the intro", pl)

    # Hovering: the hover loop within one idle loop, for as long as it lasts.
    pl.at(10000, set_input("behavior::pointerHover", True))
    pl.run_until(16000)
    hovered = pl.clips_between(10000, 16000)
    expect(hovered and hovered[-1] == "hover" and hovered.count("hover") >= 3, "the hover loop repeats", pl)
    expect(set(hovered) <= {"idle", "idle-look", "hover"} and "hover" in hovered[:2], "hover comes at once", pl)
    pl.at(16000, set_input("behavior::pointerHover", False))
    pl.run_until(20000)
    expect("hover" not in pl.clips_between(17600, 20000), "the hover loop ends with the hover", pl)

    # Carried: the pick-up at once, the held loop, and on the first release
    # the put-down followed by the kiss (the first-carry action).
    pl.at(20500, set_input("behavior::heldContact", True, interrupt=True))
    expect(pl.clips_between(20500, 20501) == ["pick-up"], "grabbing plays the pick-up at once", pl)
    pl.run_until(24000)
    expect(set(pl.clips_between(20501, 24000)) == {"held"}, "the held loop while carried", pl)
    pl.at(24300, set_input("behavior::heldContact", False))
    pl.at(24300, fire("action::kiss"))
    pl.run_until(30000)
    after = pl.clips_between(24300, 30000)
    expect(after[:2] == ["put-down-kiss", "kiss"], "released: the put-down, then the kiss", pl)
    expect(("action::kiss", True) in pl.done_between(24300, 30000), "the kiss is reported done", pl)

    # A later carry puts her down without a kiss.
    pl.at(31000, set_input("behavior::heldContact", True, interrupt=True))
    pl.at(32500, set_input("behavior::heldContact", False))
    pl.run_until(36000)
    after = pl.clips_between(32500, 36000)
    expect(after[:2] == ["put-down", "idle"] or after[:2] == ["put-down", "idle-look"], "a plain put-down", pl)

    # The idle actions: a wave, then a stroll to the other node and back.
    pl.at(40000, fire("action::wave"))
    pl.run_until(46000)
    expect("wave" in pl.clips_between(40000, 42600), "the wave follows the idle loop", pl)
    expect(("action::wave", True) in pl.done_between(40000, 46000), "the wave is reported done", pl)
    pl.at(47000, fire("action::stroll"))
    pl.run_until(60000)
    strolled = [e for e in pl.log if e[0] == "clip" and 47000 <= e[3] < 60000]
    names = [e[1] for e in strolled]
    expect("walk-out" in names, "the stroll walks out", pl)
    walk = names[names.index("walk-out"):]
    expect(walk[:4] == ["walk-out", "away-look", "away-look", "walk-back"],
           "she looks around twice over there, then walks back", pl)
    expect(all(e[2] for e in strolled if e[1].startswith("walk-")), "the walks move the window", pl)
    expect(("action::stroll", True) in pl.done_between(47000, 60000), "the stroll is reported done", pl)

    # Carried off while away: picked up from there, put down at home.
    pl.at(61000, fire("action::stroll"))
    pl.run_until(65500)
    expect(pl.playing and pl.playing[0] == "away-look", "away again", pl)
    pl.at(65500, set_input("behavior::heldContact", True, interrupt=True))
    expect(pl.clips_between(65500, 65501) == ["pick-up-away"], "picked up from the other node", pl)
    pl.at(67000, set_input("behavior::heldContact", False))
    pl.run_until(70000)
    expect(pl.clips_between(67000, 70000)[:1] == ["put-down"], "put down again", pl)

    pl.proc.stdin.close()
    pl.proc.wait()
    print("ok")


if __name__ == "__main__":
    main()
