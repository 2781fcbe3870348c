#pragma once
// How the window shows what the scenes name without describing its looks: the colours of the
// materials and of the sprite pictures (the scenes carry no textures), and the on-screen
// keyboard's text field.
#include <string>
#include <string_view>

#include "engine/Engine.h"
#include "engine/gfx/DrawLists.h"

namespace app {

/// Colours the level's materials (creating them as the scenes would on first use).
void ApplyMaterialStyle(engine::Engine& engine);
void ApplySpriteStyle(engine::gfx::FrameBuilder& builder);
/// The field shows `text` (as stars where `masked`) with a cursor; `line` is the caller's storage
/// for the shown line, kept between frames so that typing allocates only as the text grows.
void AddTextField(engine::gfx::FrameBuilder& builder, std::string_view text, bool masked, std::string& line, int width,
                  int height);

}  // namespace app
