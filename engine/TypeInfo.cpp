/*
 * Finds methods by name along a type's chain of bases, and keeps one mutex-guarded map from type
 * name to description. The map holds plain pointers, so a registered description must outlive
 * every later lookup.
 */
#include "engine/TypeInfo.h"

#include <mutex>

namespace engine {

const MethodInfo* TypeInfo::FindMethod(std::string_view methodName) const {
  // The nearest type wins: a method here hides a base's of the same name.
  for (const TypeInfo* t = this; t; t = t->base)
    for (const MethodInfo& m : t->methods)
      if (m.name == methodName) return &m;
  return nullptr;
}

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, const TypeInfo*, std::less<>> byName;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void Types::Register(const TypeInfo& type) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Bases are entered too; emplace leaves a name already present untouched.
  for (const TypeInfo* t = &type; t; t = t->base) r.byName.emplace(t->name, t);
}

const TypeInfo* Types::Find(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::vector<const TypeInfo*> Types::All() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<const TypeInfo*> out;
  for (auto& [name, t] : r.byName) out.push_back(t);
  return out;
}

}  // namespace engine
