// The native bridge: calls by class and static method, their arguments, every fallback when the
// plug-in is missing, and the desktop plug-in's answers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "ServicesFixture.h"
#include "engine/Engine.h"
#include "engine/Screen.h"
#include "sdk/native/DesktopPlugin.h"
#include "sdk/native/NativePlugin.h"
#include "services/JarLoader.h"

namespace {

using tg::JarLoader;

TEST(VibrationAmplitudeTest, RoundsHalfToEvenAndClamps) {
  struct Case {
    float strength;
    int amplitude;
  };
  // The strength is scaled by 255, rounded and clamped to 1..255: 0.5 gives 127.5 and so 128, 2
  // gives 510 and so 255. Zero, negative values and NaN all end at the lower limit of 1.
  const Case cases[] = {{0.f, 1},     {0.5f, 128},  {1.f, 255},  {2.f, 255},
                        {-1.f, 1},    {0.001f, 1},  {0.1f, 26},  {std::nanf(""), 1},
                        {0.502f, 128}};
  for (const Case& c : cases) EXPECT_EQ(JarLoader::VibrationAmplitude(c.strength), c.amplitude) << c.strength;
}

class JarLoaderTest : public servicestest::ServicesFixture {
 protected:
  void SetUp() override { Launch(); }

  /// A test double of the plug-in that records the arguments it was called with.
  std::shared_ptr<sdk::NativePlugin> Double(const std::string& cls, const std::string& method, sdk::JavaValue answer) {
    auto plugin = std::make_shared<sdk::NativePlugin>();
    // Each class name gets a placeholder method, so the class exists in the double even though the
    // test supplies an answer for a method of just one of them.
    for (const char* name : {"AppInfo", "SystemInfo", "Vibration", "Toasts", "LocalNotifications"})
      plugin->Register(std::string(sdk::kPluginPackage) + "." + name, "Unused", [](const sdk::JavaArgs&) { return sdk::JavaValue{}; });
    // The answer is captured by copy because the callback runs after this method has returned. The
    // arguments go to lastArgs, which holds the latest call alone.
    plugin->Register(std::string(sdk::kPluginPackage) + "." + cls, method, [this, answer](const sdk::JavaArgs& a) {
      lastArgs = a;
      return answer;
    });
    // Installing replaces the plug-in in use, so a test can call Double again to change the
    // answer.
    sdk::NativeRuntime::Install(plugin);
    return plugin;
  }
  sdk::JavaArgs lastArgs;
};

TEST_F(JarLoaderTest, VibrationPassesWholeMillisecondsAndTheAmplitude) {
  Double("Vibration", "DoVibrate", {});
  JarLoader::DoVibration(200.9f, 0.5f);
  ASSERT_EQ(lastArgs.size(), 3u);
  EXPECT_EQ(std::get<sdk::JavaObject>(lastArgs[0]).kind, "context");
  // The duration is cut to whole milliseconds, not rounded: 200.9 becomes 200.
  EXPECT_EQ(std::get<std::int64_t>(lastArgs[1]), 200);
  EXPECT_EQ(std::get<std::int32_t>(lastArgs[2]), 128);
  JarLoader::DoVibration(200, 0);
  // A strength of 0 is still sent as amplitude 1, the lower limit of VibrationAmplitude.
  EXPECT_EQ(std::get<std::int32_t>(lastArgs[2]), 1);
  EXPECT_NE(sdk::NativeRuntime::calls().back().find("Vibration.DoVibrate(context, 200, 1)"), std::string::npos);
}

TEST_F(JarLoaderTest, SafeZoneAnswersOtherThanFourIntegersGiveTheEnginesSafeArea) {
  // This area differs from the plug-in's valid answer below, so the result shows which of the two
  // sources was used.
  engine::Screen::SetSafeArea({0, 40, 1280, 640});
  const engine::ScreenRect engineArea = engine::Screen::safeArea();
  struct Case {
    sdk::JavaValue answer;
    engine::ScreenRect expected;
  };
  // The plug-in gives left, top, right and bottom, while the expected rectangle holds a position
  // and a size: 1270 - 10 = 1260 wide and 700 - 20 = 680 high. Four zeros have the right count but
  // describe no area, so they fall back too.
  const Case cases[] = {
      {std::vector<std::int32_t>{10, 20, 1270, 700}, {10, 20, 1260, 680}},
      {std::vector<std::int32_t>{10, 20, 1270}, engineArea},
      {std::vector<std::int32_t>{10, 20, 1270, 700, 5}, engineArea},
      {std::vector<std::int32_t>{0, 0, 0, 0}, engineArea},
      {std::string("not an array"), engineArea},
  };
  for (const Case& c : cases) {
    Double("SystemInfo", "GetSafeZone", c.answer);
    EXPECT_EQ(JarLoader::GetScreenSafeArea(true), c.expected);
    ASSERT_EQ(lastArgs.size(), 3u);
    EXPECT_EQ(std::get<sdk::JavaObject>(lastArgs[0]).kind, "activity");
    EXPECT_TRUE(std::get<bool>(lastArgs[2]));
  }
}

TEST_F(JarLoaderTest, NotchFromThePluginOrFromTheEnginesSafeArea) {
  Double("SystemInfo", "HasNotchCutout", true);
  EXPECT_TRUE(JarLoader::DeviceHasNotch());
  Double("SystemInfo", "HasNotchCutout", false);
  EXPECT_FALSE(JarLoader::DeviceHasNotch());
  // The double still answers false, so this result comes from the safe area alone. Either source
  // is enough to report a notch.
  engine::Screen::SetSafeArea({0, 0, 1280, 690});  // top edge below the screen height
  EXPECT_TRUE(JarLoader::DeviceHasNotch());
  // With the plug-in gone, the safe area set above is what is left to decide.
  sdk::NativeRuntime::SetPresent(false);
  EXPECT_TRUE(JarLoader::DeviceHasNotch());
}

TEST_F(JarLoaderTest, WithoutThePluginEveryCallTakesItsFallback) {
  sdk::NativeRuntime::SetPresent(false);
  engine::Screen::SetDpi(440.6f);
  JarLoader::LoggingEnabled = true;
  // The launch may already have made calls, so the test compares with this count to prove that no
  // fallback reached the plug-in.
  std::size_t calls = sdk::NativeRuntime::calls().size();
  EXPECT_EQ(JarLoader::GetSelfPackageName(), "Unknown");
  EXPECT_EQ(JarLoader::GetAppInstallTimestamp(), -1);
  EXPECT_EQ(JarLoader::GetMillisecondsSinceBoot(), -1);
  EXPECT_EQ(JarLoader::GetPackageList("com.zelvo."), "");
  // The fallback rounds the engine's 440.6 to 441, and the two per-axis values return the rounded
  // number as well.
  EXPECT_EQ(JarLoader::GetDensity(), 441);
  EXPECT_FLOAT_EQ(JarLoader::GetXDPI(), 441.f);
  EXPECT_FLOAT_EQ(JarLoader::GetYDPI(), 441.f);
  EXPECT_EQ(JarLoader::GetLaunchIntentExtras(), "");
  EXPECT_GT(JarLoader::GetTotalMemory(), 0);
  // Without the plug-in there is no separate limit for the app, so the maximum equals the total.
  EXPECT_EQ(JarLoader::GetMaxMemory(), JarLoader::GetTotalMemory());
  EXPECT_GT(JarLoader::GetUsedMemory(), 0);
  EXPECT_LT(JarLoader::GetFreeMemory(), JarLoader::GetTotalMemory());
  JarLoader::DisplayToastMessage("hello");
  JarLoader::DoVibration(100, 1);
  JarLoader::StopVibration();
  EXPECT_EQ(sdk::NativeRuntime::calls().size(), calls);
  EXPECT_TRUE(sdk::NativeRuntime::toasts().empty());
  EXPECT_TRUE(engine::DeviceLog().Contains("The Java class or AcitivtyContext wasn't ready when getting package list!"));
  EXPECT_TRUE(engine::DeviceLog().Contains("Output was null or empty!"));
  EXPECT_TRUE(engine::DeviceLog().Contains("The Java class wasn't ready when displaying a toast!"));
  EXPECT_TRUE(engine::DeviceLog().Contains("Failed to send vibration!"));
}

TEST_F(JarLoaderTest, ProgressLinesOnlyWithLoggingExceptStoppingVibration) {
  // The switch is static and not tied to one test, so tests that depend on log lines set it
  // themselves.
  JarLoader::LoggingEnabled = false;
  JarLoader::GetPackageList("com.");
  JarLoader::StopVibration();
  EXPECT_FALSE(engine::DeviceLog().Contains("Getting package list.."));
  // StopVibration writes its progress line whatever the switch says, unlike GetPackageList.
  EXPECT_TRUE(engine::DeviceLog().Contains("Stopping vibration.."));
}

TEST_F(JarLoaderTest, DesktopPackageListKeepsThePrefixesMatchesWithATrailingSeparator) {
  sdk::DesktopPlugin::SetInstalledPackages({"com.zelvo.a", "com.other.b", "com.zelvo.c"});
  JarLoader::LoggingEnabled = true;
  // A separator follows each match, including the last, so code that splits this text gets an
  // empty final piece. No match gives an empty string.
  EXPECT_EQ(JarLoader::GetPackageList("com.zelvo."), "com.zelvo.a,com.zelvo.c,");
  EXPECT_EQ(JarLoader::GetPackageList("com.rodovidirezu."), "");
  EXPECT_TRUE(engine::DeviceLog().Contains("Output: com.zelvo.a,com.zelvo.c,"));
  EXPECT_EQ(JarLoader::GetSelfPackageName(), "com.truckgame.delivery");
  // The launch makes bridge calls of its own (the advert manager reads the density), so look
  // for this call among them.
  const auto calls = sdk::NativeRuntime::calls();
  // The recorded call also shows the form of the arguments: the context comes first and strings
  // are quoted.
  EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                         [](const std::string& c) {
                           return c.find("AppInfo.GetPackageList(context, \"com.zelvo.\")") != std::string::npos;
                         }),
            calls.end());
}

TEST_F(JarLoaderTest, TheBridgeObjectExistsOnceAndASecondComponentRemovesItself) {
  JarLoader::GetDensity();
  EXPECT_TRUE(JarLoader::ScriptReady);
  EXPECT_TRUE(JarLoader::ScriptInitialised);
  engine::GameObject* extra = app().engine().CreateGameObject("Extra");
  // A second component on another object must give way to the existing one. The frame that follows
  // lets the removal happen.
  extra->AddComponent<JarLoader>();
  Frames(1);
  EXPECT_EQ(app().engine().FindObjectsOfType<JarLoader>(true).size(), 1u);
  // The survivor must be the original object, and removing the extra one must not clear the ready
  // flag that belongs to it.
  EXPECT_EQ(app().engine().FindObjectOfType<JarLoader>(true)->gameObject().name, "JarLoaderObj");
  EXPECT_TRUE(JarLoader::ScriptReady);
}

TEST_F(JarLoaderTest, ScheduledNotificationsSurviveARestart) {
  JarLoader::CreateNotificationChannel("daily", "main", "Daily", "Reminders", true, false, true);
  JarLoader::SendNotification(7, "daily", "Fuel", "Your truck is ready", 3600, "small", "large", true);
  JarLoader::SendNotification(8, "daily", "Jobs", "New jobs", 60, "small", "large", false);
  // Cancelling before the restart checks that the stored list is updated too: notification 8 must
  // not return, while 7 must.
  JarLoader::CancelNotification(8);
  Launch();  // same data directory
  std::vector<sdk::DesktopPlugin::Notification> list = sdk::DesktopPlugin::ScheduledNotifications();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 7);
  EXPECT_EQ(list[0].title, "Fuel");
  EXPECT_EQ(list[0].channelId, "daily");
  long long stamp = JarLoader::GetAppInstallTimestamp();
  EXPECT_GT(stamp, 0);
  Launch();
  // The timestamp is made once and kept in the data directory. If each start made a new one, the
  // two values could differ.
  EXPECT_EQ(JarLoader::GetAppInstallTimestamp(), stamp);
}

}  // namespace
