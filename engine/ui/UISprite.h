#pragma once
// Image widgets: a sprite cut from an atlas, or a whole texture.
#include <string>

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

  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
