// Kept scene builds with arbitrary bytes: the input is read as the payload of a kept build and,
// when it reads whole, built into the template scene (objects and fields, no callbacks) with the
// game's own component types. A damaged payload must be refused or built into objects, never
// crash, hang or read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "content/Content.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/SceneCache.h"

namespace {

void SetUpOnce() {
  static const bool done = [] {
    // Templates the input names are looked for in an empty folder, and nothing is kept.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fuzz-built-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    engine::SceneSystem::SetContentPath(dir);
    engine::SceneCache::SetDirectory({});
    content::RegisterContent();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  engine::SceneSystem::BuiltEntryPtr entry =
      engine::SceneSystem::ParseBuilt(std::string(reinterpret_cast<const char*>(data), size));
  if (!entry) return 0;
  engine::DeviceLog().Clear();
  engine::Engine eng;
  eng.scenes().BuildFromEntry(*entry, engine::SceneId{engine::SceneId::kTemplates}, "fuzz");
  return 0;
}
