// Feeds arbitrary bytes to the saved house-advert data reader, both as the saved text itself and
// Base64-encoded (so that the fuzzer reaches the JSON reader). A text must either be refused with
// a crash-report line or read as data that saves and reads back to the same data, and the direct
// reader must agree with the document reader on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crosspromo/AdSnapshot.h"
#include "engine/Base64.h"

namespace {

void Check(std::string_view text) {
  const tg::DecodedSnapshot decoded = tg::DecodeSnapshot(text);
  if (!(decoded == tg::DecodeSnapshotWithDocument(text))) std::abort();
  if (!decoded.feeds) {
    if (!decoded.error.starts_with("IAS data corrupt - ") && !decoded.error.starts_with("IAS decode fail - ")) {
      std::abort();
    }
    return;
  }
  const tg::EncodedSnapshot encoded = tg::EncodeSnapshot(*decoded.feeds);
  if (!encoded.text) return;  // strings that are not UTF-8 survive reading but not writing
  const tg::DecodedSnapshot again = tg::DecodeSnapshot(*encoded.text);
  if (!again.feeds || *again.feeds != tg::SnapshotOf(*decoded.feeds)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(engine::base64::Encode(bytes));
  return 0;
}
