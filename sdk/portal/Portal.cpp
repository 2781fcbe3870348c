/*
 * Holds the store override, the configuration path and the forced start failure of a run in one
 * state object behind a mutex. ReadConfig takes its path from ConfigFile, then reads and checks
 * the file without holding the lock. InitStoreService copies the failure setting and posts the
 * outcome to the main thread queue, so the callbacks run with the mutex free and may call back
 * into these classes.
 */
#include "sdk/portal/Portal.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/MainThreadQueue.h"
#include "engine/persist/AtomicFile.h"

namespace sdk {

namespace {
struct PortalState {
  std::optional<AndroidStore> storeOverride;
  std::optional<std::filesystem::path> configFile;
  std::optional<std::string> failure;
};
std::mutex gMutex;
// Callers hold gMutex for as long as they use the returned reference.
PortalState& State() {
  static PortalState s;
  return s;
}
}  // namespace

const engine::EnumInfo& EnumInfoOf(AndroidStore) {
  static const engine::EnumInfo info{"AndroidStore",
                                     {{0, "NotSpecified"}, {1, "GooglePlay"}, {2, "AmazonAppStore"}, {3, "Portal"}}};
  return info;
}

void BuildStoreSetting::SetOverride(std::optional<AndroidStore> store) {
  std::lock_guard lock(gMutex);
  State().storeOverride = store;
}

std::optional<AndroidStore> BuildStoreSetting::override() {
  std::lock_guard lock(gMutex);
  return State().storeOverride;
}

// The match is exact and case-sensitive: "amazon" is accepted, "Amazon" gives nullopt.
std::optional<AndroidStore> BuildStoreSetting::Parse(const std::string& name) {
  if (name == "googleplay") return AndroidStore::GooglePlay;
  if (name == "amazon") return AndroidStore::AmazonAppStore;
  if (name == "portal") return AndroidStore::Portal;
  return std::nullopt;
}

std::filesystem::path Portal::ConfigFile() {
  {
    // The inner block releases the lock before the data path is asked for; the override is
    // returned as a copy.
    std::lock_guard lock(gMutex);
    if (State().configFile) return *State().configFile;
  }
  return engine::Application::dataPath() / "portal" / "portal-config.json";
}

void Portal::SetConfigFile(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(gMutex);
  State().configFile = std::move(file);
}

Portal::ReadResult Portal::ReadConfig(PortalAppAttributes& out, std::string& text, std::string& error) {
  std::filesystem::path file = ConfigFile();
  std::optional<std::string> bytes;
  try {
    bytes = engine::persist::ReadWholeFile(file);
  } catch (const std::exception& e) {
    error = file.string() + ": " + e.what();
    return ReadResult::Missing;
  }
  if (!bytes) {
    error = file.string();
    return ReadResult::Missing;
  }
  text = *bytes;
  // With exceptions switched off, broken text comes back as a discarded value. Valid JSON such as
  // [1] parses but fails the object test. `text` is already set in both cases.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = file.string() + " is not a JSON object";
    return ReadResult::Malformed;
  }
  // Fields are collected in a local, so a wrong type in a later field leaves `out` untouched.
  PortalAppAttributes read;
  const std::pair<const char*, std::string*> fields[] = {{"appKey", &read.appKey},
                                                         {"portalStore", &read.portalStore},
                                                         {"clientId", &read.clientId},
                                                         {"cloudProjectId", &read.cloudProjectId}};
  for (auto& [key, target] : fields) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) {
      error = file.string() + ": \"" + key + "\" is not a text";
      return ReadResult::Malformed;
    }
    *target = it->get<std::string>();
  }
  out = std::move(read);
  return ReadResult::Ok;
}

void Portal::InitStoreService(std::function<void()> onSuccess, std::function<void(std::string)> onFailure) {
  std::optional<std::string> failure;
  {
    // The outcome is fixed at the time of the call; a later SetStoreServiceFailure or Reset does
    // not change a start already posted.
    std::lock_guard lock(gMutex);
    failure = State().failure;
  }
  engine::MainThreadQueue::Post([failure, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)] {
    if (failure) {
      if (onFailure) onFailure(*failure);
    } else if (onSuccess) {
      onSuccess();
    }
  });
}

void Portal::SetStoreServiceFailure(std::optional<std::string> error) {
  std::lock_guard lock(gMutex);
  State().failure = std::move(error);
}

void Portal::Reset() {
  std::lock_guard lock(gMutex);
  State() = PortalState{};
}

}  // namespace sdk
