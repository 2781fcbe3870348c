/*
 * Turns encoded picture bytes into an RGBA texture and reads single pixels back from it. The
 * checks in DecodePicture run from cheap to costly: signature, byte count, header dimensions, then
 * the full decode. Each failed check fills the error and returns with a null texture.
 */
#include "engine/render/Texture2D.h"

#include <climits>
#include <cstring>

#include <fmt/format.h>
#include <stb_image.h>

namespace engine {

Texture2D::Texture2D(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), pixels_(std::move(rgba)) {}

// Outside the picture the result is 0, the same value as a fully transparent black pixel. Red
// lands in the top byte, so opaque red reads as 0xFF0000FF.
std::uint32_t Texture2D::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // With a width of 100, pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
  const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.begin(), magic.size()) == 0;
}

}  // namespace

DecodedPicture DecodePicture(std::span<const std::uint8_t> bytes, const PictureLimits& limits) {
  DecodedPicture out;
  // stb_image reads more formats than the ones pictures come in; only these two are accepted.
  bool png = StartsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  bool jpeg = StartsWith(bytes, {0xFF, 0xD8, 0xFF});
  if (!png && !jpeg) {
    out.error = "not a PNG or JPEG picture";
    return out;
  }
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    out.error = "picture file too large";
    return out;
  }
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
    out.error = fmt::format("unreadable {} header: {}", png ? "PNG" : "JPEG", stbi_failure_reason());
    return out;
  }
  if (width <= 0 || height <= 0 || width > limits.maxWidth || height > limits.maxHeight) {
    out.error = fmt::format("picture of {}x{} exceeds the limit of {}x{}", width, height, limits.maxWidth,
                            limits.maxHeight);
    return out;
  }
  int w = 0, h = 0;
  // The final 4 makes stb_image expand every picture to RGBA; channels still receives the file's
  // own count, so it must not be used to size the buffer.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
  if (!pixels) {
    out.error = fmt::format("corrupt {} picture: {}", png ? "PNG" : "JPEG", stbi_failure_reason());
    return out;
  }
  // The limits were checked against the header's size, so the decoded size has to match it.
  if (w != width || h != height) {
    stbi_image_free(pixels);
    out.error = "picture size changed while decoding";
    return out;
  }
  std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(pixels);
  out.texture = std::make_shared<Texture2D>(w, h, std::move(rgba));
  return out;
}

}  // namespace engine
