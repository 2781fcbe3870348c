/*
 * Turns typed values into the bytes of a container and back. An Encoder writes the header when
 * built, its primitives append to one string, and Seal ends that with the checksum. A Decoder
 * checks the magic, size, version and checksum in its constructor, and only then can its reads
 * walk the body, each of them through Take, which refuses to pass the end. Nothing in the bytes
 * separates or names the fields, so reads must follow the order and types of the writes.
 */
#include "engine/persist/Codec.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace engine::persist {
namespace {

// Ten bytes. The Decoder picks the version at offset 4 and the count at offset 6 by hand, so those
// offsets must change together with this sum.
constexpr std::size_t kHeaderSize = 4 + 2 + 4;  // magic, version, entry count
constexpr std::size_t kChecksumSize = 4;

// Builds the value from the top byte down, so the host's byte order does not matter: the bytes 01
// 02 00 00 give 0x0201, or 513. The cast keeps a byte of 0x80 or more from being sign-extended
// over the bits above it. The caller guarantees four readable bytes.
uint32_t LoadU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

uint32_t Crc32(std::string_view bytes) {
  // zlib takes a uInt length; feed it in pieces so that size never matters.
  uLong crc = crc32(0L, Z_NULL, 0);
  constexpr std::size_t kChunk = 1u << 30;
  // The running value goes back into each call, so the pieces give the same checksum as one pass
  // would.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    std::size_t n = std::min(kChunk, bytes.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

[[noreturn]] void Damaged(const std::string& what) { throw FormatError("file is damaged (" + what + ")"); }

// Joins several lambdas into one callable, so that std::visit picks the lambda whose parameter
// type matches the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int extra;
    uint32_t cp;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07;
    } else {
      return false;  // a continuation byte or 0xF8..0xFF cannot start a character
    }
    // Tested before the continuation bytes are looked at, so a character cut off by the end of the
    // text is refused without reading past it.
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra;
    // The smallest code point that needs this many continuation bytes. For example, C0 80 has one
    // and decodes to 0, which is below 0x80, so it is refused.
    static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[extra]) return false;     // overlong form
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogates are not characters
    // The four-byte form has room for values up to 0x1FFFFF, but Unicode ends at 0x10FFFF.
    if (cp > 0x10FFFF) return false;
  }
  return true;
}

Encoder::Encoder(const ContainerFormat& format, std::size_t entryCount) {
  // The count has four bytes in the header, so a larger one would be cut without notice. It is
  // written ahead of the entries, and the caller must then write exactly that many.
  if (entryCount > std::numeric_limits<uint32_t>::max()) throw std::length_error("too many entries");
  out_.append(format.magic.data(), format.magic.size());
  U8(static_cast<uint8_t>(format.version));
  U8(static_cast<uint8_t>(format.version >> 8));
  U32(static_cast<uint32_t>(entryCount));
}

void Encoder::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

// Stores the bit pattern rather than a number in text, so -0 and NaN keep their bits.
void Encoder::Float(float v) { U32(std::bit_cast<uint32_t>(v)); }

void Encoder::Str(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("string too long");
  U32(static_cast<uint32_t>(s.size()));
  out_.append(s);
}

void Encoder::Value(const SaveValue& value) {
  auto floats = [this](std::initializer_list<float> fs) {
    for (float f : fs) Float(f);
  };
  std::visit(Overloaded{
                 [&](int32_t v) { U32(static_cast<uint32_t>(v)); },
                 [&](bool v) { U8(v ? 1 : 0); },
                 [&](float v) { Float(v); },
                 [&](const std::string& v) { Str(v); },
                 [&](const std::vector<bool>& v) {
                   U32(static_cast<uint32_t>(v.size()));
                   for (bool b : v) U8(b ? 1 : 0);
                 },
                 [&](const std::vector<float>& v) {
                   U32(static_cast<uint32_t>(v.size()));
                   for (float f : v) Float(f);
                 },
                 [&](const TransformData& t) {
                   // The rotation goes out with w first. Decoder::Value reads these ten floats by
                   // position, so both must change together.
                   const Quaternion& r = t.rotation;
                   floats({t.position.x, t.position.y, t.position.z, r.w, r.x, r.y, r.z, t.scale.x, t.scale.y,
                           t.scale.z});
                 },
             },
             value);
}

// Needs an rvalue because it moves the buffer out and leaves the encoder spent. The checksum is
// computed before U32 appends it, so it does not cover itself.
std::string Encoder::Seal() && {
  U32(Crc32(out_));
  return std::move(out_);
}

Decoder::Decoder(std::string_view bytes, const ContainerFormat& format) {
  if (bytes.empty()) Damaged("empty");
  std::string_view magic(format.magic.data(), format.magic.size());
  // Compares only as many bytes as there are, so a file holding just the first two bytes of the
  // right magic is reported as truncated, not as foreign.
  if (bytes.substr(0, magic.size()) != magic.substr(0, std::min(bytes.size(), magic.size())))
    throw FormatError(std::string("not a ") + format.kind + " (wrong magic)");
  // At least 14 bytes from here on, which the fixed offsets and the subtraction below rely on.
  if (bytes.size() < kHeaderSize + kChecksumSize) Damaged("truncated");
  version_ =
      static_cast<uint16_t>(static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8);
  if (version_ == 0) throw FormatError("unknown format version 0");
  // Tested before the checksum, so a newer file gets this message even if its format places or
  // computes the checksum differently.
  if (version_ > format.version)
    throw FormatError("written by a newer format (version " + std::to_string(version_) +
                      "; this build reads up to " + std::to_string(format.version) + ")");
  std::size_t checked = bytes.size() - kChecksumSize;
  if (Crc32(bytes.substr(0, checked)) != LoadU32(bytes.data() + checked)) Damaged("checksum mismatch");
  count_ = LoadU32(bytes.data() + 6);
  body_ = bytes.substr(kHeaderSize, checked - kHeaderSize);
}

// The view points into the bytes given to the constructor, so those must outlive the decoder.
std::string_view Decoder::Take(std::size_t n) {
  // Comparing with what is left avoids adding a length from the file to pos_, a sum that could
  // wrap around where size_t has 32 bits.
  if (n > remaining()) Damaged("an entry runs past the end");
  std::string_view out = body_.substr(pos_, n);
  pos_ += n;
  return out;
}

uint8_t Decoder::U8() { return static_cast<uint8_t>(Take(1)[0]); }

bool Decoder::Bool() {
  uint8_t b = U8();
  // The encoder writes only 0 or 1, so another value means the reads are out of step or the data
  // is wrong, even with a matching checksum.
  if (b > 1) Damaged("a bool byte is " + std::to_string(b));
  return b == 1;
}

uint32_t Decoder::U32() { return LoadU32(Take(4).data()); }

float Decoder::Float() { return std::bit_cast<float>(U32()); }

std::string Decoder::Str() {
  // A length larger than the rest of the body throws in Take, before any string is allocated.
  std::string_view s = Take(U32());
  if (!IsValidUtf8(s)) throw FormatError("invalid UTF-8 in a string");
  return std::string(s);
}

std::string Decoder::Bytes() { return std::string(Take(U32())); }

// The tags are the alternatives' indexes in SaveValue (see TagOf), so reordering those would
// change the meaning of existing files.
SaveValue Decoder::Value(uint8_t tag) {
  switch (tag) {
    case 0: return static_cast<int32_t>(U32());
    case 1: return Bool();
    case 2: return Float();
    case 3: return Str();
    case 4: {
      uint32_t n = U32();
      if (n > remaining()) Damaged("an entry runs past the end");  // before allocating n
      std::vector<bool> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = Bool();
      return v;
    }
    case 5: {
      uint32_t n = U32();
      // Checked before allocating. Dividing what is left, instead of multiplying n, cannot
      // overflow: with 10 bytes left, at most 2 floats are accepted.
      if (n > remaining() / 4) Damaged("an entry runs past the end");
      std::vector<float> v(n);
      for (float& f : v) f = Float();
      return v;
    }
    case 6: {
      TransformData t;
      float f[10];
      for (float& x : f) x = Float();
      t.position = {f[0], f[1], f[2]};
      t.rotation = Quaternion(f[3], f[4], f[5], f[6]);
      t.scale = {f[7], f[8], f[9]};
      return t;
    }
    default: throw FormatError("unknown type tag " + std::to_string(tag));
  }
}

void Decoder::ExpectEnd() const {
  if (remaining() != 0) Damaged("bytes after the last entry");
}

}  // namespace engine::persist
