#pragma once
// Conversions between UTF-8 (the engine's text) and UTF-16 (16-bit character fields).
#include <optional>
#include <string>
#include <string_view>

namespace engine {

/// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD, so the result is always valid.
std::string Utf16ToUtf8(std::u16string_view text);
/// UTF-16 of a UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

}  // namespace engine
