/*
 * Lets the game call static methods of the Java plug-in's classes and gives a fallback where no
 * answer comes. An operation that needs Java first runs GetInstance, which looks up the shared
 * static handles, then goes through Call, which checks the handles and the type of the answer. A
 * missing handle, a failed call or an answer of the wrong type ends in the same fallback, such as
 * the engine's own figure, -1 or an empty text. The handles belong to the class, not to the
 * component, whose part is to hold the single ScriptReady role.
 */
#include "services/JarLoader.h"

#include <cmath>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Reflection.h"
#include "engine/SystemInfo.h"

namespace tg {

ENGINE_DEFINE_TYPE(JarLoader)

bool JarLoader::LoggingEnabled = false;
// True while some JarLoader object holds the role; it says nothing about the Java handles.
bool JarLoader::ScriptReady = false;
// True once a lookup was tried, even if it found nothing, so test the handles themselves before
// use.
bool JarLoader::ScriptInitialised = false;
// Both objects are empty until a lookup succeeds. Activity is the source of ActivityContext, so
// the context is missing whenever the activity was.
std::optional<sdk::JavaObject> JarLoader::Activity;
std::optional<sdk::JavaObject> JarLoader::ActivityContext;
std::optional<sdk::JavaClass> JarLoader::AppInfoClass;
std::optional<sdk::JavaClass> JarLoader::LocalNotificationsClass;
std::optional<sdk::JavaClass> JarLoader::SystemInfoClass;
std::optional<sdk::JavaClass> JarLoader::ToastsClass;
std::optional<sdk::JavaClass> JarLoader::VibrationClass;

namespace {

// The runtime's generation at the last lookup; another value there means the handles are out of
// date.
std::uint64_t gLookupGeneration = 0;

// Silent unless LoggingEnabled is set, as is Fail, so by default a caller sees a failure only in
// the returned fallback.
void Log(const std::string& text) {
  if (JarLoader::LoggingEnabled) Debug::Log(text);
}
void Fail(const std::string& text) {
  if (JarLoader::LoggingEnabled) Debug::LogWarning(text);
}

std::string ClassName(const char* name) { return std::string(sdk::kPluginPackage) + "." + name; }

// An empty handle becomes std::monostate, so the argument list keeps its length and order.
sdk::JavaValue Handle(const std::optional<sdk::JavaObject>& o) {
  if (o) return *o;
  return std::monostate{};
}

// One static call of a handle that must exist; nullopt when a handle is missing, the call failed
// or the answer has another type.
template <class T>
std::optional<T> Call(const std::optional<sdk::JavaClass>& cls, bool handlesReady, const char* method, sdk::JavaArgs args) {
  // `handlesReady` carries the caller's demand for Activity or ActivityContext; passing true asks
  // for the class alone.
  if (!cls || !handlesReady) return std::nullopt;
  std::optional<sdk::JavaValue> answer = sdk::NativeRuntime::CallStatic(*cls, method, args);
  if (!answer) return std::nullopt;
  // For a call without a result any answer counts as success, whatever its type.
  if constexpr (std::is_same_v<T, std::monostate>) {
    return std::monostate{};
  } else {
    // The type must match exactly: a 32-bit answer to a 64-bit request is not widened but counts
    // as no answer.
    if (const T* v = std::get_if<T>(&*answer)) return *v;
    return std::nullopt;
  }
}

bool Done(const std::optional<std::monostate>& r) { return r.has_value(); }

// The engine's own figures, for when the plug-in cannot answer.
std::int64_t DeviceMemoryBytes() { return SystemInfo::systemMemoryBytes(); }
// Reads the memory of the process as a whole, which is more than a managed heap.
std::int64_t ManagedHeapBytes() { return SystemInfo::processMemoryBytes(); }
// Rounds to a whole number, for example 159.6 to 160, so GetDensity can cast it without further
// loss.
float RoundedDpi() { return static_cast<float>(std::lround(Screen::dpi())); }

}  // namespace

void JarLoader::Awake() {
  // The later copy leaves with role_ still false, so its OnDestroy does not clear the flag that
  // belongs to the first.
  if (ScriptReady) {
    Destroy(this);
    return;
  }
  ScriptReady = true;
  role_ = true;
}

void JarLoader::OnDestroy() {
  if (role_) ScriptReady = false;
}

void JarLoader::ReflectStatic(FieldVisitor& v) {
  v.Field("LoggingEnabled", LoggingEnabled);
  v.Field("ScriptReady", ScriptReady);
  v.Field("ScriptInitialised", ScriptInitialised);
}

// Puts the class back to its state before the first lookup. With ScriptInitialised false, the next
// GetInstance does the whole lookup again.
void JarLoader::ResetStatics() {
  LoggingEnabled = false;
  ScriptReady = false;
  ScriptInitialised = false;
  Activity.reset();
  ActivityContext.reset();
  AppInfoClass.reset();
  LocalNotificationsClass.reset();
  SystemInfoClass.reset();
  ToastsClass.reset();
  VibrationClass.reset();
  gLookupGeneration = 0;
}

// Cheap to call before any operation: once a lookup was tried and the generation is unchanged, it
// returns at once.
void JarLoader::GetInstance() {
  Log("Running GetInstance..");
  std::uint64_t generation = sdk::NativeRuntime::generation();
  if (ScriptInitialised && generation == gLookupGeneration) return;
  if (ScriptInitialised) {
    // The plug-in came or went since the lookup: look the handles up again, once.
    ScriptInitialised = false;
    // Emptying the class handles is what makes the test below true; Activity and ActivityContext
    // are then replaced in the same pass.
    AppInfoClass.reset();
    LocalNotificationsClass.reset();
    SystemInfoClass.reset();
    ToastsClass.reset();
    VibrationClass.reset();
  }
  if (!ScriptReady) {
    // Without a running engine no object is made, yet the lookup below still goes on, as the
    // handles do not depend on it.
    if (Engine* engine = Engine::CurrentOrNull()) {
      GameObject* go = engine->CreateGameObject("JarLoaderObj");
      engine->DontDestroyOnLoad(*go);
      go->AddComponent<JarLoader>();
      ScriptReady = true;
      Log("JarLoader was created");
    }
  }
  // One missing handle is enough to look all of them up again.
  if (!ActivityContext || !AppInfoClass || !LocalNotificationsClass || !SystemInfoClass || !ToastsClass || !VibrationClass) {
    // The runtime must be attached to the calling thread before the lookups. If that fails, the
    // handles keep what they had.
    if (!sdk::NativeRuntime::AttachCurrentThread()) {
      Log("Failed to attach current thread to Java (Dalvik) VM");
    } else {
      Activity = sdk::NativeRuntime::CurrentActivity();
      // The context is asked of the activity, so this order matters; no activity means no context.
      ActivityContext = Activity ? sdk::NativeRuntime::ApplicationContext(*Activity) : std::nullopt;
      AppInfoClass = sdk::NativeRuntime::FindClass(ClassName("AppInfo"));
      LocalNotificationsClass = sdk::NativeRuntime::FindClass(ClassName("LocalNotifications"));
      SystemInfoClass = sdk::NativeRuntime::FindClass(ClassName("SystemInfo"));
      ToastsClass = sdk::NativeRuntime::FindClass(ClassName("Toasts"));
      VibrationClass = sdk::NativeRuntime::FindClass(ClassName("Vibration"));
    }
  }
  // Set even when lookups failed, so a device without the plug-in does not repeat them on each
  // call. A new generation or ResetStatics opens the way for another try.
  ScriptInitialised = true;
  // Stores the value read at the start. If the plug-in changes during the lookup, the numbers
  // differ on the next call and the lookup runs again.
  gLookupGeneration = generation;
  Log("JarLoader was initialised");
}

std::string JarLoader::GetPackageList(const std::string& searchString) {
  GetInstance();
  Log("Getting package list..");
  std::optional<std::string> out = Call<std::string>(AppInfoClass, ActivityContext.has_value(), "GetPackageList",
                                                     {Handle(ActivityContext), searchString});
  if (!out) Fail("The Java class or ActivityContext wasn't ready when getting package list!");
  // A failure and an empty list both come back as "".
  std::string list = out.value_or("");
  Log(list.empty() ? "Output was null or empty!" : "Output: " + list);
  return list;
}

std::string JarLoader::GetSelfPackageName() {
  GetInstance();
  Log("Getting self package name..");
  if (auto r = Call<std::string>(AppInfoClass, ActivityContext.has_value(), "GetSelfPackageName", {Handle(ActivityContext)}))
    return *r;
  Fail("The Java class or AcitivtyContext wasn't ready when getting package list!");
  return "Unknown";
}

std::int64_t JarLoader::GetAppInstallTimestamp() {
  GetInstance();
  Log("Getting app install timestamp..");
  if (auto r = Call<std::int64_t>(AppInfoClass, ActivityContext.has_value(), "GetInstallTimestamp", {Handle(ActivityContext)}))
    return *r;
  Fail("Failed to get app install timestamp!");
  // Marks a failure; callers must test for -1 before using the value as a time.
  return -1;
}

std::int64_t JarLoader::GetMillisecondsSinceBoot() {
  GetInstance();
  Log("Getting milliseconds since boot..");
  // The context is demanded although the method takes no arguments, so without it the result is
  // -1.
  if (auto r = Call<std::int64_t>(SystemInfoClass, ActivityContext.has_value(), "GetMillisecondsSinceBoot", {})) return *r;
  Fail("Failed to get milliseconds since boot!");
  return -1;
}

// Any inset counts, whatever causes it. On a screen 2400 high, a safe area that ends at 2320 gives
// true.
bool JarLoader::EngineSafeAreaHasNotch() {
  ScreenRect safe = Screen::safeArea();
  return safe.x > 0 || safe.y > 0 || safe.xMax() < static_cast<float>(Screen::width()) ||
         safe.yMax() < static_cast<float>(Screen::height());
}

bool JarLoader::DeviceHasNotch() {
  GetInstance();
  Log("Checking if device has a notch..");
  std::optional<bool> r = Call<bool>(SystemInfoClass, Activity && ActivityContext, "HasNotchCutout",
                                     {Handle(Activity), Handle(ActivityContext)});
  if (!r) Fail("Failed to get device notch status!");
  // Only a yes from the plug-in is final; a no or a failure leaves the decision to the engine's
  // safe area.
  if (r && *r) return true;
  return EngineSafeAreaHasNotch();
}

// Turns an answer of four edges into a position and a size: {0, 80, 1080, 2400} becomes x 0, y 80,
// width 1080, height 2320.
ScreenRect JarLoader::SafeAreaFromAnswer(const std::optional<sdk::JavaValue>& answer) {
  const auto* v = answer ? std::get_if<std::vector<std::int32_t>>(&*answer) : nullptr;
  // A missing answer, another type or another count of numbers falls back to the engine's
  // rectangle.
  if (!v || v->size() != 4) return Screen::safeArea();
  const std::vector<std::int32_t>& a = *v;
  // Four zeros would make a rectangle without any area, so they are treated as no answer.
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return Screen::safeArea();
  return {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2] - a[0]), static_cast<float>(a[3] - a[1])};
}

ScreenRect JarLoader::GetScreenSafeArea(bool alsoAvoidNavigationArea) {
  GetInstance();
  Log("Getting screen safe area..");
  std::optional<sdk::JavaValue> answer;
  // Uses CallStatic directly because SafeAreaFromAnswer checks the type itself. An answer of the
  // wrong type therefore gives the fallback without the warning below.
  if (SystemInfoClass && Activity && ActivityContext)
    answer = sdk::NativeRuntime::CallStatic(*SystemInfoClass, "GetSafeZone",
                                            {Handle(Activity), Handle(ActivityContext), alsoAvoidNavigationArea});
  if (!answer) Fail("Failed to get device safe area!");
  return SafeAreaFromAnswer(answer);
}

void JarLoader::OpenSettingApp() {
  GetInstance();
  Log("Opening settings app..");
  if (!Done(Call<std::monostate>(SystemInfoClass, Activity && ActivityContext, "OpenSettingsApp",
                                 {Handle(Activity), Handle(ActivityContext)})))
    Fail("Failed to open setting app!");
}

std::int32_t JarLoader::GetDensity() {
  GetInstance();
  Log("Getting display density..");
  if (auto r = Call<std::int32_t>(SystemInfoClass, ActivityContext.has_value(), "GetDensity", {Handle(ActivityContext)})) return *r;
  Fail("Failed to get display density!");
  return static_cast<std::int32_t>(RoundedDpi());
}

float JarLoader::GetXDPI() {
  GetInstance();
  Log("Getting XDPI..");
  if (auto r = Call<float>(SystemInfoClass, ActivityContext.has_value(), "GetXDPI", {Handle(ActivityContext)})) return *r;
  Fail("Failed to get XDPI!");
  // The engine has one figure for both axes, so without the plug-in GetXDPI and GetYDPI return the
  // same value.
  return RoundedDpi();
}

float JarLoader::GetYDPI() {
  GetInstance();
  Log("Getting YDPI..");
  if (auto r = Call<float>(SystemInfoClass, ActivityContext.has_value(), "GetYDPI", {Handle(ActivityContext)})) return *r;
  Fail("Failed to get YDPI!");
  return RoundedDpi();
}

// The memory getters answer in bytes. Without the plug-in: total and maximum are the device's
// memory, used is what this process holds, available and free are the device's memory less that.
std::int64_t JarLoader::GetAvailableMemory() {
  GetInstance();
  // The memory calls take no arguments and ask for the class alone, so they work without an
  // activity or context.
  if (auto r = Call<std::int64_t>(SystemInfoClass, true, "GetAvailableMemory", {})) return *r;
  Fail("The Java class or AcitivtyContext wasn't ready when getting available memory!");
  // Leaves out what other processes use: 8 GB in the device and 1.5 GB held here give 6.5 GB.
  return DeviceMemoryBytes() - ManagedHeapBytes();
}

std::int64_t JarLoader::GetUsedMemory() {
  GetInstance();
  if (auto r = Call<std::int64_t>(SystemInfoClass, true, "GetUsedMemory", {})) return *r;
  Fail("The Java class or AcitivtyContext wasn't ready when getting used memory!");
  return ManagedHeapBytes();
}

std::int64_t JarLoader::GetTotalMemory() {
  GetInstance();
  if (auto r = Call<std::int64_t>(SystemInfoClass, true, "GetTotalMemory", {})) return *r;
  Fail("The Java class or AcitivtyContext wasn't ready when getting total memory!");
  return DeviceMemoryBytes();
}

std::int64_t JarLoader::GetMaxMemory() {
  GetInstance();
  if (auto r = Call<std::int64_t>(SystemInfoClass, true, "GetMaxMemory", {})) return *r;
  Fail("The Java class or AcitivtyContext wasn't ready when getting max memory!");
  // The same figure as the fallback of GetTotalMemory, so the two are equal without the plug-in.
  return DeviceMemoryBytes();
}

std::int64_t JarLoader::GetFreeMemory() {
  GetInstance();
  if (auto r = Call<std::int64_t>(SystemInfoClass, true, "GetFreeMemory", {})) return *r;
  Fail("The Java class or AcitivtyContext wasn't ready when getting free memory!");
  return DeviceMemoryBytes() - ManagedHeapBytes();
}

// Type goes to the plug-in unchanged, with no range check on this side.
void JarLoader::DoHapticFeedback(int Type) {
  GetInstance();
  Log("Doing haptic feedback..");
  if (!Done(Call<std::monostate>(VibrationClass, Activity && ActivityContext, "DoHapticFeedback",
                                 {Handle(Activity), Handle(ActivityContext), static_cast<std::int32_t>(Type)})))
    Fail("Failed to send haptic feedback!");
}

// Maps a strength of 0 to 1 onto the whole numbers 1 to 255. 0.5 gives 127.5, which rounds to 128;
// 0 is raised to 1 and 2.0 is held at 255.
std::int32_t JarLoader::VibrationAmplitude(float Strength) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  double amplitude = std::nearbyint(static_cast<double>(Strength) * 255.0);
  // Written as a negated test because every comparison with NaN is false, so `amplitude < 1` would
  // let it through to the cast.
  if (!(amplitude >= 1)) amplitude = 1;  // NaN too
  if (amplitude > 255) amplitude = 255;
  return static_cast<std::int32_t>(amplitude);
}

void JarLoader::DoVibration(float Miliseconds, float Strength) {
  GetInstance();
  Log("Doing vibration..");
  // Drops the fraction: 250.9 becomes 250. A negative length stays negative and is passed on.
  double ms = std::trunc(static_cast<double>(Miliseconds));
  // Casting a double outside the 64-bit range is undefined, so the value is held within 9.0e18,
  // just under the maximum of about 9.22e18. NaN and infinity become 0.
  std::int64_t duration = std::isfinite(ms) ? static_cast<std::int64_t>(std::clamp(ms, -9.0e18, 9.0e18)) : 0;
  if (!Done(Call<std::monostate>(VibrationClass, ActivityContext.has_value(), "DoVibrate",
                                 {Handle(ActivityContext), duration, VibrationAmplitude(Strength)})))
    Fail("Failed to send vibration!");
}

void JarLoader::StopVibration() {
  GetInstance();
  Debug::Log("Stopping vibration..");
  if (!Done(Call<std::monostate>(VibrationClass, ActivityContext.has_value(), "StopVibrate", {})))
    Fail("Failed to send stop vibration!");
}

// Only the class is required; with no context the call is still made, with an empty value in its
// place.
void JarLoader::DisplayToastMessage(const std::string& inString) {
  GetInstance();
  if (Done(Call<std::monostate>(ToastsClass, true, "Show", {Handle(ActivityContext), inString, std::int32_t{5}})))
    Log("Toast has been popped!");
  else
    Fail("The Java class wasn't ready when displaying a toast!");
}

void JarLoader::CancelToastMessage() {
  GetInstance();
  if (Done(Call<std::monostate>(ToastsClass, true, "Hide", {})))
    Log("Toast has been cancelled!");
  else
    Fail("The Java class wasn't ready when cancelling a toast!");
}

// Returns nothing, like the other notification calls that act on a group, channel or id, so a
// failure shows only as a warning while logging is on.
void JarLoader::CreateNotificationGroup(const std::string& groupId, const std::string& groupName) {
  GetInstance();
  if (Done(Call<std::monostate>(LocalNotificationsClass, true, "CreateNotificationGroup",
                                {Handle(ActivityContext), groupId, groupName})))
    Log("CreateNotificationGroup calls with id: " + groupId + " and name: " + groupName);
  else
    Fail("The Java class wasn't ready when calling CreateNotificationGroup(..)!");
}

void JarLoader::CreateNotificationChannel(const std::string& channelId, const std::string& groupId,
                                          const std::string& channelName, const std::string& channelDescription,
                                          bool showOnStatusBar, bool playSound, bool showHeadsUp) {
  GetInstance();
  if (Done(Call<std::monostate>(LocalNotificationsClass, true, "CreateNotificationChannel",
                                {Handle(ActivityContext), channelId, groupId, channelName, channelDescription,
                                 showOnStatusBar, playSound, showHeadsUp})))
    Log("CreateNotificationChannel was ran");
  else
    Fail("The Java class wasn't ready when calling CreateNotificationChannel(..)!");
}

// The delay is handed over in seconds as given, and the id unchanged; missing handles travel as
// empty values in their places.
void JarLoader::SendNotification(int notificationId, const std::string& channelId, const std::string& msgTitle,
                                 const std::string& msgBody, int sendAfterSeconds, const std::string& smallIconName,
                                 const std::string& largeIconName, bool dismissAfterTapped) {
  GetInstance();
  if (Done(Call<std::monostate>(LocalNotificationsClass, true, "SendNotification",
                                {Handle(ActivityContext), Handle(Activity), static_cast<std::int32_t>(notificationId),
                                 channelId, msgTitle, msgBody, static_cast<std::int32_t>(sendAfterSeconds), smallIconName,
                                 largeIconName, dismissAfterTapped})))
    Log("SendNotification was ran");
  else
    Fail("The Java class wasn't ready when calling SendNotification(..)!");
}

// Here too the call is tried when the activity or the context is empty.
void JarLoader::CancelNotification(int notificationId) {
  GetInstance();
  if (Done(Call<std::monostate>(LocalNotificationsClass, true, "CancelNotification",
                                {Handle(ActivityContext), Handle(Activity), static_cast<std::int32_t>(notificationId)})))
    Log("CancelNotification was ran");
  else
    Fail("The Java class wasn't ready when calling CancelNotification(..)!");
}

// An empty text can mean a launch without extras or a failed call; just the log tells them apart.
std::string JarLoader::GetLaunchIntentExtras() {
  GetInstance();
  if (auto r = Call<std::string>(LocalNotificationsClass, true, "GetLaunchIntentExtras", {Handle(Activity)})) {
    Log("GetLaunchIntentExtras was ran");
    return *r;
  }
  Fail("The Java class wasn't ready when calling GetLaunchIntentExtras()!");
  return "";
}

}  // namespace tg
