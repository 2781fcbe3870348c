#pragma once
// A line of text. The text may colour parts of itself: "[RRGGBB]" (six hex digits) starts a
// colour and "[-]" returns to the previous one, e.g. "[88BB33]12[-] km".
#include <string>
#include <string_view>

#include "engine/ui/UIWidget.h"

namespace engine {

class UILabel : public UIWidget {
  ENGINE_TYPE(UILabel, UIWidget)

 public:
  std::string text;  // as set, markup included
  int fontSize = 20;  // in UI units

  /// The text as read on screen, without colour markup.
  std::string plainText() const { return StripMarkup(text); }
  static std::string StripMarkup(std::string_view text);

  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
