#pragma once
// The desktop build of the studio's native plug-in: the same classes and static methods as the
// Android library, answered with this machine's facts.
//   AppInfo             installed packages from a setting (the driver's `device packages`), this
//                       app's identifier, the install time (the first run in this data directory)
//   SystemInfo          screen density and safe area from engine::Screen, memory from the
//                       kernel, time since boot, OS version
//   Vibration           accepted and logged (a desktop has no motor)
//   Toasts              shown in the game's own UI by a ToastOverlay, and recorded
//   LocalNotifications  groups, channels and scheduled notifications kept in
//                       "native-plugin.json" in the data directory, so a restart still knows them
#include <memory>
#include <string>
#include <vector>

#include "sdk/native/NativePlugin.h"

namespace sdk {

class DesktopPlugin {
 public:
  /// A plug-in with every class registered.
  static std::shared_ptr<NativePlugin> Create();

  /// The package names this device reports as installed.
  static void SetInstalledPackages(std::vector<std::string> packages);
  static std::vector<std::string> installedPackages();

  struct Notification {
    int id = 0;
    std::string channelId, title, body, smallIcon, largeIcon;
    long long dueUnixSeconds = 0;
    bool dismissAfterTapped = true;
  };
  /// The scheduled notifications as stored in the data directory.
  static std::vector<Notification> ScheduledNotifications();

  /// A new launch: no installed packages.
  static void Reset();
};

}  // namespace sdk
