/*
 * Bakes the printable ASCII glyphs of a TrueType font into a one-channel atlas, then turns strings
 * with colour tags into textured, coloured quads. A load fills the atlas, the glyph table and the
 * line metrics in bake-height pixels, which measuring and layout scale to the requested height.
 * Layout measures the whole block first, so that it can centre each line within it. Both passes
 * skip tags through the same parser, which keeps the widths in step with the quads.
 */
#include "engine/gfx/Font.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include "engine/Log.h"

namespace engine::gfx {

namespace {

// Covers codes 32 (space) to 126 (~); a glyph's index is its character code minus kFirst.
constexpr int kFirst = 32, kCount = 95;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the colour tag at the start of `s` (0 when none); `rgb` gets a "[RRGGBB]" colour.
std::size_t Tag(std::string_view s, glm::vec4* rgb, bool* pop) {
  *pop = false;
  if (s.starts_with("[-]")) {
    *pop = true;
    return 3;
  }
  // The size test comes first, so s[7] stays in bounds. "[FF8000]" gives 1, 128/255 (about 0.5)
  // and 0; a bracket run that fails here returns 0 and is treated as ordinary text.
  if (s.size() < 8 || s[0] != '[' || s[7] != ']') return 0;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = Hex(s[static_cast<std::size_t>(i) + 1])) < 0) return 0;
  *rgb = {(v[0] * 16 + v[1]) / 255.f, (v[2] * 16 + v[3]) / 255.f, (v[4] * 16 + v[5]) / 255.f, 1};
  return 8;
}

}  // namespace

bool Font::Load(const std::filesystem::path& ttf) {
  // Cleared up front, so a failed reload leaves Layout emitting nothing instead of using old
  // glyphs with an emptied atlas.
  loaded_ = false;
  atlas_.assign(static_cast<std::size_t>(kAtlasSize) * kAtlasSize, 0);
  std::ifstream in(ttf, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  stbtt_bakedchar baked[kCount];
  // The height passed is four rows short of the atlas, which keeps glyphs off the solid texels
  // written below. A result of zero or less means that not all of the characters fitted, and
  // counts as failure.
  const int rows = stbtt_BakeFontBitmap(data.data(), 0, kBakeHeight, atlas_.data(), kAtlasSize, kAtlasSize - 4,
                                        kFirst, kCount, baked);
  if (rows <= 0) {
    Debug::LogError("Font: cannot bake " + ttf.string());
    return false;
  }
  stbtt_fontinfo info;
  if (stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) {
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const float scale = stbtt_ScaleForPixelHeight(&info, kBakeHeight);
    ascent_ = ascent * scale;
    // Descent is negative in font units, so subtracting it adds: 1900 - (-500) + 0 gives 2400
    // units before scaling.
    lineHeight_ = (ascent - descent + gap) * scale;
  }
  for (int i = 0; i < kCount; ++i) {
    const stbtt_bakedchar& b = baked[i];
    glyphs_[i] = {float(b.x0), float(b.y0), float(b.x1), float(b.y1), b.xoff, b.yoff, b.xadvance};
  }
  // Solid texels in the bottom rows the baker was kept out of.
  for (int y = kAtlasSize - 3; y < kAtlasSize; ++y)
    for (int x = kAtlasSize - 3; x < kAtlasSize; ++x) atlas_[static_cast<std::size_t>(y) * kAtlasSize + x] = 255;
  loaded_ = true;
  return true;
}

bool Font::LoadDefault() {
  // An unset, empty or unloadable override falls through to the system paths.
  if (const char* env = std::getenv("TRUCKGAME_FONT"); env && *env && Load(env)) return true;
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
    if (Load(path)) return true;
  Debug::LogError("Font: no packaged font found (install fonts-dejavu-core); labels are drawn without text");
  // Keep the solid texels so the rest of the UI still draws.
  for (int y = kAtlasSize - 3; y < kAtlasSize; ++y)
    for (int x = kAtlasSize - 3; x < kAtlasSize; ++x) atlas_[static_cast<std::size_t>(y) * kAtlasSize + x] = 255;
  return false;
}

float Font::LineWidth(std::string_view line, float scale) const {
  float w = 0;
  glm::vec4 ignored;
  bool pop;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '[')
      if (std::size_t n = Tag(line.substr(i), &ignored, &pop)) {
        i += n;
        continue;
      }
    const int c = static_cast<unsigned char>(line[i++]) - kFirst;
    if (c >= 0 && c < kCount) w += glyphs_[c].advance * scale;
  }
  return w;
}

// The width is that of the widest line. Empty text still counts as one line, and a trailing
// newline adds another.
glm::vec2 Font::Measure(std::string_view text, float pixelHeight) const {
  const float scale = pixelHeight / kBakeHeight;
  float w = 0;
  int lines = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    w = std::max(w, LineWidth(line, scale));
    ++lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {w, lines * lineHeight_ * scale};
}

void Font::Layout(std::string_view text, float pixelHeight, glm::vec4 base, std::vector<GlyphQuad>& out) const {
  if (!loaded_) return;
  const float scale = pixelHeight / kBakeHeight;
  const glm::vec2 block = Measure(text, pixelHeight);
  // A short stack of colours: markup nests rarely deeper than a couple of spans.
  glm::vec4 stack[8];
  int depth = 0;
  glm::vec4 color = base;
  // y is the baseline, not the top of the line; the glyph offsets are relative to it, so the block
  // starts near y = 0.
  float y = ascent_ * scale;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Centres the line in the block: a 60-pixel line in a 100-pixel block starts at x = 20.
    float x = (block.x - LineWidth(line, scale)) * 0.5f;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '[') {
        glm::vec4 rgb;
        bool pop;
        if (std::size_t n = Tag(line.substr(i), &rgb, &pop)) {
          if (pop) {
            // A surplus "[-]" falls back to the base colour. The stack lives outside the line
            // loop, so a span can run across newlines.
            color = depth > 0 ? stack[--depth] : base;
          } else {
            if (depth < 8) stack[depth++] = color;
            // Tags carry no alpha, so the base alpha is kept and faded text fades evenly.
            color = {rgb.r, rgb.g, rgb.b, base.a};
          }
          i += n;
          continue;
        }
      }
      const int c = static_cast<unsigned char>(line[i++]) - kFirst;
      // Bytes outside the baked range take no space, just as in LineWidth.
      if (c < 0 || c >= kCount) continue;
      const Glyph& g = glyphs_[c];
      // Glyphs with an empty box, such as the space, emit no quad but still advance x.
      if (g.x1 > g.x0) {
        GlyphQuad q;
        q.p0 = {x + g.xoff * scale, y + g.yoff * scale};
        q.p1 = {q.p0.x + (g.x1 - g.x0) * scale, q.p0.y + (g.y1 - g.y0) * scale};
        q.uv0 = {g.x0 / kAtlasSize, g.y0 / kAtlasSize};
        q.uv1 = {g.x1 / kAtlasSize, g.y1 / kAtlasSize};
        q.color = color;
        out.push_back(q);
      }
      x += g.advance * scale;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
    y += lineHeight_ * scale;
  }
}

}  // namespace engine::gfx
