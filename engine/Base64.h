#pragma once
// Base64 (the standard alphabet, with "=" padding), on OpenSSL's encoder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::base64 {

/// The Base64 text of `bytes`.
std::string Encode(std::span<const std::uint8_t> bytes);
std::string Encode(std::string_view bytes);
/// The bytes of a Base64 text; nothing for malformed input (a length that is not a multiple of
/// four, a character outside the alphabet, misplaced padding, whitespace).
std::optional<std::vector<std::uint8_t>> Decode(std::string_view text);

}  // namespace engine::base64
