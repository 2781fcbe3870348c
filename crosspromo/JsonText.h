#pragma once
// A cursor over JSON text for the direct readers of the feed and of the saved data: it reads the
// plain, well-formed documents those readers take, and says false at anything else, so that the
// reader can leave the text to the JSON library's document reader (which has the messages).
//
// It takes: the JSON grammar, strings of printable ASCII with every simple escape and \u escapes
// of ASCII characters, numbers that fit a double, and nesting up to kMaxDepth. Anything beyond
// (other characters, deeper nesting) is left to the document reader.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tg::detail {

class JsonText {
 public:
  static constexpr int kMaxDepth = 64;

  explicit JsonText(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  /// The character `c` (after white space).
  bool Eat(char c) {
    SkipSpace();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    SkipSpace();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  /// Walks the members of an object: `member(key)` reads each value; false at anything else.
  template <typename Member>
  bool Object(Member&& member) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    std::string key;
    do {
      if (!String(key) || !Eat(':') || !member(key)) return false;
    } while (Eat(','));
    return Eat('}');
  }
  /// Walks the elements of an array: `element()` reads each.
  template <typename Element>
  bool Array(Element&& element) {
    if (!Eat('[')) return false;
    if (Eat(']')) return true;
    do {
      if (!element()) return false;
    } while (Eat(','));
    return Eat(']');
  }

  bool String(std::string& out) {
    SkipSpace();
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    out.clear();
    const char* run = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(run, p_);
      if (end_ - p_ < 2) return false;
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = Hex(p_[i]);
            if (h < 0) return false;
            code = code * 16 + h;
          }
          if (code >= 0x80) return false;
          out += static_cast<char>(code);
          p_ += 4;
          break;
        }
        default: return false;
      }
      run = p_;
    }
    return false;
  }

  /// A whole number within [min, max]; not "-0", no fraction or exponent.
  template <typename T>
  bool Integer(T& out, std::int64_t min = std::numeric_limits<T>::min(),
               std::int64_t max = static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    const char* begin = nullptr;
    bool integer = false;
    if (!Number(begin, integer) || !integer) return false;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(begin, p_, value);
    if (ec != std::errc{} || end != p_ || (value == 0 && *begin == '-') || value < min || value > max) return false;
    out = static_cast<T>(value);
    return true;
  }

  bool Bool(bool& out) {
    if (Literal("true")) {
      out = true;
      return true;
    }
    if (Literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  /// Any value, read and dropped.
  bool SkipValue(int depth = 0) {
    SkipSpace();
    if (p_ >= end_ || depth > kMaxDepth) return false;
    switch (*p_) {
      case '"': return String(scratch_);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      case '[': return Array([this, depth] { return SkipValue(depth + 1); });
      case '{': return Object([this, depth](const std::string&) { return SkipValue(depth + 1); });
      default: {
        const char* begin = nullptr;
        bool integer = false;
        if (!Number(begin, integer)) return false;
        // The document reader refuses a number too large for a double; short whole numbers
        // always fit, and anything out of a double's range is left to it.
        if (integer && p_ - begin <= 18) return true;
        double value = 0;
        const auto [end, ec] = std::from_chars(begin, p_, value);
        return ec == std::errc{} && end == p_;
      }
    }
  }

 private:
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  /// A number by the JSON grammar; `integer` tells whether it has neither fraction nor exponent.
  bool Number(const char*& begin, bool& integer) {
    SkipSpace();
    begin = p_;
    integer = true;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      const char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    return true;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
};

}  // namespace tg::detail
