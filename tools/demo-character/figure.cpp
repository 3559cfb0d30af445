/*
 * Draws one pose of the character with cairo, in coordinates of roughly 0 to 1 with y growing
 * downwards, so the caller's transform decides the size. The shadow is laid on the ground first;
 * feet, arms, sprout, body and face follow in a frame that moves and leans with her, and the heart
 * and sparkles come last, outside that frame. Later parts cover earlier ones, so the order of
 * calls is part of the picture. Small helpers build paths and fill them with gradients, and each
 * part restores the context's transform that it changed.
 */
#include "figure.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace demo {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double ground = 0.845;  // where her feet stand
constexpr double rx = 0.27;       // body half width
constexpr double ry = 0.245;      // body half height

struct Rgb {
  double r, g, b;
};

constexpr Rgb rgb(unsigned hex) {
  return {static_cast<double>((hex >> 16) & 0xff) / 255.0,
          static_cast<double>((hex >> 8) & 0xff) / 255.0, static_cast<double>(hex & 0xff) / 255.0};
}

constexpr Rgb body_light = rgb(0xFFE6CC);
constexpr Rgb body_mid = rgb(0xFFB18C);
constexpr Rgb body_dark = rgb(0xEE7C66);
constexpr Rgb rim = rgb(0xCF5F4E);
constexpr Rgb foot_light = rgb(0xF08A70);
constexpr Rgb foot_dark = rgb(0xC95A48);
constexpr Rgb ink = rgb(0x3A2420);
constexpr Rgb mouth_dark = rgb(0x7E3430);
constexpr Rgb tongue = rgb(0xF07A7E);
constexpr Rgb cheek = rgb(0xFF6E86);
constexpr Rgb stem = rgb(0x5C9A45);
constexpr Rgb leaf_light = rgb(0x9BDB73);
constexpr Rgb leaf_dark = rgb(0x4F9539);
constexpr Rgb shadow_colour = rgb(0x3A261E);
constexpr Rgb heart_colour = rgb(0xFF5479);
constexpr Rgb sparkle_colour = rgb(0xFFD75A);

void set(cairo_t* cr, const Rgb& c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void stop(cairo_pattern_t* p, double at, const Rgb& c, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

// Fills the current path with a pattern and frees the pattern.
void fill_with(cairo_t* cr, cairo_pattern_t* p, bool preserve = false) {
  cairo_set_source(cr, p);
  // Preserving keeps the path, so the caller can stroke an outline along the same edge.
  if (preserve) {
    cairo_fill_preserve(cr);
  } else {
    cairo_fill(cr);
  }
  // The context holds its own reference while the pattern is its source, so giving up this one is
  // allowed here. Callers must not use the pattern afterwards.
  cairo_pattern_destroy(p);
}

// Adds to the current path without painting. The scale is undone before the caller strokes, so
// outlines keep an even width, while the path itself survives the restore. Both radii must be
// above zero, because cairo puts the context into an error state for a scale of 0.
void ellipse(cairo_t* cr, double x, double y, double ex, double ey) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, ex, ey);
  // Without this, the arc would be joined by a line to the end of whatever path came before.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * pi);
  cairo_close_path(cr);
  cairo_restore(cr);
}

// A soft round spot: colour at the centre fading to nothing at the radius.
void soft_spot(cairo_t* cr, double x, double y, double ex, double ey, const Rgb& c, double alpha) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, ex, ey);
  // Made in the scaled space, where the spot is a unit circle, so the gradient becomes an ellipse
  // with it. The fill therefore has to come before the restore. The current path must be empty on
  // entry, or it would be filled too.
  cairo_pattern_t* p = cairo_pattern_create_radial(0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
  stop(p, 0.0, c, alpha);
  stop(p, 0.55, c, alpha * 0.6);
  stop(p, 1.0, c, 0.0);
  cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * pi);
  fill_with(cr, p);
  cairo_restore(cr);
}

// The body's outline, bottom centre at the origin: a soft pear, a little
// wider low down than at the top.
void body_path(cairo_t* cr) {
  constexpr double k = 0.5523;
  const double cy = -ry;
  const double side = cy + 0.12 * ry;  // the widest point, below the middle
  cairo_new_path(cr);
  cairo_move_to(cr, 0.0, cy - ry);
  // Four curves run from the top by way of the right side, the bottom and the left side. The left
  // ones mirror the right ones, so a change needs both. The factor 0.92 at the top against 1.15 at
  // the bottom makes the base broader.
  cairo_curve_to(cr, k * rx * 0.92, cy - ry, rx, side - k * ry * 1.1, rx, side);
  cairo_curve_to(cr, rx, side + k * ry * 0.85, k * rx * 1.15, 0.0, 0.0, 0.0);
  cairo_curve_to(cr, -k * rx * 1.15, 0.0, -rx, side + k * ry * 0.85, -rx, side);
  cairo_curve_to(cr, -rx, side - k * ry * 1.1, -k * rx * 0.92, cy - ry, 0.0, cy - ry);
  cairo_close_path(cr);
}

void draw_shadow(cairo_t* cr, const Pose& pose) {
  // The shadow shrinks and fades up to a lift of 0.15, then stays as it is. Held at 0.07 with a
  // shadow of 0.6, the height is 0.47, the strength 0.43 and the spread 0.84.
  const double height = std::clamp(pose.lift / 0.15, 0.0, 1.0);
  const double strength = pose.shadow * (1.0 - 0.6 * height);
  if (strength <= 0.0) return;
  const double spread = 1.0 - 0.35 * height;
  soft_spot(cr, 0.5 + pose.x, ground + 0.014, 0.26 * spread, 0.05 * spread, shadow_colour,
            0.42 * strength);
}

void draw_feet(cairo_t* cr, const Pose& pose) {
  for (const double side : {-1.0, 1.0}) {
    const double up = side < 0 ? pose.left_foot : pose.right_foot;
    // Dangling draws the feet together and lets them hang: at 1.0 they stand 0.08 from the middle
    // instead of 0.1, and 0.03 lower.
    const double x = side * (0.1 - 0.02 * pose.dangle);
    const double y = -0.012 - up + pose.dangle * 0.03;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, side * 0.12 * pose.dangle);
    ellipse(cr, 0.0, 0.0, 0.068, 0.04);
    cairo_pattern_t* p = cairo_pattern_create_linear(0.0, -0.04, 0.0, 0.04);
    stop(p, 0.0, foot_light);
    stop(p, 1.0, foot_dark);
    // Filled first with the path kept, then stroked, so the rim lies on top of the colour.
    fill_with(cr, p, true);
    set(cr, rim, 0.8);
    cairo_set_line_width(cr, 0.008);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void draw_arms(cairo_t* cr, const Pose& pose) {
  constexpr double hang = 0.6;  // the resting arm's angle from straight down
  for (const double side : {-1.0, 1.0}) {
    const double raise = side < 0 ? pose.left_arm : pose.right_arm;
    cairo_save(cr);
    cairo_translate(cr, side * (rx - 0.035), -ry + 0.03);
    // The pivot is the shoulder, and the opposite signs swing both arms outwards. Raised by 1.75
    // the angle is 2.35 radians from straight down, well past level, so the hand is up.
    cairo_rotate(cr, -side * (hang + raise));
    ellipse(cr, 0.0, 0.06, 0.044, 0.078);
    cairo_pattern_t* p = cairo_pattern_create_linear(-0.044, 0.0, 0.044, 0.0);
    stop(p, 0.0, body_mid);
    stop(p, 1.0, body_dark);
    fill_with(cr, p, true);
    set(cr, rim, 0.9);
    cairo_set_line_width(cr, 0.008);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void draw_sprout(cairo_t* cr, const Pose& pose) {
  const double top = -2.0 * ry + 0.006;
  const double tip_x = pose.sprout * 0.035;
  const double tip_y = top - 0.075;
  cairo_new_path(cr);
  // Starts a little inside the body's outline; the body is drawn later and hides the root.
  cairo_move_to(cr, 0.0, top + 0.01);
  cairo_curve_to(cr, 0.0, top - 0.03, tip_x * 0.5, top - 0.055, tip_x, tip_y);
  set(cr, stem);
  cairo_set_line_width(cr, 0.013);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  for (const double side : {-1.0, 1.0}) {
    cairo_save(cr);
    cairo_translate(cr, tip_x, tip_y);
    // Turned about the stem's tip and only then moved out by nearly half a leaf's length, so each
    // leaf stays attached however far the sprout bends.
    cairo_rotate(cr, side * 0.55 + pose.sprout * 0.2);
    cairo_translate(cr, side * 0.034, 0.0);
    ellipse(cr, 0.0, 0.0, 0.036, 0.017);
    cairo_pattern_t* p = cairo_pattern_create_linear(0.0, -0.017, 0.0, 0.017);
    stop(p, 0.0, leaf_light);
    stop(p, 1.0, leaf_dark);
    fill_with(cr, p);
    cairo_restore(cr);
  }
}

void draw_body(cairo_t* cr) {
  body_path(cr);
  // The inner circle sits up and to the left, which places the light there, on the same side as
  // the sheen below.
  cairo_pattern_t* p = cairo_pattern_create_radial(-0.09, -ry - 0.1, 0.01, 0.0, -ry + 0.02, 0.34);
  stop(p, 0.0, body_light);
  stop(p, 0.5, body_mid);
  stop(p, 1.0, body_dark);
  fill_with(cr, p, true);
  set(cr, rim, 0.9);
  cairo_set_line_width(cr, 0.009);
  cairo_stroke(cr);
  // A soft sheen on the upper left.
  soft_spot(cr, -0.1, -ry - 0.12, 0.08, 0.055, rgb(0xFFFFFF), 0.45);
}

void draw_eye(cairo_t* cr, const Pose& pose, double x, double y) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Happy eyes are upward arches and ignore `open`; the lids have to be shut and opened by the
  // clip around them.
  if (pose.eyes == Eyes::happy) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y + 0.012, 0.025, pi + 0.3, 2.0 * pi - 0.3);
    set(cr, ink);
    cairo_set_line_width(cr, 0.012);
    cairo_stroke(cr);
    return;
  }
  const bool wide = pose.eyes == Eyes::surprised;
  const double ex = wide ? 0.031 : 0.027;
  const double ey = (wide ? 0.041 : 0.038) * std::clamp(pose.open, 0.0, 1.0);
  // Below about 0.16 of the normal opening the eye becomes a line. This also keeps a height of 0
  // away from ellipse, which could not scale by it.
  if (ey < 0.006) {
    // Shut: the lid's line, curved like a small smile.
    cairo_new_path(cr);
    cairo_arc(cr, x, y - 0.012, 0.024, 0.3, pi - 0.3);
    set(cr, ink);
    cairo_set_line_width(cr, 0.011);
    cairo_stroke(cr);
    return;
  }
  ellipse(cr, x, y, ex, ey);
  set(cr, ink);
  cairo_fill(cr);
  // The highlights move towards the middle as the lids close, and below 1/1.2 of the full height
  // they flatten too, so they stay within the eye.
  const double shine = ey / 0.038;
  ellipse(cr, x - 0.009, y - 0.013 * shine, 0.0095, 0.0095 * std::min(1.0, shine * 1.2));
  ellipse(cr, x + 0.01, y + 0.012 * shine, 0.0045, 0.0045 * std::min(1.0, shine * 1.2));
  set(cr, rgb(0xFFFFFF), 0.95);
  cairo_fill(cr);
}

void draw_mouth(cairo_t* cr, const Pose& pose, double x, double y) {
  // Scales the whole mouth; for an open or puckered one it must be above 0, since it ends up as a
  // radius in ellipse.
  const double s = pose.mouth_size;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  switch (pose.mouth) {
    case Mouth::smile:
      cairo_new_path(cr);
      cairo_arc(cr, x, y - 0.02 * s, 0.028 * s, 0.22 * pi, 0.78 * pi);
      set(cr, mouth_dark);
      cairo_set_line_width(cr, 0.011);
      cairo_stroke(cr);
      break;
    case Mouth::open: {
      const double w = 0.032 * s;
      cairo_new_path(cr);
      cairo_move_to(cr, x - w, y - 0.01);
      cairo_curve_to(cr, x - w * 0.9, y + 0.05 * s, x + w * 0.9, y + 0.05 * s, x + w, y - 0.01);
      cairo_curve_to(cr, x + w * 0.4, y - 0.002, x - w * 0.4, y - 0.002, x - w, y - 0.01);
      cairo_close_path(cr);
      set(cr, mouth_dark);
      // The path is kept because the clip below uses the same outline.
      cairo_fill_preserve(cr);
      // The clip cuts the tongue off at the lips. Only the restore lifts it again; without it
      // everything drawn later would be confined to the mouth.
      cairo_save(cr);
      cairo_clip(cr);
      ellipse(cr, x, y + 0.04 * s, w * 0.75, 0.022 * s);
      set(cr, tongue);
      cairo_fill(cr);
      cairo_restore(cr);
      break;
    }
    case Mouth::pucker:
      ellipse(cr, x, y, 0.013 * s, 0.016 * s);
      set(cr, rgb(0xC9514E));
      cairo_fill_preserve(cr);
      set(cr, mouth_dark);
      cairo_set_line_width(cr, 0.009);
      cairo_stroke(cr);
      break;
  }
}

void draw_face(cairo_t* cr, const Pose& pose) {
  // A turn is shown by sliding the face across the body and narrowing the eyes' spacing: at 1.0
  // the face moves 0.055 and the spacing falls from 0.085 to 0.075. The gaze moves the eyes alone.
  const double fx = pose.turn * 0.055;
  const double fy = -ry - 0.01;
  const double spacing = 0.085 * (1.0 - 0.12 * std::abs(pose.turn));
  for (const double side : {-1.0, 1.0}) {
    soft_spot(cr, fx + side * 0.148, fy + 0.04, 0.045, 0.032, cheek,
              0.7 * std::clamp(pose.blush, 0.0, 1.0));
  }
  for (const double side : {-1.0, 1.0}) {
    draw_eye(cr, pose, fx + side * spacing + pose.look_x * 0.018, fy - 0.015 + pose.look_y * 0.014);
  }
  draw_mouth(cr, pose, fx * 1.1, fy + 0.058);
}

void heart_path(cairo_t* cr, double x, double y, double s) {
  cairo_new_path(cr);
  cairo_move_to(cr, x, y + 0.35 * s);
  cairo_curve_to(cr, x - 1.1 * s, y - 0.25 * s, x - 0.45 * s, y - 0.95 * s, x, y - 0.42 * s);
  cairo_curve_to(cr, x + 0.45 * s, y - 0.95 * s, x + 1.1 * s, y - 0.25 * s, x, y + 0.35 * s);
  cairo_close_path(cr);
}

void draw_heart(cairo_t* cr, const Pose& pose, double progress) {
  const double t = std::clamp(progress, 0.0, 1.0);
  // Fast at first, then slowing: halfway through, the heart has covered 0.75 of its rise and
  // growth.
  const double ease = 1.0 - (1.0 - t) * (1.0 - t);
  const double x = 0.5 + pose.x + 0.1 + 0.1 * ease + 0.015 * std::sin(t * 3.0 * pi);
  const double y = 0.5 - 0.36 * ease;
  const double size = 0.035 + 0.04 * ease;
  // Fades in over the first 15 % and out over the last 30 %: at 0.85 it is half transparent, and
  // at 0 and 1 it is invisible, so it neither pops in nor out.
  const double alpha = std::min({1.0, t / 0.15, (1.0 - t) / 0.3});
  heart_path(cr, x, y, size);
  cairo_pattern_t* p = cairo_pattern_create_radial(x - 0.3 * size, y - 0.4 * size, 0.0, x, y, size);
  stop(p, 0.0, rgb(0xFFA3B8), alpha);
  stop(p, 1.0, heart_colour, alpha);
  fill_with(cr, p);
}

void star_path(cairo_t* cr, double x, double y, double s) {
  cairo_new_path(cr);
  for (int i = 0; i < 8; ++i) {
    const double a = i * pi / 4.0;
    // Even corners lie on the outer radius and odd ones at 0.28 of it, 45 degrees apart and
    // starting at the top, which gives a star with four points.
    const double r = (i % 2 == 0) ? s : 0.28 * s;
    const double px = x + r * std::sin(a);
    const double py = y - r * std::cos(a);
    if (i == 0) {
      cairo_move_to(cr, px, py);
    } else {
      cairo_line_to(cr, px, py);
    }
  }
  cairo_close_path(cr);
}

void draw_sparkles(cairo_t* cr, const Pose& pose, double progress) {
  struct Spark {
    double x, y, size, delay;
  };
  constexpr Spark sparks[] = {
      {0.2, 0.3, 0.045, 0.0},    {0.8, 0.26, 0.05, 0.12},  {0.14, 0.58, 0.032, 0.25},
      {0.86, 0.55, 0.036, 0.35}, {0.5, 0.13, 0.035, 0.45},
  };
  for (const Spark& s : sparks) {
    // Each spark lives for half of the progress, starting at its delay. The last starts at 0.45
    // and is gone by 0.95, so none is cut off at the end.
    const double t = (progress - s.delay) / 0.5;
    if (t <= 0.0 || t >= 1.0) continue;
    // Grows from nothing and shrinks back to it, largest halfway through the spark's life.
    const double size = s.size * std::sin(t * pi);
    star_path(cr, s.x + pose.x, s.y, size);
    set(cr, sparkle_colour, 0.95);
    cairo_fill(cr);
  }
}

}  // namespace

void draw_figure(cairo_t* cr, const Pose& pose) {
  cairo_save(cr);
  // Drawn before the frame is lifted and leaned, so the shadow stays flat on the ground while she
  // moves above it.
  draw_shadow(cr, pose);

  // Her own frame: the bottom of the body at the origin, leaning about it.
  cairo_save(cr);
  cairo_translate(cr, 0.5 + pose.x, ground - 0.008 - pose.lift);
  cairo_rotate(cr, pose.lean);
  // Before the scale below, so the feet keep their shape when the body is squashed or stretched.
  draw_feet(cr, pose);
  const double sy = pose.stretch;
  // Narrower when taller, so she seems to keep her volume: a stretch of 1.08 gives a width of
  // 0.96. The stretch must be above 0. As the origin is the bottom of the body, she grows upwards
  // and keeps her footing.
  const double sx = 1.0 / std::sqrt(pose.stretch);
  cairo_scale(cr, sx, sy);
  draw_arms(cr, pose);
  draw_sprout(cr, pose);
  draw_body(cr);
  draw_face(cr, pose);
  cairo_restore(cr);

  // Outside her frame, so lean, lift and stretch do not distort these; they follow only her
  // sideways shift. An unset value draws nothing.
  if (pose.heart) draw_heart(cr, pose, *pose.heart);
  if (pose.sparkle) draw_sparkles(cr, pose, *pose.sparkle);
  cairo_restore(cr);
}

}  // namespace demo
