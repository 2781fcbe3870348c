#pragma once
// The byte container shared by the save files and the preference store: a 4-byte magic, a
// format version, an entry count, the entries, and a CRC-32 of everything before it, all
// little-endian. Each store lays out its own entries with these primitives; the layouts are in
// docs/save-file-format.md and docs/preferences-format.md.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/persist/SaveFile.h"

namespace engine::persist {

struct ContainerFormat {
  std::array<char, 4> magic;
  uint16_t version;  // the version this build writes and the newest one it reads
  const char* kind;  // what a foreign file is said not to be, e.g. "save file"
};

/// Bytes that cannot be decoded; what() is the reason as error messages show it.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsValidUtf8(std::string_view text);

/// The save-file type tag of a value: its alternative's index in SaveValue.
inline uint8_t TagOf(const SaveValue& value) { return static_cast<uint8_t>(value.index()); }

class Encoder {
 public:
  Encoder(const ContainerFormat& format, std::size_t entryCount);

  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v);
  void Float(float v);
  void Str(std::string_view s);  // u32 byte length, then the bytes
  void Bytes(std::string_view b) { Str(b); }  // the same layout, any bytes
  /// A save value's payload (its tag is the caller's to write).
  void Value(const SaveValue& value);

  /// The finished bytes, checksum appended.
  std::string Seal() &&;

 private:
  std::string out_;
};

class Decoder {
 public:
  /// Checks the magic, the version and the checksum; throws FormatError.
  Decoder(std::string_view bytes, const ContainerFormat& format);

  uint16_t version() const { return version_; }
  uint32_t count() const { return count_; }
  std::size_t remaining() const { return body_.size() - pos_; }

  uint8_t U8();
  bool Bool();
  uint32_t U32();
  float Float();
  std::string Str();  // rejects invalid UTF-8
  std::string Bytes();  // the same layout, any bytes
  /// The payload of a save value with this tag; an unknown tag is a FormatError.
  SaveValue Value(uint8_t tag);
  /// Throws unless every byte of the body has been read.
  void ExpectEnd() const;

 private:
  std::string_view Take(std::size_t n);

  std::string_view body_;  // between the header and the checksum
  std::size_t pos_ = 0;
  uint16_t version_ = 0;
  uint32_t count_ = 0;
};

}  // namespace engine::persist
