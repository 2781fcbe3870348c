/*
 * Converts between bytes and Base64 text through OpenSSL's block functions, sizing each output
 * buffer up front; decoding vets the text itself before OpenSSL sees it.
 */
#include "engine/Base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace engine::base64 {

namespace {
bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::string Encode(std::span<const std::uint8_t> bytes) {
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 = 2 groups, so 8
  // characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // EVP_EncodeBlock takes an int length; larger inputs are encoded in whole groups of three.
  constexpr std::size_t kChunk = 3 * (1u << 28);
  std::size_t written = 0;
  for (std::size_t done = 0; done < bytes.size(); done += kChunk) {
    std::size_t n = std::min(kChunk, bytes.size() - done);
    // The returned count leaves out the NUL that OpenSSL appends, so the next chunk overwrites it.
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        bytes.data() + done, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string Encode(std::string_view bytes) {
  return Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};
  if (text.size() > (1u << 30)) return std::nullopt;
  // OpenSSL's decoder tolerates whitespace around the text and treats padding loosely, so the
  // shape is checked here first.
  std::size_t padding = 0;
  // At least four characters remain here, so the second-to-last index is valid.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // An "=" anywhere before the counted padding fails here, as in "T===" or "TQ=A".
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!InAlphabet(text[i])) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  // OpenSSL counts padding as zero bytes: "TQ==" decodes to 3 bytes, of which 3 - 2 = 1 is kept.
  out.resize(out.size() - padding);
  return out;
}

}  // namespace engine::base64
