/*
 * Keeps the paint colour table and paints a truck's material from it; the index PaintColorIndex
 * finds for a button name is the one ChangeColor takes.
 */
#include "menus/TruckSelection.h"

namespace tg {

ENGINE_DEFINE_TYPE(TruckSelection)

namespace {
// Scales 0 to 255 channels to 0 to 1 with full alpha: 50 becomes about 0.196.
constexpr Color Rgb(int r, int g, int b) { return {r / 255.f, g / 255.f, b / 255.f, 1.f}; }
}  // namespace

const std::array<PaintColor, 8>& PaintColors() {
  static const std::array<PaintColor, 8> colors = {{
      {"ColorWhite", Rgb(255, 255, 255), 500},
      {"ColorYellow", Rgb(217, 149, 29), 500},
      {"ColorBlue", Rgb(42, 122, 189), 500},
      {"ColorRed", Rgb(189, 42, 42), 1000},
      {"ColorGreen", Rgb(101, 152, 29), 1000},
      {"ColorPurple", Rgb(157, 86, 155), 2000},
      {"ColorGray", Rgb(128, 128, 128), 2000},
      {"ColorBlack", Rgb(50, 50, 50), 2000},
  }};
  return colors;
}

// "ColorRed" gives 3. The -1 for an unknown name fails ChangeColor's range check, so passing it on
// keeps the current colour.
int PaintColorIndex(std::string_view button) {
  for (std::size_t i = 0; i < PaintColors().size(); ++i)
    if (button == PaintColors()[i].button) return static_cast<int>(i);
  return -1;
}

void TruckSelection::Reflect(FieldVisitor& v) {
  v.Field("_colorMap", _colorMap);
  v.Field("_truckIndex", _truckIndex);
  v.Field("_truck", _truck);
  v.Field("_color", _color);
}

void TruckSelection::ChangeColor(int _colorIndex) {
  if (_colorIndex >= 0 && _colorIndex < static_cast<int>(PaintColors().size()))
    _color = PaintColors()[static_cast<std::size_t>(_colorIndex)].color;
  // _color is kept even when no material is set.
  if (Material* m = _colorMap.get()) m->color = _color;
}

}  // namespace tg
