#pragma once
// The launch: everything a player's launch does before the first scene loads, in one place for
// the app, the automation driver, the autopilot, benchmarks and test fixtures. In order: the
// content is registered (once per process), every module's process-wide state is reset
// (engine/ProcessState.h), the data directory is set and the preferences are read from it, the
// random source is seeded, and a new engine is made with the game's modules installed. The host
// then loads scene 0 (app::App does).
#include <cstdint>
#include <filesystem>
#include <memory>

namespace engine {
class Engine;
}  // namespace engine

namespace content {

struct LaunchOptions {
  std::filesystem::path dataDir;  // empty: the default persistent data directory
  std::uint32_t seed = 1;
};

/// One engine at a time: the previous one must be gone before the next launch.
std::unique_ptr<engine::Engine> Launch(const LaunchOptions& options);

}  // namespace content
