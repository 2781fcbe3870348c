#pragma once
// The launch: everything a player's launch does before the first scene loads, in one place for
// the app, the automation driver, the autopilot, benchmarks and test fixtures. In order: the
// content is registered (once per process), the data directory is set, the SDK stand-ins are set
// up (content/Services.h), every module's process-wide state is reset (engine/ProcessState.h), the
// preferences are read, the random source is seeded, and a new engine is made with the game's
// modules installed. The host
// then loads scene 0 (app::App does).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "content/Services.h"

namespace engine {
class Engine;
}  // namespace engine

namespace content {

struct LaunchOptions {
  std::filesystem::path dataDir;  // empty: the default persistent data directory
  std::uint32_t seed = 1;
  /// The SDK stand-ins' settings for this run (store, portal file, collector, installed packages).
  ServiceOptions services;
  /// Runs once the SDK stand-ins are set up and before the engine starts (tests script them here).
  std::function<void()> prepare;
};

/// One engine at a time: the previous one must be gone before the next launch.
std::unique_ptr<engine::Engine> Launch(const LaunchOptions& options);
/// The same with the default services: a data directory and a seed.
std::unique_ptr<engine::Engine> Launch(const std::filesystem::path& dataDir, std::uint32_t seed = 1);

}  // namespace content
