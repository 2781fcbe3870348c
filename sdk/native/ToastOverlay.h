#pragma once
// A toast drawn by the game itself: one label near the bottom of the screen above everything
// else, shown for a number of seconds of real time (game pauses do not hold it). The desktop
// plug-in creates the overlay object on first use; it survives scene loads.
#include <string>

#include "engine/Component.h"

namespace sdk {

class ToastOverlay final : public engine::Behaviour {
  ENGINE_TYPE(ToastOverlay, engine::Behaviour)

 public:
  /// Shows `text` for `seconds` on the running engine's overlay, replacing a toast on screen.
  static void Show(const std::string& text, float seconds);
  static void Hide();

  void Update() override;
  float remaining = 0;

 private:
  static ToastOverlay* Find();
};

}  // namespace sdk
