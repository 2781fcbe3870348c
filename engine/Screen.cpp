/*
 * Keeps one screen record for the whole process behind a single mutex; getters return copies, so a
 * width and a height read separately may straddle a SetSize.
 */
#include "engine/Screen.h"

#include <mutex>
#include <optional>

namespace engine {

namespace {
struct ScreenState {
  int width = 1280;
  int height = 720;
  float dpi = 96;
  // While empty, safeArea() derives the full screen from the current size and so follows SetSize;
  // a stored area does not.
  std::optional<ScreenRect> safe;
};
std::mutex gMutex;
// Call with gMutex held: the reference it returns is unguarded.
ScreenState& State() {
  static ScreenState s;
  return s;
}
}  // namespace

int Screen::width() {
  std::lock_guard lock(gMutex);
  return State().width;
}
int Screen::height() {
  std::lock_guard lock(gMutex);
  return State().height;
}
float Screen::dpi() {
  std::lock_guard lock(gMutex);
  return State().dpi;
}
ScreenRect Screen::safeArea() {
  std::lock_guard lock(gMutex);
  const ScreenState& s = State();
  if (s.safe) return *s.safe;
  return {0, 0, static_cast<float>(s.width), static_cast<float>(s.height)};
}
void Screen::SetSize(int w, int h) {
  std::lock_guard lock(gMutex);
  State().width = w;
  State().height = h;
}
void Screen::SetDpi(float d) {
  std::lock_guard lock(gMutex);
  State().dpi = d;
}
void Screen::SetSafeArea(ScreenRect area) {
  std::lock_guard lock(gMutex);
  State().safe = area;
}
void Screen::Reset() {
  std::lock_guard lock(gMutex);
  State() = ScreenState{};
}

}  // namespace engine
