#pragma once
// Stand-in for the native Android plug-in and the engine's Java interop: a registry of classes
// and their static methods, called by name with Java-typed arguments.
//
// NativePlugin is one plug-in (the desktop plug-in of DesktopPlugin.h, or a test double built
// from lambdas). NativeRuntime is the "virtual machine" the bridge talks to: it holds the
// installed plug-in, whether it is present on this device (the driver's `device plugin on|off`),
// the player activity and its application context, and a transcript of every call made into the
// plug-in, each as the line `Class.method(arg, ...)`.
//
// Threads: calls come from the main thread; the transcript and the switches are lock-guarded so
// tools may read them from anywhere.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sdk {

/// A Java object handle the bridge passes along (the activity or its application context).
struct JavaObject {
  std::string kind;  // "activity", "context"
  friend bool operator==(const JavaObject&, const JavaObject&) = default;
};

using JavaValue =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, std::string, std::vector<std::int32_t>, JavaObject>;
using JavaArgs = std::vector<JavaValue>;
using JavaMethod = std::function<JavaValue(const JavaArgs&)>;

/// The package every class of the studio's plug-in lives in.
inline constexpr std::string_view kPluginPackage = "com.zelvo.zelvocore";

/// A call that failed inside the plug-in (the Java exception of a real device).
class JavaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NativePlugin {
 public:
  /// `className` is the full Java name ("com.zelvo.zelvocore.Toasts").
  void Register(std::string className, std::string method, JavaMethod fn);
  bool HasClass(std::string_view className) const;
  const JavaMethod* Find(std::string_view className, std::string_view method) const;

 private:
  std::map<std::string, std::map<std::string, JavaMethod, std::less<>>, std::less<>> classes_;
};

/// A looked-up class: valid for as long as the plug-in that answered the lookup is installed.
struct JavaClass {
  std::string name;
  std::uint64_t generation = 0;
};

class NativeRuntime {
 public:
  /// The plug-in this device ships with (nullptr: none).
  static void Install(std::shared_ptr<NativePlugin> plugin);
  /// Present or missing on this device; changing it also starts a new lookup generation, as a
  /// relaunch with or without the plug-in would.
  static void SetPresent(bool present);
  static bool present();
  /// Changes whenever the plug-in comes or goes; handles of an older generation no longer work.
  static std::uint64_t generation();

  /// Attaches the calling thread to the virtual machine; always possible in this stand-in.
  static bool AttachCurrentThread();
  /// The engine's current player activity (a static field of its activity class).
  static std::optional<JavaObject> CurrentActivity();
  /// The activity's "getApplicationContext".
  static std::optional<JavaObject> ApplicationContext(const JavaObject& activity);
  /// A class of the installed, present plug-in; nullopt when there is none.
  static std::optional<JavaClass> FindClass(std::string_view fullName);
  /// Calls a static method. nullopt when the call could not be made or threw (a stale handle,
  /// a plug-in that went missing, no such method, a JavaException); only calls that reach the
  /// plug-in are written to the transcript.
  static std::optional<JavaValue> CallStatic(const JavaClass& cls, std::string_view method, const JavaArgs& args);

  /// Transcript lines since the last Reset, in order.
  static std::vector<std::string> calls();
  /// Texts of the toasts the plug-in showed since the last Reset.
  static std::vector<std::string> toasts();
  static void RecordToast(std::string text);

  /// A new launch: no plug-in installed, present, empty transcript.
  static void Reset();

  /// "Toasts.Show(context, \"Hi\", 5)": the class without its package, texts quoted.
  static std::string FormatCall(std::string_view className, std::string_view method, const JavaArgs& args);
};

}  // namespace sdk
