#pragma once
// A rear-view mirror camera: its picture is flipped left to right as a mirror shows it, and the
// flip turns faces inside out, so culling is inverted while it renders.
#include "engine/Component.h"
#include "engine/render/Render.h"

namespace tg {
using namespace engine;

class CamFix final : public Behaviour {
  ENGINE_TYPE(CamFix, Behaviour)

 public:
  Ref<Camera> cam;

  /// Sent by the render phase around this object's camera render.
  void OnPreRender();
  void OnPostRender();

  static void Describe(TypeBuilder<CamFix>& t);
  void Start() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
