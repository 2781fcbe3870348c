#pragma once
// A truck on display in the garage: which truck file it stands for and the paint material it
// recolours. The paint colours and their unlock prices are the garage's table below.
#include <array>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/render/Render.h"

namespace tg {
using namespace engine;

struct PaintColor {
  const char* button;  // the swatch's object name
  Color color;
  int price;  // game cash to unlock it
};

/// The eight paint colours, by index.
const std::array<PaintColor, 8>& PaintColors();
/// Index of a swatch button name, or -1.
int PaintColorIndex(std::string_view button);

class TruckSelection final : public Behaviour {
  ENGINE_TYPE(TruckSelection, Behaviour)

 public:
  Ref<Material> _colorMap;
  int _truckIndex = 0;
  Ref<GameObject> _truck;
  Color _color{1, 1, 1, 1};

  /// Paints with colour `_colorIndex` (0 to 7); another index repaints with the current colour.
  void ChangeColor(int _colorIndex);

  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
