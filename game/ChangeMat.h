#pragma once
// A mirror glass of the truck's cab: it shows the mirror camera's picture or plain glass.
#include "engine/Component.h"
#include "engine/render/Render.h"

namespace tg {
using namespace engine;

class ChangeMat final : public Behaviour {
  ENGINE_TYPE(ChangeMat, Behaviour)

 public:
  Ref<Material> m1;  // the mirror picture
  Ref<Material> m2;  // plain glass
  Ref<MeshRenderer> myRenderer;
  Ref<Material> tempMat;  // the glass's material when it was initialised

  /// Takes the glass's renderer and its current material.
  void StartInitialize();
  /// The mirror picture when `control` is set, else plain glass. Inline: the camera controller
  /// calls it every frame; a glass without a renderer is left alone.
  void changeMaterial(bool control) {
    if (MeshRenderer* r = myRenderer.get()) r->material = control ? m1 : m2;
  }

  static void Describe(TypeBuilder<ChangeMat>& t);
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
