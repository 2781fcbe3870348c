#pragma once
// The screen as the device reports it: size in pixels, density and the safe area (the part not
// covered by a notch or system bars). The window sets them; a headless run keeps the defaults,
// a 1280x720 screen at 96 dpi that is safe everywhere.
#include "engine/Math.h"

namespace engine {

struct ScreenRect {
  float x = 0, y = 0, width = 0, height = 0;
  float xMax() const { return x + width; }
  float yMax() const { return y + height; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

class Screen {
 public:
  static int width();
  static int height();
  static float dpi();
  /// Pixels, origin at the bottom-left; the whole screen unless SetSafeArea narrowed it.
  static ScreenRect safeArea();

  static void SetSize(int width, int height);
  static void SetDpi(float dpi);
  static void SetSafeArea(ScreenRect area);
  /// Back to the headless defaults (a new launch).
  static void Reset();
};

}  // namespace engine
