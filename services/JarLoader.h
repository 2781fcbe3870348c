#pragma once
// The game's only gateway to the studio's native plug-in ("com.zelvo.zelvocore"). Every
// operation is static: it makes sure the bridge is initialised, checks the Java handles it needs,
// calls one static Java method by name and otherwise falls back to what the engine can supply
// (or does nothing), writing its line to the device log. Nothing here throws to the caller.
//
// The handles are looked up once per plug-in generation: a failed lookup is not retried until
// the plug-in comes or goes (sdk::NativeRuntime::generation), which on a device means a new
// launch.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/Screen.h"
#include "sdk/native/NativePlugin.h"

namespace tg {
using namespace engine;

class JarLoader final : public Behaviour {
  ENGINE_TYPE(JarLoader, Behaviour)

 public:
  static bool LoggingEnabled;
  static bool ScriptReady;
  static bool ScriptInitialised;
  static std::optional<sdk::JavaObject> Activity;
  static std::optional<sdk::JavaObject> ActivityContext;
  static std::optional<sdk::JavaClass> AppInfoClass;
  static std::optional<sdk::JavaClass> LocalNotificationsClass;
  static std::optional<sdk::JavaClass> SystemInfoClass;
  static std::optional<sdk::JavaClass> ToastsClass;
  static std::optional<sdk::JavaClass> VibrationClass;

  void Awake() override;
  void OnDestroy() override;
  static void ReflectStatic(FieldVisitor& v);

  static std::string GetPackageList(const std::string& searchString);
  static std::string GetSelfPackageName();
  static std::int64_t GetAppInstallTimestamp();
  static std::int64_t GetMillisecondsSinceBoot();
  static bool DeviceHasNotch();
  static ScreenRect GetScreenSafeArea(bool alsoAvoidNavigationArea);
  static void OpenSettingApp();
  static std::int32_t GetDensity();
  static float GetXDPI();
  static float GetYDPI();
  static std::int64_t GetAvailableMemory();
  static std::int64_t GetUsedMemory();
  static std::int64_t GetTotalMemory();
  static std::int64_t GetMaxMemory();
  static std::int64_t GetFreeMemory();
  static void DoHapticFeedback(int Type);
  static void DoVibration(float Miliseconds, float Strength);
  static void StopVibration();
  static void DisplayToastMessage(const std::string& inString);
  static void CancelToastMessage();
  static void CreateNotificationGroup(const std::string& groupId, const std::string& groupName);
  static void CreateNotificationChannel(const std::string& channelId, const std::string& groupId,
                                        const std::string& channelName, const std::string& channelDescription,
                                        bool showOnStatusBar, bool playSound, bool showHeadsUp);
  static void SendNotification(int notificationId, const std::string& channelId, const std::string& msgTitle,
                               const std::string& msgBody, int sendAfterSeconds, const std::string& smallIconName,
                               const std::string& largeIconName, bool dismissAfterTapped);
  static void CancelNotification(int notificationId);
  static std::string GetLaunchIntentExtras();

  /// The amplitude "DoVibrate" receives for a strength: strength × 255 rounded half to even,
  /// clamped to 1 … 255.
  static std::int32_t VibrationAmplitude(float Strength);
  /// The engine's safe area when the plug-in's answer is not exactly four integers, or is the
  /// empty rectangle at the origin.
  static ScreenRect SafeAreaFromAnswer(const std::optional<sdk::JavaValue>& answer);
  /// The engine's notch test: its safe area does not cover the whole screen.
  static bool EngineSafeAreaHasNotch();

  /// A new launch: every static back to its default.
  static void ResetStatics();

 private:
  static void GetInstance();
  bool role_ = false;
};

}  // namespace tg
