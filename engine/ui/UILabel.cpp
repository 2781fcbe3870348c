#include "engine/ui/UILabel.h"

#include <cctype>

namespace engine {

ENGINE_DEFINE_TYPE(UILabel)

namespace {
// Length of the colour tag at the start of `s`, or 0 when it starts with none.
std::size_t TagLength(std::string_view s) {
  if (s.starts_with("[-]")) return 3;
  if (s.size() < 8 || s[0] != '[' || s[7] != ']') return 0;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return 0;
  return 8;
}
}  // namespace

std::string UILabel::StripMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '[')
      if (std::size_t n = TagLength(text.substr(i))) {
        i += n;
        continue;
      }
    out += text[i++];
  }
  return out;
}

void UILabel::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("text", text);
  v.Field("fontSize", fontSize);
}

}  // namespace engine
