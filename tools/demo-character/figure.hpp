// Tovi, the demo character: one pose drawn with cairo into a square of the
// character's size. Coordinates are fractions of that size, y downwards.
#pragma once

#include <cstdint>
#include <optional>

#include <cairo.h>

namespace demo {

enum class Eyes : std::uint8_t { open, happy, surprised };
enum class Mouth : std::uint8_t { smile, open, pucker };

struct Pose {
  // Body: offset along the ground, height above it, stretch (above 1 taller
  // and narrower, below 1 squashed), lean in radians about the feet.
  double x = 0.0;
  double lift = 0.0;
  double stretch = 1.0;
  double lean = 0.0;

  // Face. `open` closes the open or surprised eyes (1 open, 0 shut); look and
  // turn move the eyes (and, for turn, the mouth) across the face.
  Eyes eyes = Eyes::open;
  double open = 1.0;
  double look_x = 0.0;  // -1 to 1
  double look_y = 0.0;
  double turn = 0.0;  // -1 to 1, the way she faces
  Mouth mouth = Mouth::smile;
  double mouth_size = 1.0;
  double blush = 0.35;  // 0 to 1

  // Limbs: the arms' angles from hanging (radians, raising outwards); the
  // feet's heights above the ground; dangle lets them hang below the body.
  double left_arm = 0.0;
  double right_arm = 0.0;
  double left_foot = 0.0;
  double right_foot = 0.0;
  double dangle = 0.0;  // 0 to 1

  double sprout = 0.0;  // sway of the sprout on her head, -1 to 1
  double shadow = 1.0;  // strength of the ground shadow, 0 to 1

  std::optional<double> heart;    // a heart rising from her mouth, 0 to 1 of its way
  std::optional<double> sparkle;  // sparkles around her, 0 to 1 of their life
};

// Draws the pose into `cr`, whose user space must be the unit square.
void draw_figure(cairo_t* cr, const Pose& pose);

}  // namespace demo
