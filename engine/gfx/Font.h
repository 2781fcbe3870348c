#pragma once
// A bitmap font baked from a TrueType file (printable ASCII), and the layout of label text with
// its colour markup into quads. CPU only: the GL renderer uploads the atlas once.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace engine::gfx {

struct GlyphQuad {
  glm::vec2 p0, p1;    // pixels, y down from the top-left corner of the text block
  glm::vec2 uv0, uv1;
  glm::vec4 color;
};

class Font {
 public:
  static constexpr int kAtlasSize = 512;
  static constexpr float kBakeHeight = 32;

  /// Bakes the font file; false (and an empty atlas) when it cannot be read.
  bool Load(const std::filesystem::path& ttf);
  /// The first readable font of the packaged ones (TRUCKGAME_FONT names another file).
  bool LoadDefault();
  bool loaded() const { return loaded_; }

  /// Single-channel atlas, kAtlasSize squared; its last texels are solid, for untextured quads.
  const std::vector<std::uint8_t>& atlas() const { return atlas_; }
  glm::vec2 solidUv() const { return {(kAtlasSize - 1.0f) / kAtlasSize, (kAtlasSize - 1.0f) / kAtlasSize}; }

  /// Size of the laid-out text at `pixelHeight` per line (markup not counted).
  glm::vec2 Measure(std::string_view text, float pixelHeight) const;
  /// Lays out `text` (lines split at '\n', each centred in the block), colouring spans by the
  /// "[RRGGBB]...[-]" markup on top of `base`; appends quads with positions relative to the
  /// block's top-left corner. Appending reuses `out`'s capacity.
  void Layout(std::string_view text, float pixelHeight, glm::vec4 base, std::vector<GlyphQuad>& out) const;

 private:
  struct Glyph {
    float x0, y0, x1, y1;   // atlas texels
    float xoff, yoff, advance;
  };
  float LineWidth(std::string_view line, float scale) const;
  std::vector<std::uint8_t> atlas_;
  Glyph glyphs_[96] = {};
  float ascent_ = 0, lineHeight_ = kBakeHeight;
  bool loaded_ = false;
};

}  // namespace engine::gfx
