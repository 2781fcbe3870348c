#pragma once
// Event handlers of UI widgets (a button's onClick, a tween's onFinished).
//
// A handler is either bound in a scene file, as a target object and a method name, or added by
// code as a callback. Both kinds live in one list and run in the order they were added.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Reflection.h"

namespace engine {

/// Identifies a handler in its list; 0 is never used.
using DelegateId = std::uint64_t;

struct EventDelegate {
  /// Scene binding: "Type.Method" calls that method of the target's first component of Type;
  /// "Method" calls it on every behaviour of the target that has it. The method receives the
  /// object that raised the event as its argument.
  Ref<GameObject> target;
  std::string method;
  /// Code binding; when set, target and method are not used. Not reflected, so copies made by
  /// Instantiate keep only scene bindings.
  std::function<void()> callback;
  DelegateId id = 0;

  void Reflect(FieldVisitor& v) {
    v.Field("target", target);
    v.Field("method", method);
  }
  /// Neither bound nor a callback (a copied callback entry, or one left empty in the editor).
  bool empty() const { return !callback && method.empty(); }
};

class EventDelegateList {
 public:
  /// Reflected by the owner as an array: `v.Field("onClick", onClick.items)`.
  std::vector<EventDelegate> items;

  /// Handlers that do something. Empty entries (a slot left unset in a scene file, or a
  /// callback entry copied by Instantiate) are not counted, and every change drops them, so
  /// indexes below count handlers only.
  std::size_t Count() const;
  DelegateId Add(std::function<void()> callback);
  void Add(EventDelegate binding);
  /// False when no handler has this id.
  bool Remove(DelegateId id);
  void RemoveAt(std::size_t index);
  void Clear() { items.clear(); }

  /// Runs the handlers present when called, in order. One removed by an earlier handler is
  /// skipped; one added meanwhile waits for the next call. An exception in a handler is logged
  /// against `where` and the others still run.
  void Execute(GameObject* sender, const Component* where = nullptr, const char* event = "event handler");

 private:
  /// Drops empty entries and gives the others an id.
  void Tidy();
};

}  // namespace engine
