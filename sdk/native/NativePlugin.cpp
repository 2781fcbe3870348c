/*
 * Keeps a table of methods by class and name, and one process-wide runtime state through which
 * they are called. A caller looks up a class with FindClass and passes the handle to CallStatic,
 * which checks it, logs the call and runs the method. Each handle carries the generation at lookup
 * time; installing a plug-in, changing its presence or resetting raises that number, so older
 * handles stop working.
 */
#include "sdk/native/NativePlugin.h"

#include <fmt/format.h>

namespace sdk {

// Registering the same class and method again replaces the earlier function.
void NativePlugin::Register(std::string className, std::string method, JavaMethod fn) {
  classes_[std::move(className)][std::move(method)] = std::move(fn);
}

bool NativePlugin::HasClass(std::string_view className) const { return classes_.find(className) != classes_.end(); }

// The pointer leads into the map, so it is only good while the plug-in lives and the entry is not
// replaced.
const JavaMethod* NativePlugin::Find(std::string_view className, std::string_view method) const {
  auto c = classes_.find(className);
  if (c == classes_.end()) return nullptr;
  auto m = c->second.find(method);
  return m == c->second.end() ? nullptr : &m->second;
}

namespace {
struct RuntimeState {
  std::shared_ptr<NativePlugin> plugin;
  bool present = true;
  // Starts at 1, so a default-made JavaClass with generation 0 does not match.
  std::uint64_t generation = 1;
  std::vector<std::string> calls;
  std::vector<std::string> toasts;
};
std::mutex gMutex;
// Callers hold gMutex while they use the returned reference.
RuntimeState& State() {
  static RuntimeState s;
  return s;
}

std::string FormatValue(const JavaValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return fmt::format("\"{}\"", x);
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          return fmt::format("[{}]", fmt::join(x, ", "));
        } else if constexpr (std::is_same_v<T, JavaObject>) {
          return x.kind;
        } else {
          return fmt::format("{}", x);
        }
      },
      v);
}
}  // namespace

void NativeRuntime::Install(std::shared_ptr<NativePlugin> plugin) {
  std::lock_guard lock(gMutex);
  State().plugin = std::move(plugin);
  // Rises for a null plug-in or the same one again too, so classes must be looked up afresh after
  // each Install.
  ++State().generation;
}

void NativeRuntime::SetPresent(bool present) {
  std::lock_guard lock(gMutex);
  // Setting the current value again keeps existing handles valid.
  if (State().present == present) return;
  State().present = present;
  ++State().generation;
}

bool NativeRuntime::present() {
  std::lock_guard lock(gMutex);
  return State().present;
}

std::uint64_t NativeRuntime::generation() {
  std::lock_guard lock(gMutex);
  return State().generation;
}

bool NativeRuntime::AttachCurrentThread() { return true; }

std::optional<JavaObject> NativeRuntime::CurrentActivity() { return JavaObject{"activity"}; }

std::optional<JavaObject> NativeRuntime::ApplicationContext(const JavaObject& activity) {
  if (activity.kind != "activity") return std::nullopt;
  return JavaObject{"context"};
}

std::optional<JavaClass> NativeRuntime::FindClass(std::string_view fullName) {
  std::lock_guard lock(gMutex);
  RuntimeState& s = State();
  if (!s.present || !s.plugin || !s.plugin->HasClass(fullName)) return std::nullopt;
  return JavaClass{std::string(fullName), s.generation};
}

std::optional<JavaValue> NativeRuntime::CallStatic(const JavaClass& cls, std::string_view method, const JavaArgs& args) {
  JavaMethod fn;
  {
    std::lock_guard lock(gMutex);
    RuntimeState& s = State();
    if (!s.present || !s.plugin || cls.generation != s.generation) return std::nullopt;
    const JavaMethod* found = s.plugin->Find(cls.name, method);
    if (!found) return std::nullopt;
    // Copied because the lock is released before the call, and another Install could destroy the
    // plug-in and its table meanwhile.
    fn = *found;
    // Logged before the method runs, so a call that throws is still listed.
    s.calls.push_back(FormatCall(cls.name, method, args));
  }
  // The method runs outside the lock: it may show a toast, which records itself.
  try {
    return fn(args);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> NativeRuntime::calls() {
  std::lock_guard lock(gMutex);
  return State().calls;
}

std::vector<std::string> NativeRuntime::toasts() {
  std::lock_guard lock(gMutex);
  return State().toasts;
}

void NativeRuntime::RecordToast(std::string text) {
  std::lock_guard lock(gMutex);
  State().toasts.push_back(std::move(text));
}

void NativeRuntime::Reset() {
  std::lock_guard lock(gMutex);
  RuntimeState& s = State();
  // A fresh state would start at 1 again and could match an old handle, so the count is carried
  // on: 5 becomes 6.
  std::uint64_t generation = s.generation + 1;
  s = RuntimeState{};
  s.generation = generation;
}

std::string NativeRuntime::FormatCall(std::string_view className, std::string_view method, const JavaArgs& args) {
  std::string_view shortName = className;
  // Keeps what follows the last dot, so "a.b.Toasts" becomes "Toasts"; a name without a dot stays
  // whole.
  if (auto dot = shortName.rfind('.'); dot != std::string_view::npos) shortName = shortName.substr(dot + 1);
  std::vector<std::string> parts;
  parts.reserve(args.size());
  for (const JavaValue& a : args) parts.push_back(FormatValue(a));
  return fmt::format("{}.{}({})", shortName, method, fmt::join(parts, ", "));
}

}  // namespace sdk
