#pragma once
// How the window shows what the scenes name without describing its looks: the colours of the
// materials and of the sprite pictures (the scenes carry no textures), and the on-screen
// keyboard's text field.
#include <string>

#include "engine/Engine.h"
#include "engine/gfx/DrawLists.h"

namespace app {

/// Colours the level's materials (creating them as the scenes would on first use).
void ApplyMaterialStyle(engine::Engine& engine);
void ApplySpriteStyle(engine::gfx::FrameBuilder& builder);
void AddTextField(engine::gfx::FrameBuilder& builder, const std::string& text, int width, int height);

}  // namespace app
