#pragma once
// Image widgets: a sprite cut from an atlas, or a whole texture.
#include <memory>
#include <string>

#include "engine/render/Texture2D.h"
#include "engine/ui/UIWidget.h"

namespace engine {

class UISprite : public UIWidget {
  ENGINE_TYPE(UISprite, UIWidget)

 public:
  std::string spriteName;
  std::string atlas;

  void Reflect(FieldVisitor& v) override;
};

class UITexture : public UIWidget {
  ENGINE_TYPE(UITexture, UIWidget)

 public:
  std::string textureName;
  /// The picture shown; set at run time (a downloaded picture), empty shows nothing.
  std::shared_ptr<const Texture2D> mainTexture;

  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
