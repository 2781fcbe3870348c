#pragma once
// Shared helpers for the engine core tests: a behaviour that records its lifecycle callbacks as
// "Label.Callback" strings, a fixture that owns an engine, log checks and a scratch content
// directory for scene and template files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Scene.h"

namespace coretest {

/// Every probe writes to this one list, so objects built from documents record without setup.
inline std::vector<std::string>& Journal() {
  static std::vector<std::string> entries;
  return entries;
}

/// Returns the journal and empties it, so each step of a test checks only what it caused.
inline std::vector<std::string> TakeJournal() { return std::exchange(Journal(), {}); }

class CoreProbe;
using ProbeHook = std::function<void(CoreProbe&)>;
using ProbeHooks = std::map<std::string, ProbeHook, std::less<>>;

class CoreProbe : public engine::Behaviour {
  ENGINE_TYPE(CoreProbe, engine::Behaviour)

 public:
  /// Label and hooks for the next probe constructed; Awake may run inside AddComponent, before
  /// the caller could configure the probe any other way.
  struct Setup {
    std::string label;
    ProbeHooks hooks;
  };
  static Setup*& Pending() {
    static Setup* pending = nullptr;
    return pending;
  }

  CoreProbe() {
    if (Setup* s = Pending()) {
      label = s->label;
      hooks = s->hooks;
    }
  }

  std::string label;  // empty: the object's name
  ProbeHooks hooks;   // run after the callback is recorded
  int updates = 0;
  int fixedUpdates = 0;

  std::string Name() const { return label.empty() ? gameObject().name : label; }

  void Awake() override { Record("Awake"); }
  void OnEnable() override { Record("OnEnable"); }
  void Start() override { Record("Start"); }
  void FixedUpdate() override {
    ++fixedUpdates;
    Record("FixedUpdate");
  }
  void Update() override {
    ++updates;
    Record("Update");
  }
  void LateUpdate() override { Record("LateUpdate"); }
  void OnDisable() override { Record("OnDisable"); }
  void OnDestroy() override { Record("OnDestroy"); }

  void Reflect(engine::FieldVisitor& v) override { v.Field("label", label); }

 private:
  void Record(const char* callback) {
    Journal().push_back(Name() + "." + callback);
    if (auto it = hooks.find(callback); it != hooks.end()) {
      ProbeHook hook = it->second;  // the hook may replace the probe's hooks
      hook(*this);
    }
  }
};
inline ENGINE_DEFINE_TYPE(CoreProbe)

inline CoreProbe* AddProbe(engine::GameObject& go, std::string label = {}, ProbeHooks hooks = {}) {
  CoreProbe::Setup setup{std::move(label), std::move(hooks)};
  CoreProbe::Pending() = &setup;
  auto* probe = go.AddComponent<CoreProbe>();
  CoreProbe::Pending() = nullptr;
  return probe;
}

/// Journal entries that end with `suffix` (".Update"), to look at one callback kind at a time.
inline std::vector<std::string> Only(const std::vector<std::string>& entries, std::string_view suffix) {
  std::vector<std::string> out;
  for (auto& e : entries)
    if (e.size() >= suffix.size() && e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(e);
  return out;
}

/// Lines of the device log written since the mark was taken.
class LogMark {
 public:
  LogMark() : from_(engine::DeviceLog().Size()) {}
  bool Has(std::string_view needle) const { return engine::DeviceLog().Contains(needle, from_); }
  std::size_t Errors() const {
    std::size_t n = 0;
    for (auto& line : engine::DeviceLog().Since(from_))
      if (line.level == engine::LogLevel::Error) ++n;
    return n;
  }
  std::string Text() const {
    std::string out;
    for (auto& line : engine::DeviceLog().Since(from_)) out += line.text + "\n";
    return out;
  }

 private:
  std::size_t from_;
};

/// A fresh engine per test. The journal and the main-thread queue are process-wide, so they are
/// emptied on both sides of every test.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    Journal().clear();
    engine::MainThreadQueue::Clear();
  }
  ~EngineTest() override {
    // Hooks capture the test body's locals, which are gone by now; the shutdown's OnDisable and
    // OnDestroy must not reach them.
    for (auto& go : engine.objects())
      if (go)
        for (auto& c : go->components())
          if (auto* probe = dynamic_cast<CoreProbe*>(c.get())) probe->hooks.clear();
    Journal().clear();
    engine::MainThreadQueue::Clear();
  }

  void Frames(int count, double seconds = 1.0 / 60) {
    for (int i = 0; i < count; ++i) engine.RunFrame(seconds);
  }
  engine::GameObject* Make(std::string name, engine::GameObject* parent = nullptr) {
    return engine.CreateGameObject(std::move(name), parent ? &parent->transform() : nullptr);
  }
  /// An object that starts inactive, so components added to it wait for its first activation.
  engine::GameObject* MakeInactive(std::string name, engine::GameObject* parent = nullptr) {
    engine::GameObject* go = Make(std::move(name), parent);
    go->SetActive(false);
    return go;
  }

  engine::Engine engine;
};

/// A directory of scene and template files that lives as long as the object; it is the content
/// path meanwhile.
class ContentDir {
 public:
  ContentDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("engine-core-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
    previous_ = engine::SceneSystem::contentPath();
    engine::SceneSystem::SetContentPath(path_);
  }
  ~ContentDir() {
    engine::SceneSystem::SetContentPath(previous_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ContentDir(const ContentDir&) = delete;
  ContentDir& operator=(const ContentDir&) = delete;

  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace coretest
