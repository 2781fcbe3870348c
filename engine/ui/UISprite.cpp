/*
 * Registers the two image widgets and exposes their names to reflection; UITexture's mainTexture
 * is not among the reflected fields.
 */
#include "engine/ui/UISprite.h"

namespace engine {

ENGINE_DEFINE_TYPE(UISprite)
ENGINE_DEFINE_TYPE(UITexture)

void UISprite::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("spriteName", spriteName);
  v.Field("atlas", atlas);
}

void UITexture::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("textureName", textureName);
}

}  // namespace engine
