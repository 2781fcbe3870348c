/*
 * Builds a position-coded RGBA picture in memory and encodes such pixels as PNG or JPEG bytes,
 * both encoders collecting their output through one callback that appends to a vector.
 */
#include "tests/support/TestPictures.h"

#include <stb_image_write.h>

namespace testsupport {

namespace {
// The encoder may deliver a picture in several pieces, so each call adds to the end of the vector
// passed as `context`.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

std::vector<std::uint8_t> PatternPixels(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x);
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = static_cast<std::uint8_t>(x ^ y);
      px[3] = 255;
    }
  return p;
}

std::vector<std::uint8_t> EncodePng(int w, int h, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out;
  // Rows are tightly packed, hence the stride of w * 4 bytes.
  stbi_write_png_to_func(&Append, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

std::vector<std::uint8_t> EncodeJpeg(int w, int h, const std::vector<std::uint8_t>& rgba, int quality) {
  std::vector<std::uint8_t> out;
  stbi_write_jpg_to_func(&Append, &out, w, h, 4, rgba.data(), quality);
  return out;
}

}  // namespace testsupport
