/*
 * Computes the character's pose for any moment of a clip from the time in seconds alone. Each clip
 * function starts from a default or held pose and sets only the parts that move, using shared
 * helpers for easing between keyframes, breathing and blinking. Nothing is carried from one call
 * to the next, so frames can be sampled in any order. A table joins each function to its id, its
 * nodes and its frame count, and lookups hand out pointers into that table or to the shared
 * resting poses. Times written in a function must agree with the frame count in the table.
 */
#include "clips.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

namespace demo {
namespace {

constexpr double pi = std::numbers::pi;

// Eases 0..1 with zero slope at both ends, so motion starts and stops softly at every keyframe;
// 0.25 gives 0.156 and 0.5 gives 0.5. Times outside the range are clamped, so callers may pass
// them freely.
double smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// A value eased between keyframes (time, value); held before the first and
// after the last.
double keys(double t, std::initializer_list<std::pair<double, double>> k) {
  // Needs at least one keyframe, in order of time. For {0.15, 0.0}, {0.4, -1.0} the time 0.275 is
  // halfway and gives -0.5. Two keyframes at the same time make a jump and no division by zero,
  // because t is already known to be past the earlier one.
  const auto* a = k.begin();
  if (t <= a->first) return a->second;
  for (const auto* b = a + 1; b != k.end(); a = b, ++b) {
    if (t <= b->first)
      return a->second + (b->second - a->second) * smooth((t - a->first) / (b->first - a->first));
  }
  return a->second;
}

bool within(double t, double from, double to) {
  // The end is left out, so ranges that meet do not overlap and a cue is over exactly at `to`.
  return t >= from && t < to;
}

// Breathing: whole cycles of `period` seconds, at rest at every cycle's start.
double breath(double t, double period) {
  return std::sin(2.0 * pi * t / period);
}

// A blink centred at `at`: the lids close and open again within 0.16 s.
double blink(double t, double at) {
  // The result is how far the lids are open: 0 at `at`, 0.5 at 0.04 s from it, and 1 from 0.08 s
  // on.
  return std::clamp(std::abs(t - at) / 0.08, 0.0, 1.0);
}

// Open eyes at the edges of [from, to), happy ones inside; the lids close
// just before and open just after, so that the switch reads as a blink.
void happy_between(Pose& p, double t, double from, double to) {
  if (within(t, from, to)) {
    p.eyes = Eyes::happy;
  } else {
    // Away from an edge its blink is 1, so the smaller value is that of the nearer edge. At
    // exactly `to` the result is 0: the happy eyes give way to shut lids, which then open. This
    // overwrites `open`, so a clip cannot set a blink of its own before the call.
    p.open = std::min(blink(t, from), blink(t, to));
  }
}

Pose resting() {
  return Pose{};
}

// The single source for the held node: the held clip swings about it, pick_up ends on it and
// put_down starts from it. A change here moves them all together and keeps the joins smooth.
Pose held_rest() {
  Pose p;
  p.lift = 0.07;
  p.stretch = 1.08;
  p.dangle = 1.0;
  p.eyes = Eyes::surprised;
  p.mouth = Mouth::open;
  p.mouth_size = 0.7;
  p.blush = 0.55;
  p.left_arm = 0.9;
  p.right_arm = 0.9;
  p.shadow = 0.6;
  return p;
}

// Kept for the whole program because rest_pose returns pointers to them.
const Pose rest_idle = resting();
const Pose rest_held = held_rest();

Pose idle(double t) {
  Pose p;
  // One breath of 2 s fills the clip's 48 frames at 24 per second, so the sine is back at zero
  // where the loop starts again.
  const double b = breath(t, 2.0);
  p.stretch = 1.0 + 0.02 * b;
  p.left_arm = p.right_arm = 0.06 * b;
  p.sprout = 0.5 * std::sin(2.0 * pi * t / 2.0);
  p.open = blink(t, 1.2);
  return p;
}

Pose idle_look(double t) {
  Pose p;
  p.stretch = 1.0 + 0.02 * breath(t, 1.25);
  // Looks left, then right, then ahead. The body turns a quarter as far and the sprout swings the
  // other way, both derived from this value so that they stay in step.
  p.look_x =
      keys(t, {{0.15, 0.0}, {0.4, -1.0}, {0.95, -1.0}, {1.25, 1.0}, {1.85, 1.0}, {2.2, 0.0}});
  p.look_y = keys(t, {{0.95, 0.0}, {1.25, -0.5}, {1.85, -0.5}, {2.2, 0.0}});
  p.turn = 0.25 * p.look_x;
  p.sprout = -0.5 * p.look_x;
  // Centred in the swing from left to right (0.95 to 1.25 s), so the lids cover the fast eye
  // movement.
  p.open = blink(t, 1.1);
  return p;
}

Pose hover(double t) {
  constexpr double length = 1.5;
  Pose p;
  // The square keeps the lift from going below the ground: two hops in 1.5 s, each highest at its
  // middle, such as 0.022 at 0.375 s.
  p.lift = 0.022 * std::pow(std::sin(pi * t / 0.75), 2.0);
  p.stretch = 1.0 + 0.03 * std::sin(2.0 * pi * t / 0.75);
  // The happy stretch stops 0.1 s short of both ends, which leaves room for the 0.08 s of lid
  // movement, so the eyes are fully open where the loop joins.
  happy_between(p, t, 0.1, length - 0.1);
  if (within(t, 0.1, length - 0.1)) {
    p.mouth = Mouth::open;
    p.mouth_size = 0.8;
  }
  p.blush = keys(t, {{0.0, 0.35}, {0.25, 0.9}, {length - 0.25, 0.9}, {length, 0.35}});
  p.left_arm = p.right_arm =
      keys(t, {{0.0, 0.0}, {0.25, 0.4}, {length - 0.25, 0.4}, {length, 0.0}});
  p.sprout = 0.6 * std::sin(2.0 * pi * t / 0.5);
  return p;
}

Pose pick_up(double t) {
  Pose p;
  const Pose& h = rest_held;
  // Reaches 1 at 0.7 s and stays there, so the legs, shadow and blush settle before the lift and
  // arms do at 1.0 s.
  const double u = smooth(t / 0.7);
  p.lift = keys(t, {{0.15, 0.0}, {0.6, 0.085}, {1.0, h.lift}});
  // Crouches, overstretches as she is pulled up, then settles on the held stretch. The last
  // keyframes read from `h`, not from copied numbers, so the clip ends on the resting pose.
  p.stretch = keys(t, {{0.0, 1.0}, {0.15, 0.93}, {0.5, 1.15}, {1.0, h.stretch}});
  p.dangle = u;
  p.left_arm = p.right_arm = keys(t, {{0.1, 0.0}, {0.5, 1.2}, {1.0, h.left_arm}});
  p.shadow = 1.0 + (h.shadow - 1.0) * u;
  p.blush = 0.35 + (h.blush - 0.35) * u;
  p.sprout = keys(t, {{0.1, 0.0}, {0.45, -1.0}, {0.8, 0.4}, {1.0, 0.0}});
  if (t >= 0.15) {
    p.eyes = Eyes::surprised;
    p.mouth = Mouth::open;
    p.mouth_size = keys(t, {{0.15, 0.3}, {0.4, 0.9}, {1.0, h.mouth_size}});
  } else {
    // Only the closing half of the blink is used: at 0.15 s the surprised eyes take over, wide
    // open.
    p.open = blink(t, 0.15);
  }
  return p;
}

Pose held(double t) {
  Pose p = rest_held;
  // One sway and two kicks to the second. Both sines are zero at 0 and 1 s, so the loop meets the
  // held pose at either end.
  const double sway = std::sin(2.0 * pi * t);
  const double kick = std::sin(2.0 * pi * t / 0.5);
  p.lean = 0.09 * sway;
  p.sprout = -0.8 * sway;
  // Each foot takes one half of the wave, so the feet kick in turn and neither is pushed below its
  // rest.
  p.left_foot = 0.025 * std::max(0.0, kick);
  p.right_foot = 0.025 * std::max(0.0, -kick);
  p.left_arm = rest_held.left_arm + 0.15 * kick;
  p.right_arm = rest_held.right_arm - 0.15 * kick;
  p.mouth_size = rest_held.mouth_size + 0.12 * std::sin(2.0 * pi * t / 0.5);
  return p;
}

Pose put_down(double t) {
  const Pose& h = rest_held;
  Pose p;
  p.lift = keys(t, {{0.0, h.lift}, {0.35, 0.0}});
  // The strongest squash (0.86 at 0.42 s) comes just after the lift reaches 0 at 0.35 s and reads
  // as the impact; the swings after it get smaller until 1.0.
  p.stretch =
      keys(t, {{0.0, h.stretch}, {0.3, 1.1}, {0.42, 0.86}, {0.62, 1.04}, {0.8, 0.99}, {1.0, 1.0}});
  p.dangle = keys(t, {{0.0, 1.0}, {0.35, 0.0}});
  p.left_arm = p.right_arm = keys(t, {{0.0, h.left_arm}, {0.3, 1.3}, {0.45, 0.5}, {0.7, 0.0}});
  p.shadow = keys(t, {{0.0, h.shadow}, {0.35, 1.0}});
  p.blush = keys(t, {{0.0, h.blush}, {1.0, 0.35}});
  p.sprout = keys(t, {{0.3, 0.0}, {0.45, 1.0}, {0.65, -0.5}, {0.85, 0.2}, {1.0, 0.0}});
  if (t < 0.4) {
    p.eyes = Eyes::surprised;
    p.mouth = Mouth::open;
    p.mouth_size = h.mouth_size;
  } else {
    // The surprised branch holds until 0.4 s, so of the first blink only the part after 0.4 s
    // could count, and that lies in the happy range. What shows is the lids opening after 0.8 s.
    happy_between(p, t, 0.4, 0.8);
  }
  return p;
}

// Walking on the spot (the window moves): turned towards `way`, four steps.
Pose walk(double t, double way) {
  constexpr double length = 2.0;
  Pose p;
  const double facing = keys(t, {{0.0, 0.0}, {0.25, 1.0}, {length - 0.25, 1.0}, {length, 0.0}});
  // Counts from 0 to 4 between 0.2 and 1.8 s. Each step is half a sine wave, positive for the left
  // foot and negative for the right: at 0.4 s the count is 0.5 and the left foot is at its
  // highest. Whole counts at both ends leave feet and arms at rest.
  const double steps = 4.0 * std::clamp((t - 0.2) / (length - 0.4), 0.0, 1.0);
  const double s = std::sin(pi * steps);
  p.turn = way * facing;
  p.look_x = way * facing;
  p.lean = way * 0.06 * facing;
  p.lift = 0.018 * std::abs(s);
  p.stretch = 1.0 + 0.02 * std::abs(s);
  p.left_foot = 0.035 * std::max(0.0, s);
  p.right_foot = 0.035 * std::max(0.0, -s);
  p.left_arm = 0.3 * s;
  p.right_arm = -0.3 * s;
  // `way` mirrors the turn, gaze, lean and this tilt, but not the order of the feet.
  p.sprout = -way * 0.5 * facing + 0.25 * std::sin(2.0 * pi * steps);
  p.open = blink(t, 1.0);
  return p;
}

Pose walk_out(double t) {
  return walk(t, 1.0);
}
Pose walk_back(double t) {
  return walk(t, -1.0);
}

Pose away_look(double t) {
  Pose p;
  p.stretch = 1.0 + 0.02 * breath(t, 2.0);
  p.lean = keys(t, {{0.0, 0.0}, {0.4, 0.08}, {0.95, 0.08}, {1.3, -0.06}, {1.7, -0.06}, {2.0, 0.0}});
  p.look_x = keys(t, {{0.0, 0.0}, {0.4, 1.0}, {0.95, 1.0}, {1.3, -1.0}, {1.7, -1.0}, {2.0, 0.0}});
  p.look_y = keys(t, {{0.0, 0.0}, {0.4, -0.7}, {1.7, -0.7}, {2.0, 0.0}});
  p.turn = 0.3 * p.look_x;
  // Tied to the lean with the opposite sign, so the sprout trails the body: a lean of 0.08 gives
  // -0.48.
  p.sprout = -6.0 * p.lean;
  if (within(t, 0.5, 1.5)) {
    p.mouth = Mouth::open;
    p.mouth_size = 0.45;
  }
  p.open = blink(t, 0.3);
  return p;
}

Pose intro(double t) {
  Pose p;
  // Crouch at 0.25 s, stretch at take-off, squash at 0.76 s just after the lift is back to 0 at
  // 0.7 s. Moving the jump means moving both lists.
  p.stretch = keys(t, {{0.0, 1.0},
                       {0.25, 0.88},
                       {0.35, 1.12},
                       {0.5, 1.0},
                       {0.68, 1.04},
                       {0.76, 0.88},
                       {0.95, 1.0}});
  p.lift = keys(t, {{0.25, 0.0}, {0.5, 0.11}, {0.7, 0.0}});
  const double jump_arms = keys(t, {{0.2, 0.0}, {0.4, 1.5}, {0.65, 1.5}, {0.9, 0.0}});
  // Two whole swings of 0.4 s fit between 1.1 and 1.9 s, so the wave begins and ends at zero and
  // the arm does not jump.
  const double wave = within(t, 1.1, 1.9) ? 0.35 * std::sin(2.0 * pi * (t - 1.1) / 0.4) : 0.0;
  p.left_arm = jump_arms;
  // The higher of the two raises wins, so the right arm passes from the jump into the wave without
  // first dropping to its side.
  p.right_arm =
      std::max(jump_arms, keys(t, {{0.8, 0.0}, {1.1, 1.75}, {1.9, 1.75}, {2.25, 0.0}})) + wave;
  p.lean = keys(t, {{0.9, 0.0}, {1.1, -0.05}, {1.9, -0.05}, {2.25, 0.0}});
  happy_between(p, t, 0.3, 2.05);
  if (within(t, 0.3, 2.05)) {
    p.mouth = Mouth::open;
    p.mouth_size = 0.9;
  }
  p.blush = keys(t, {{0.2, 0.35}, {0.5, 0.8}, {2.0, 0.8}, {2.4, 0.35}});
  p.sprout = keys(t, {{0.25, 0.0}, {0.4, -1.0}, {0.6, 0.8}, {0.8, -0.6}, {1.0, 0.3}, {1.2, 0.0}}) +
             (within(t, 1.1, 1.9) ? 0.3 * std::sin(2.0 * pi * (t - 1.1) / 0.4) : 0.0);
  // Runs from 0 to 1 over 1.8 s. Outside that time the value stays unset, and draw_figure then
  // draws no sparkles.
  if (within(t, 0.3, 2.1)) p.sparkle = (t - 0.3) / 1.8;
  return p;
}

Pose kiss(double t) {
  Pose p;
  p.lean = keys(t, {{0.0, 0.0}, {0.35, 0.07}, {1.4, 0.07}, {1.8, 0.0}});
  p.stretch = keys(t, {{0.0, 1.0}, {0.4, 1.05}, {1.3, 1.05}, {1.7, 1.0}}) + 0.01 * breath(t, 1.0);
  happy_between(p, t, 0.3, 1.55);
  if (within(t, 0.25, 1.4)) {
    p.mouth = Mouth::pucker;
    // The lips swell to 1.2 at 0.6 s, just after the heart below sets off at 0.55 s.
    p.mouth_size = keys(t, {{0.25, 0.6}, {0.45, 1.0}, {0.6, 1.2}, {0.75, 1.0}});
  }
  p.blush = keys(t, {{0.0, 0.35}, {0.4, 1.0}, {1.5, 1.0}, {2.0, 0.35}});
  p.left_arm = p.right_arm = keys(t, {{0.0, 0.0}, {0.4, 0.45}, {1.4, 0.45}, {1.8, 0.0}});
  p.sprout = keys(t, {{0.0, 0.0}, {0.4, -0.5}, {0.7, 0.3}, {1.4, 0.0}});
  if (within(t, 0.55, 1.85)) p.heart = (t - 0.55) / 1.3;
  return p;
}

Pose wave(double t) {
  constexpr double length = 2.0;
  Pose p;
  // Four swings of 0.35 s fill the 1.4 s exactly, so the arm joins the raised position without a
  // jump at both edges; the sprout follows at half the size.
  const double waving = within(t, 0.3, 1.7) ? 0.35 * std::sin(2.0 * pi * (t - 0.3) / 0.35) : 0.0;
  p.right_arm = keys(t, {{0.0, 0.0}, {0.3, 1.75}, {1.7, 1.75}, {length, 0.0}}) + waving;
  p.left_arm = 0.06 * breath(t, 1.0);
  p.lean = keys(t, {{0.0, 0.0}, {0.3, -0.05}, {1.7, -0.05}, {length, 0.0}});
  p.lift = within(t, 0.3, 1.7) ? 0.012 * std::pow(std::sin(pi * (t - 0.3) / 0.7), 2.0) : 0.0;
  p.stretch = 1.0 + 0.015 * breath(t, 1.0);
  happy_between(p, t, 0.25, 1.75);
  if (within(t, 0.25, 1.75)) {
    p.mouth = Mouth::open;
    p.mouth_size = 0.85;
  }
  p.blush = keys(t, {{0.0, 0.35}, {0.3, 0.7}, {1.7, 0.7}, {length, 0.35}});
  p.sprout = 0.5 * waving;
  return p;
}

// Frames divided by 24 must give the length its function is written for: 36 is 1.5 s for hover, 60
// is 2.5 s for intro. The node names must be ones that rest_pose knows.
constexpr ClipSpec table[] = {
    {"idle", "idle", "idle", 48, idle},           {"idle-look", "idle", "idle", 60, idle_look},
    {"hover", "idle", "idle", 36, hover},         {"pick-up", "idle", "held", 24, pick_up},
    {"held", "held", "held", 24, held},           {"put-down", "held", "idle", 24, put_down},
    {"walk-out", "idle", "away", 48, walk_out},   {"away-look", "away", "away", 48, away_look},
    {"walk-back", "away", "idle", 48, walk_back}, {"intro", "idle", "idle", 60, intro},
    {"kiss", "idle", "idle", 48, kiss},           {"wave", "idle", "idle", 48, wave},
};

}  // namespace

std::span<const ClipSpec> clips() {
  return table;
}

const ClipSpec* find_clip(std::string_view id) {
  // A plain search over a dozen entries; an unknown id gives null, which the caller has to check.
  // A found pointer stays valid for the whole program.
  const auto* it = std::find_if(std::begin(table), std::end(table),
                                [&](const ClipSpec& c) { return c.id == id; });
  return it == std::end(table) ? nullptr : it;
}

const Pose* rest_pose(std::string_view node) {
  // Both nodes share one pose, which is why a walk can start and end on the same figure.
  if (node == "idle" || node == "away") return &rest_idle;
  if (node == "held") return &rest_held;
  return nullptr;
}

}  // namespace demo
