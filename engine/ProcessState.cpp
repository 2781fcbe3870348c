/*
 * Keeps a named list of reset functions and runs them in order; a mutex guards the list, but no
 * reset runs under it.
 */
#include "engine/ProcessState.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace engine {

namespace {
struct Entry {
  std::string name;
  std::function<void()> reset;
};
struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};
Registry& registry() {
  // Made on first use, so a Register from another file's static initialiser finds it ready.
  static Registry r;
  return r;
}
}  // namespace

void ProcessState::Register(std::string name, std::function<void()> reset) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const Entry& e) { return e.name == name; });
  if (it != r.entries.end())
    it->reset = std::move(reset);
  else
    r.entries.push_back({std::move(name), std::move(reset)});
}

void ProcessState::ResetAll() {
  // Copied out so that a reset may register (or re-register) without deadlocking.
  std::vector<Entry> entries;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    entries = r.entries;
  }
  // Entries added by a reset wait for the next ResetAll; a reset that throws ends the loop, and
  // the later ones don't run.
  for (const Entry& e : entries) e.reset();
}

std::vector<std::string> ProcessState::Names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const Entry& e : r.entries) names.push_back(e.name);
  return names;
}

}  // namespace engine
