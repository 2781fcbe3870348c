#pragma once
// Stand-in for the analytics, crash-reporting and messaging service.
//
// AnalyticsService is what the game's analytics manager talks to. The local implementation
// appends every delivered record (event with its parameters, user property, user id,
// crash-report line, exception, crash report) as one JSON line to "analytics.jsonl" in the data
// directory, written with one append per record so that a killed process loses no delivered
// record. Optionally the records also go to a collector over HTTPS (AnalyticsUploader.h).
//
// Start-up answers (the dependency check, the installation id) arrive on the service's own
// worker thread, as the real service's do; the dependency check can be made to fail. Once the
// check has passed, crash reports left by an earlier run (CrashReporter.h) are delivered.
//
// Delivery calls may come from any thread; the sink is lock-guarded.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {
class Worker;
}

namespace sdk {

enum class DependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableInvalid,
  UnavailableMissing,
  UnavailablePermission,
  UnavailableUpdaterequired,
  UnavailableUpdating,
  UnavailableOther,
};
const char* DependencyStatusName(DependencyStatus status);

using AnalyticsValue = std::variant<std::string, std::int64_t, double>;
struct AnalyticsParameter {
  std::string name;
  AnalyticsValue value;
};

/// The service's predefined names.
inline constexpr std::string_view kEventAppOpen = "app_open";
inline constexpr std::string_view kEventScreenView = "screen_view";
inline constexpr std::string_view kParameterScreenName = "screen_name";

class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;

  // Start-up; the callbacks run on the service's worker thread.
  virtual void SetLogLevel(bool verbose) = 0;
  virtual void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) = 0;
  virtual void GetInstallationIdAsync(std::function<void(std::string)> done) = 0;

  // Delivery.
  virtual void LogEvent(std::string_view name, const std::vector<AnalyticsParameter>& parameters) = 0;
  virtual void SetUserProperty(std::string_view name, std::string_view value) = 0;
  virtual void SetUserId(std::string_view id) = 0;
  virtual void LogCrashLine(std::string_view line) = 0;
  virtual void LogException(std::string_view message) = 0;
  virtual void SetAnalyticsCollectionEnabled(bool enabled) = 0;
  virtual void SetCrashlyticsCollectionEnabled(bool enabled) = 0;

  // Messaging: a new registration token, an incoming message (its sender); both may come from
  // the worker thread.
  virtual void SetMessagingListeners(std::function<void(std::string)> onToken, std::function<void(std::string)> onMessage) = 0;
  virtual void SubscribeToTopic(std::string_view topic) = 0;

  /// The service the game uses (a LocalAnalyticsService unless one was installed).
  static AnalyticsService& Current();
  static void Install(std::shared_ptr<AnalyticsService> service);
};

class AnalyticsUploader;

class LocalAnalyticsService final : public AnalyticsService {
 public:
  /// Records go to `dataDir`/analytics.jsonl; crash reports are picked up from the same folder.
  explicit LocalAnalyticsService(std::filesystem::path dataDir);
  ~LocalAnalyticsService() override;

  void SetLogLevel(bool verbose) override;
  void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) override;
  void GetInstallationIdAsync(std::function<void(std::string)> done) override;
  void LogEvent(std::string_view name, const std::vector<AnalyticsParameter>& parameters) override;
  void SetUserProperty(std::string_view name, std::string_view value) override;
  void SetUserId(std::string_view id) override;
  void LogCrashLine(std::string_view line) override;
  void LogException(std::string_view message) override;
  void SetAnalyticsCollectionEnabled(bool enabled) override;
  void SetCrashlyticsCollectionEnabled(bool enabled) override;
  void SetMessagingListeners(std::function<void(std::string)> onToken, std::function<void(std::string)> onMessage) override;
  void SubscribeToTopic(std::string_view topic) override;

  /// What the dependency check answers (default Available).
  void SetDependencyStatus(DependencyStatus status);
  /// Also send every record to a collector (see AnalyticsUploader).
  void EnableUpload(std::string url, std::string caFile);
  /// Simulates the messaging side: a new token, a message from `sender`.
  void SimulateToken(std::string token);
  void SimulateMessage(std::string sender);

  /// The JSON lines delivered by this service object, in order.
  std::vector<std::string> records() const;
  const std::filesystem::path& file() const { return file_; }
  engine::Worker& worker() { return *worker_; }

 private:
  void Append(std::string line, bool crashReport = false);
  void DeliverCrashReports();
  /// Calls a messaging listener on the worker, as the service's own thread would.
  void Notify(std::function<void(std::string)> LocalAnalyticsService::*listener, std::string text);

  std::filesystem::path dataDir_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::vector<std::string> records_;
  DependencyStatus status_ = DependencyStatus::Available;
  bool analyticsEnabled_ = true;
  bool crashlyticsEnabled_ = true;
  bool verbose_ = false;
  std::function<void(std::string)> onToken_, onMessage_;
  std::vector<std::string> topics_;
  std::unique_ptr<AnalyticsUploader> uploader_;
  std::atomic<bool> flushQueued_{false};
  std::unique_ptr<engine::Worker> worker_;  // last: its jobs use the members above
};

}  // namespace sdk
