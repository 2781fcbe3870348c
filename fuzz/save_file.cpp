// Feeds arbitrary bytes to the save-file reader as a file of the persistent data directory, once
// as they come and once with a correct checksum put at their end (so that the fuzzer gets past
// the checksum into the entries). A damaged file must only ever make reads throw SaveFileError
// (never crash, never another exception); a file that reads whole must survive a commit that
// keeps what it holds, and a damaged one must be refused by such a commit, not overwritten.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Application.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"

namespace {

constexpr const char* kFile = "Fuzzed.bytes";
constexpr const char* kNames[] = {"Cash", "Experience", "SelectedVehicle", "Level", "LastPosition",
                                  "Unlocked", "Price", "Colors", "Fuel", ""};

/// The unnamed values' types, in order (as far as they read).
std::vector<std::size_t> UnnamedTypes(const engine::SaveFileReader& reader) {
  std::vector<std::size_t> types;
  try {
    for (std::size_t k = 1;; ++k) types.push_back(reader.ReadUnnamed(k).index());
  } catch (const engine::SaveFileError&) {
  }
  return types;
}

void Check(std::string_view bytes) {
  static engine::persist::TempDirectory dir("truckgame-fuzz");
  static const bool once = [] {
    engine::Application::SetPersistentDataPath(dir.path());
    engine::SaveFile::SetSyncWrites(false);
    return true;
  }();
  (void)once;
  {
    std::ofstream out(dir.path() / kFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  engine::SaveFileReader reader = engine::SaveFileReader::Open(kFile);
  const bool loaded = [&] {
    try {
      (void)reader.ReadUnnamed(1);
      return true;
    } catch (const engine::SaveFileError& e) {
      return e.reason().find("no such value") != std::string::npos;
    }
  }();
  for (const char* name : kNames) {
    try {
      (void)reader.Read(name);
    } catch (const engine::SaveFileError&) {
    }
  }
  try {
    for (;;) (void)reader.ReadNextInt();
  } catch (const engine::SaveFileError&) {
  }
  const std::vector<std::size_t> before = UnnamedTypes(reader);

  try {
    engine::SaveFileWriter::Open(kFile).Commit();
    if (!loaded) std::abort();  // a damaged file was overwritten
  } catch (const engine::SaveFileError&) {
    if (loaded) std::abort();  // a whole file could not be kept
    return;
  }
  if (UnnamedTypes(engine::SaveFileReader::Open(kFile)) != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  if (bytes.size() >= 4) {
    const std::size_t body = bytes.size() - 4;
    uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body));
    for (int i = 0; i < 4; ++i) bytes[body + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    Check(bytes);
  }
  return 0;
}
