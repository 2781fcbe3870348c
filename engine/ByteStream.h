#pragma once
// Little-endian byte streams for the engine's own binary files (the scene cache's entries).
// The reader never reads past its bytes: a short or damaged stream turns it "failed", after
// which every read gives zero or empty, so a decoder checks ok() once where it suits it.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace engine {

class ByteWriter {
 public:
  std::string out;

  void U8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Fixed(v); }
  void U32(std::uint32_t v) { Fixed(v); }
  void U64(std::uint64_t v) { Fixed(v); }
  void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
  void F64(double v) { U64(std::bit_cast<std::uint64_t>(v)); }
  /// A length (32 bits) and the bytes.
  void Bytes(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    out.append(s);
  }

 private:
  template <class T>
  void Fixed(T v) {
    char b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i)));
    out.append(b, sizeof(T));
  }
};

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : in_(bytes) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == in_.size(); }
  std::size_t remaining() const { return in_.size() - at_; }

  std::uint8_t U8() {
    if (at_ >= in_.size()) return Fail();
    return static_cast<std::uint8_t>(in_[at_++]);
  }
  std::uint16_t U16() { return Fixed<std::uint16_t>(); }
  std::uint32_t U32() { return Fixed<std::uint32_t>(); }
  std::uint64_t U64() { return Fixed<std::uint64_t>(); }
  float F32() { return std::bit_cast<float>(U32()); }
  double F64() { return std::bit_cast<double>(U64()); }
  /// What ByteWriter::Bytes wrote, as a view of the stream.
  std::string_view Bytes() {
    const std::uint32_t n = U32();
    return Take(n);
  }
  /// The next `n` bytes as a view.
  std::string_view Take(std::size_t n) {
    if (!ok_ || n > in_.size() - at_) {
      Fail();
      return {};
    }
    std::string_view s = in_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::uint8_t Fail() {
    ok_ = false;
    at_ = in_.size();
    return 0;
  }

 private:
  template <class T>
  T Fixed() {
    if (in_.size() - at_ < sizeof(T)) return static_cast<T>(Fail());
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, in_.data() + at_, sizeof(T));
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(static_cast<std::uint8_t>(in_[at_ + i])) << (8 * i);
    }
    at_ += sizeof(T);
    return v;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace engine
