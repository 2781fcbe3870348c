#pragma once
// Run-time pictures: a texture made from PNG or JPEG bytes (downloaded or cached), shown by a
// UITexture. Decoding never throws: a picture that cannot be used is an error value.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

/// The largest picture accepted; checked from the header before any pixel is decoded, so a
/// small file that claims a huge size costs nothing.
struct PictureLimits {
  int maxWidth = 4096;
  int maxHeight = 4096;
};

class Texture2D {
 public:
  Texture2D(int width, int height, std::vector<std::uint8_t> rgba);

  int width() const { return width_; }
  int height() const { return height_; }
  /// Rows from the top, four bytes (R, G, B, A) per pixel.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  /// The RGBA bytes of the pixel at column x, row y from the top.
  std::uint32_t PixelAt(int x, int y) const;

  std::string name;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

/// A decoded picture, or why there is none.
struct DecodedPicture {
  std::shared_ptr<const Texture2D> texture;
  std::string error;
  explicit operator bool() const { return texture != nullptr; }
};

/// Decodes a PNG or JPEG picture to RGBA8. Other formats, corrupt data and pictures larger than
/// `limits` give an error.
DecodedPicture DecodePicture(std::span<const std::uint8_t> bytes, const PictureLimits& limits = {});

}  // namespace engine
