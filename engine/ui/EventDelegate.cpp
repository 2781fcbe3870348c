/*
 * Keeps a list of event handlers and runs them, whether they are callbacks or bindings to a named
 * method. Changes and runs first pass through Tidy, so that entries have an id before anything
 * searches by it. Execute then walks a snapshot and sends callbacks to RunCallback and bindings to
 * CallBinding, which looks the method up on the target at the time of the event.
 */
#include "engine/ui/EventDelegate.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

namespace {

// One counter serves all lists, so an id is not repeated from one list to another. It starts at 1
// because 0 marks an entry without an id. Relaxed order is enough, as only uniqueness matters.
DelegateId NextId() {
  static std::atomic<DelegateId> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Walks up the base types, so a binding that names a base type also matches a component derived
// from it.
bool IsNamed(const TypeInfo& type, std::string_view name) {
  for (const TypeInfo* t = &type; t; t = t->base)
    if (t->name == name) return true;
  return false;
}

// The engine comes from the component if given, else from the sender, else from the current one.
// With no engine at all, exceptions are caught here so that the handlers after this one still run.
void RunCallback(const std::function<void()>& fn, const Component* where, GameObject* sender, const char* event) {
  Engine* engine = where ? &where->gameObject().engine() : sender ? &sender->engine() : Engine::CurrentOrNull();
  if (engine) {
    engine->Guard(where, event, fn);
    return;
  }
  try {
    fn();
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("Exception in {}: {}", event, e.what()));
  } catch (...) {
    Debug::LogError(fmt::format("Exception in {}: unknown exception", event));
  }
}

// Exceptions thrown by the method are caught and logged by CallMethod / SendMessage.
void CallBinding(const EventDelegate& d, GameObject* sender) {
  GameObject* target = d.target.get();
  if (!target) {
    Debug::LogWarning(fmt::format("Event handler \"{}\" has no target object (missing or destroyed)", d.method));
    return;
  }
  Engine& engine = target->engine();
  MethodArg arg = sender ? MethodArg(sender) : MethodArg();
  auto dot = d.method.find('.');
  if (dot == std::string::npos) {
    // This scan decides between sending and warning, so a misspelt method name shows up in the
    // log. Components waiting for destruction do not count.
    bool any = std::any_of(target->components().begin(), target->components().end(), [&](auto& c) {
      return !c->DestroyRequested() && c->GetType().FindMethod(d.method);
    });
    if (any)
      engine.SendMessage(*target, d.method, arg);
    else
      Debug::LogWarning(fmt::format("Event handler: nothing on \"{}\" has a method \"{}\"", target->Path(), d.method));
    return;
  }
  // The split is at the first dot: "Door.Open" gives type "Door" and method "Open". Both views
  // point into d.method, which must outlive the call.
  std::string_view typeName = std::string_view(d.method).substr(0, dot);
  std::string_view methodName = std::string_view(d.method).substr(dot + 1);
  for (auto& c : target->components()) {
    if (c->DestroyRequested() || !IsNamed(c->GetType(), typeName)) continue;
    if (!engine.CallMethod(*c, methodName, arg))
      Debug::LogWarning(fmt::format("Event handler: {} on \"{}\" has no method \"{}\"", typeName, target->Path(),
                                    methodName));
    // Only the first matching component is tried, even when it lacks the method.
    return;
  }
  Debug::LogWarning(fmt::format("Event handler \"{}\": \"{}\" has no {}", d.method, target->Path(), typeName));
}

}  // namespace

std::size_t EventDelegateList::Count() const {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](auto& d) { return !d.empty(); }));
}

DelegateId EventDelegateList::Add(std::function<void()> callback) {
  Tidy();
  EventDelegate d;
  d.callback = std::move(callback);
  d.id = NextId();
  items.push_back(std::move(d));
  return items.back().id;
}

void EventDelegateList::Add(EventDelegate binding) {
  Tidy();
  // Any id the caller's entry carried is replaced, so a binding copied from another entry does not
  // share its id.
  binding.id = NextId();
  items.push_back(std::move(binding));
}

bool EventDelegateList::Remove(DelegateId id) {
  if (id == 0) return false;
  Tidy();
  auto it = std::find_if(items.begin(), items.end(), [id](const EventDelegate& d) { return d.id == id; });
  if (it == items.end()) return false;
  items.erase(it);
  return true;
}

// The index applies after Tidy: with an empty entry followed by A and B, index 1 removes B. An
// index past the end does nothing.
void EventDelegateList::RemoveAt(std::size_t index) {
  Tidy();
  if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

void EventDelegateList::Tidy() {
  std::erase_if(items, [](const EventDelegate& d) { return d.empty(); });
  // Entries read from a scene file or copied by Instantiate arrive without an id.
  for (EventDelegate& d : items)
    if (d.id == 0) d.id = NextId();
}

void EventDelegateList::Execute(GameObject* sender, const Component* where, const char* event) {
  Tidy();
  if (items.empty()) return;
  // The snapshot owns copies of the callbacks, so a handler that removes itself (or clears the
  // list) does not destroy the function that is running.
  const std::vector<EventDelegate> snapshot = items;
  for (const EventDelegate& d : snapshot) {
    // Looks the handler up by id in the live list. If handlers 5, 6 and 7 are in the snapshot and
    // 5 removes 6, then 6 is skipped and 7 still runs.
    bool present = std::any_of(items.begin(), items.end(), [&](const EventDelegate& e) { return e.id == d.id; });
    if (!present) continue;
    if (d.callback)
      RunCallback(d.callback, where, sender, event);
    else
      CallBinding(d, sender);
  }
}

}  // namespace engine
