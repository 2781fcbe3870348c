/*
 * Builds a NativePlugin whose methods are lambdas answering from the engine, the kernel and a
 * small JSON file. Each lambda that needs arguments takes them by position through Arg or
 * RequireContext, which throw on a mismatch; NativeRuntime::CallStatic turns that into an empty
 * result. The lambdas capture nothing, so plug-ins built by separate Create calls share the same
 * package list and state file. Methods that change the file load it, edit the JSON and store it
 * again under one hold of gMutex, so that no update is lost between the two steps.
 */
#include "sdk/native/DesktopPlugin.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/Screen.h"
#include "engine/SystemInfo.h"
#include "engine/persist/AtomicFile.h"
#include "sdk/native/ToastOverlay.h"

namespace sdk {

namespace {

// Guards the package list and the read-change-write cycles on the state file. It is not recursive,
// so code holding it must not call installedPackages or SetInstalledPackages.
std::mutex gMutex;
std::vector<std::string>& Installed() {
  static std::vector<std::string> packages;
  return packages;
}

std::string Class(std::string_view name) { return std::string(kPluginPackage) + "." + std::string(name); }

// The stored type must match exactly, with no conversion between number types: an int32 passed
// where an int64 is expected throws just like a missing argument.
template <class T> T Arg(const JavaArgs& args, std::size_t i) {
  if (i >= args.size()) throw JavaException("missing argument");
  if (const T* v = std::get_if<T>(&args[i])) return *v;
  throw JavaException("wrong argument type");
}

// An object of another kind, such as the activity itself, is refused too.
void RequireContext(const JavaArgs& args, std::size_t i) {
  if (Arg<JavaObject>(args, i).kind != "context") throw JavaException("not a context");
}

// The plug-in's own file in the data directory.
std::filesystem::path StateFile() { return engine::Application::persistentDataPath() / "native-plugin.json"; }

// The result is a JSON object in every case, so callers can index it by key. A file that cannot be
// read or parsed gives an empty one, and the next StoreState then writes over the old content.
nlohmann::json LoadState() {
  std::optional<std::string> bytes;
  try {
    bytes = engine::persist::ReadWholeFile(StateFile());
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("Native plug-in: cannot read its state: ") + e.what());
  }
  if (!bytes) return nlohmann::json::object();
  // With exceptions turned off, the parser reports bad input as a discarded value, which the next
  // check catches.
  nlohmann::json j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    engine::Debug::LogError("Native plug-in: " + StateFile().string() + " is malformed; starting without its notifications");
    return nlohmann::json::object();
  }
  return j;
}

// A failure is logged and not passed on, so the plug-in call that asked for the write still
// succeeds. Text that cannot be dumped, such as invalid UTF-8, also ends up in the catch.
void StoreState(const nlohmann::json& j) {
  try {
    engine::persist::ReplaceFile(StateFile(), j.dump(1));
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("Native plug-in: cannot write its state: ") + e.what());
  }
}

long long NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Kernel memory figures in bytes ("MemTotal", "MemAvailable", "MemFree"); -1 when unknown.
std::int64_t MemInfo(std::string_view key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  long long kib = 0;
  std::string unit;
  // Reads the file as triples of name, number and unit. The extra character in the size check is
  // the colon: "MemFree:" has eight characters for a key of seven. A line "MemTotal: 16384 kB"
  // gives 16777216. Entries without a unit, such as the HugePages counts, would break the triples,
  // but the keys used here stand before them.
  while (in >> name >> kib >> unit)
    if (name.size() == key.size() + 1 && name.compare(0, key.size(), key) == 0) return static_cast<std::int64_t>(kib) * 1024;
  return -1;
}

std::int32_t RoundedDpi() { return static_cast<std::int32_t>(std::lround(engine::Screen::dpi())); }

}  // namespace

void DesktopPlugin::SetInstalledPackages(std::vector<std::string> packages) {
  std::lock_guard lock(gMutex);
  Installed() = std::move(packages);
}

std::vector<std::string> DesktopPlugin::installedPackages() {
  std::lock_guard lock(gMutex);
  return Installed();
}

// Clears the package list only; the state file stays, so notifications and the install time
// outlast a reset.
void DesktopPlugin::Reset() { SetInstalledPackages({}); }

// Entries that are not objects are skipped, and absent fields take the defaults given here. Due
// times are not compared with the clock, so a notification whose time has passed is still listed
// until it is cancelled or replaced.
std::vector<DesktopPlugin::Notification> DesktopPlugin::ScheduledNotifications() {
  std::vector<Notification> out;
  nlohmann::json state = LoadState();
  // The contains test comes first because operator[] on a non-const object would insert a null for
  // a missing key.
  if (!state.contains("notifications") || !state["notifications"].is_array()) return out;
  for (const auto& n : state["notifications"]) {
    if (!n.is_object()) continue;
    Notification e;
    e.id = n.value("id", 0);
    e.channelId = n.value("channelId", "");
    e.title = n.value("title", "");
    e.body = n.value("body", "");
    e.smallIcon = n.value("smallIcon", "");
    e.largeIcon = n.value("largeIcon", "");
    e.dueUnixSeconds = n.value("due", 0LL);
    e.dismissAfterTapped = n.value("dismissAfterTapped", true);
    out.push_back(e);
  }
  return out;
}

std::shared_ptr<NativePlugin> DesktopPlugin::Create() {
  auto plugin = std::make_shared<NativePlugin>();
  const std::string appInfo = Class("AppInfo"), systemInfo = Class("SystemInfo"), vibration = Class("Vibration"),
                    toasts = Class("Toasts"), notifications = Class("LocalNotifications");

  // AppInfo ----------------------------------------------------------------------------------
  plugin->Register(appInfo, "GetPackageList", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::string prefix = Arg<std::string>(a, 1);
    // Each match is followed by a comma, the last one too: prefix "a." with packages a.x, b.y and
    // a.z gives "a.x,a.z,". An empty prefix matches every package.
    std::string out;
    for (const std::string& p : installedPackages())
      if (p.compare(0, prefix.size(), prefix) == 0) out += p + ",";
    return out;
  });
  plugin->Register(appInfo, "GetSelfPackageName", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    return engine::Application::metadata().identifier;
  });
  plugin->Register(appInfo, "GetInstallTimestamp", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::lock_guard lock(gMutex);
    nlohmann::json state = LoadState();
    // The first call fixes the time, and later calls return the stored number. A value that is not
    // an integer is treated as missing and replaced.
    if (!state.contains("installTimestamp") || !state["installTimestamp"].is_number_integer()) {
      state["installTimestamp"] = NowMillis();
      StoreState(state);
    }
    return static_cast<std::int64_t>(state["installTimestamp"].get<long long>());
  });

  // SystemInfo -------------------------------------------------------------------------------
  plugin->Register(systemInfo, "GetMillisecondsSinceBoot", [](const JavaArgs&) -> JavaValue {
    // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out on Linux.
    // 12 s and 345678901 ns give 12345.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  });
  plugin->Register(systemInfo, "HasNotchCutout", [](const JavaArgs& a) -> JavaValue {
    // The context is the second argument here, as in GetSafeZone, OpenSettingsApp and
    // DoHapticFeedback; the first one is not looked at.
    RequireContext(a, 1);
    // Any difference between the safe area and the full screen rectangle counts as a cutout,
    // whichever edge it is on.
    return engine::Screen::safeArea() != engine::ScreenRect{0, 0, static_cast<float>(engine::Screen::width()),
                                                            static_cast<float>(engine::Screen::height())};
  });
  plugin->Register(systemInfo, "GetSafeZone", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 1);
    engine::ScreenRect r = engine::Screen::safeArea();
    // The last two numbers are the far edges, not a width and height. The casts drop fractions, so
    // 1079.9 becomes 1079.
    return std::vector<std::int32_t>{static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y),
                                     static_cast<std::int32_t>(r.xMax()), static_cast<std::int32_t>(r.yMax())};
  });
  plugin->Register(systemInfo, "OpenSettingsApp", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 1);
    engine::Debug::Log("Native plug-in: the desktop has no settings app to open");
    // An empty JavaValue stands for a void result. The caller still gets a filled optional, which
    // tells this apart from a failed call.
    return {};
  });
  plugin->Register(systemInfo, "GetDensity", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    // Density is rounded to a whole number, while GetXDPI and GetYDPI pass on the value as the
    // engine gives it.
    return RoundedDpi();
  });
  plugin->Register(systemInfo, "GetXDPI", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    return engine::Screen::dpi();
  });
  plugin->Register(systemInfo, "GetYDPI", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    return engine::Screen::dpi();
  });
  plugin->Register(systemInfo, "GetAvailableMemory", [](const JavaArgs&) -> JavaValue { return MemInfo("MemAvailable"); });
  plugin->Register(systemInfo, "GetTotalMemory", [](const JavaArgs&) -> JavaValue { return MemInfo("MemTotal"); });
  plugin->Register(systemInfo, "GetFreeMemory", [](const JavaArgs&) -> JavaValue { return MemInfo("MemFree"); });
  plugin->Register(systemInfo, "GetUsedMemory", [](const JavaArgs&) -> JavaValue { return engine::SystemInfo::processMemoryBytes(); });
  plugin->Register(systemInfo, "GetMaxMemory", [](const JavaArgs&) -> JavaValue {
    rlimit limit{};
    // The soft address-space limit is the ceiling when one is set; otherwise the machine's total
    // memory is reported.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return static_cast<std::int64_t>(limit.rlim_cur);
    return MemInfo("MemTotal");
  });
  plugin->Register(systemInfo, "GetOSVersion", [](const JavaArgs&) -> JavaValue {
    utsname u{};
    if (uname(&u) != 0) return std::string("unknown");
    return std::string(u.sysname) + " " + u.release;
  });

  // Vibration --------------------------------------------------------------------------------
  plugin->Register(vibration, "DoHapticFeedback", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 1);
    engine::Debug::Log("Native plug-in: haptic feedback " + std::to_string(Arg<std::int32_t>(a, 2)));
    return {};
  });
  plugin->Register(vibration, "DoVibrate", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    // Reading the arguments also checks them, so a wrongly typed call fails although nothing
    // vibrates. The duration must be an int64 and the amplitude an int32.
    engine::Debug::Log("Native plug-in: vibrate " + std::to_string(Arg<std::int64_t>(a, 1)) + " ms at amplitude " +
                       std::to_string(Arg<std::int32_t>(a, 2)));
    return {};
  });
  plugin->Register(vibration, "StopVibrate", [](const JavaArgs&) -> JavaValue { return {}; });

  // Toasts: the third argument is the number of seconds the toast stays up.
  plugin->Register(toasts, "Show", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::string text = Arg<std::string>(a, 1);
    // All arguments are read before the toast is recorded, so a call with a bad duration leaves no
    // trace in the toast list.
    float seconds = static_cast<float>(Arg<std::int32_t>(a, 2));
    // Takes the runtime's own lock, which works because CallStatic has released it before running
    // this method.
    NativeRuntime::RecordToast(text);
    ToastOverlay::Show(text, seconds);
    return {};
  });
  plugin->Register(toasts, "Hide", [](const JavaArgs&) -> JavaValue {
    ToastOverlay::Hide();
    return {};
  });

  // LocalNotifications -----------------------------------------------------------------------
  plugin->Register(notifications, "CreateNotificationGroup", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::lock_guard lock(gMutex);
    nlohmann::json state = LoadState();
    // Missing levels are created on the way, and an existing group with the same key is
    // overwritten. If an argument is bad, the exception leaves before StoreState and the file
    // stays as it was.
    state["groups"][Arg<std::string>(a, 1)] = Arg<std::string>(a, 2);
    StoreState(state);
    return {};
  });
  plugin->Register(notifications, "CreateNotificationChannel", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::lock_guard lock(gMutex);
    nlohmann::json state = LoadState();
    // Replaces the channel's whole record, so settings from an earlier call are not merged in. The
    // group is stored as given, without checking that it exists.
    state["channels"][Arg<std::string>(a, 1)] = {{"group", Arg<std::string>(a, 2)},
                                                 {"name", Arg<std::string>(a, 3)},
                                                 {"description", Arg<std::string>(a, 4)},
                                                 {"showOnStatusBar", Arg<bool>(a, 5)},
                                                 {"playSound", Arg<bool>(a, 6)},
                                                 {"showHeadsUp", Arg<bool>(a, 7)}};
    StoreState(state);
    return {};
  });
  plugin->Register(notifications, "SendNotification", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::int32_t id = Arg<std::int32_t>(a, 2);
    // Built before the lock is taken and the file is read, so a bad argument changes nothing.
    // Argument 1 is not read.
    nlohmann::json entry = {{"id", id},
                            {"channelId", Arg<std::string>(a, 3)},
                            {"title", Arg<std::string>(a, 4)},
                            {"body", Arg<std::string>(a, 5)},
                            {"due", NowMillis() / 1000 + Arg<std::int32_t>(a, 6)},
                            {"smallIcon", Arg<std::string>(a, 7)},
                            {"largeIcon", Arg<std::string>(a, 8)},
                            {"dismissAfterTapped", Arg<bool>(a, 9)}};
    std::lock_guard lock(gMutex);
    nlohmann::json state = LoadState();
    // Creates a null entry when the key is missing; the next check turns that, or any other
    // non-array value, into an empty list.
    nlohmann::json& list = state["notifications"];
    if (!list.is_array()) list = nlohmann::json::array();
    // A notification sent again with the same id replaces the earlier one, as on the device.
    for (auto it = list.begin(); it != list.end();)
      it = (it->is_object() && it->value("id", -1) == id) ? list.erase(it) : it + 1;
    list.push_back(entry);
    StoreState(state);
    return {};
  });
  plugin->Register(notifications, "CancelNotification", [](const JavaArgs& a) -> JavaValue {
    RequireContext(a, 0);
    std::int32_t id = Arg<std::int32_t>(a, 2);
    std::lock_guard lock(gMutex);
    nlohmann::json state = LoadState();
    if (state.contains("notifications") && state["notifications"].is_array()) {
      nlohmann::json& list = state["notifications"];
      // Erasing returns the next element, so the iterator advances only when an entry is kept, and
      // the end is fetched anew each round because erasing moves it. An unknown id leaves the list
      // as it was.
      for (auto it = list.begin(); it != list.end();)
        it = (it->is_object() && it->value("id", -1) == id) ? list.erase(it) : it + 1;
      StoreState(state);
    }
    return {};
  });
  plugin->Register(notifications, "GetLaunchIntentExtras", [](const JavaArgs&) -> JavaValue { return std::string(); });
  return plugin;
}

}  // namespace sdk
