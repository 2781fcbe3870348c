// Scene loading with arbitrary bytes: the input is read as a scene document (and is also on disk
// as the template "t", so it can include itself), built into a live scene with the engine's own
// behaviour types, and run for one frame. Every problem must be a logged error, never a crash,
// a hang or undefined behaviour.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/SceneCache.h"
#include "engine/navigation/NavigationTypes.h"
#include "engine/physics/PhysicsTypes.h"
#include "engine/render/RenderTypes.h"
#include "engine/ui/UiTypes.h"
#include "engine/vehicle/VehicleTypes.h"

namespace {

const std::filesystem::path& ContentDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / ("fuzz-scene-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    engine::RegisterUiTypes();
    engine::RegisterPhysicsTypes();
    engine::RegisterRenderTypes();
    engine::RegisterVehicleTypes();
    engine::RegisterNavigationTypes();
    engine::SceneSystem::SetContentPath(d);
    // Fuzzed documents are not worth keeping, and must not land in the user's own cache.
    engine::SceneCache::SetDirectory({});
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = ContentDir();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(dir / "t.json", std::ios::binary | std::ios::trunc) << text;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false, true);
  if (doc.is_discarded() || !doc.is_object()) return 0;
  engine::DeviceLog().Clear();
  engine::Engine eng;
  eng.scenes().Build(doc, engine::SceneId{0}, nullptr, "fuzz");
  eng.scenes().LoadTemplate("t");
  eng.RunFrame(1.0 / 60.0);
  return 0;
}
