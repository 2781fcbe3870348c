#pragma once
// Pictures made in memory for tests and benchmarks (stb_image_write), so that no binary fixture
// has to be checked in.
#include <cstdint>
#include <vector>

namespace testsupport {

/// RGBA pixels of a w x h picture whose every pixel encodes its position: R = x, G = y, B = x ^ y,
/// A = 255 (all modulo 256).
std::vector<std::uint8_t> PatternPixels(int w, int h);
std::vector<std::uint8_t> EncodePng(int w, int h, const std::vector<std::uint8_t>& rgba);
std::vector<std::uint8_t> EncodeJpeg(int w, int h, const std::vector<std::uint8_t>& rgba, int quality = 95);

}  // namespace testsupport
