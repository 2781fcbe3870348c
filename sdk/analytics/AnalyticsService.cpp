/*
 * Turns analytics calls into compact JSON lines and appends them to a file in the data directory.
 * Each delivery call builds an ordered record and passes it through Dump to Append, which checks
 * the matching collection switch, writes on the caller's thread under mutex_, then hands the line
 * to the uploader if there is one. Start-up answers, listener calls and uploads run as jobs on the
 * worker instead. Those jobs capture `this`, so the worker has to go before the members it uses.
 */
#include "sdk/analytics/AnalyticsService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/Worker.h"
#include "engine/persist/AtomicFile.h"
#include "sdk/analytics/AnalyticsUploader.h"
#include "sdk/analytics/CrashReporter.h"

namespace sdk {

const char* DependencyStatusName(DependencyStatus status) {
  switch (status) {
    case DependencyStatus::Available: return "Available";
    case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
    case DependencyStatus::UnavailableInvalid: return "UnavailableInvalid";
    case DependencyStatus::UnavailableMissing: return "UnavailableMissing";
    case DependencyStatus::UnavailablePermission: return "UnavailablePermission";
    case DependencyStatus::UnavailableUpdaterequired: return "UnavailableUpdaterequired";
    case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
    case DependencyStatus::UnavailableOther: return "UnavailableOther";
  }
  // Reached only by a value outside the enumerators. Having no default label lets the compiler
  // warn when a new status lacks a case.
  return "UnavailableOther";
}

namespace {
std::mutex gCurrentMutex;
std::shared_ptr<AnalyticsService>& CurrentSlot() {
  static std::shared_ptr<AnalyticsService> service;
  return service;
}

// The sink keeps the order of keys as written, so a record reads the way it was made.
using Record = nlohmann::ordered_json;

// The variant's type decides the JSON type: an integer 5 is written as 5, a double 5 as 5.0. A NaN
// or infinite double comes out as null.
nlohmann::ordered_json ToJson(const AnalyticsValue& v) {
  return std::visit([](const auto& x) { return nlohmann::ordered_json(x); }, v);
}

// Indent -1 puts the record on one line, and a line break inside a text is escaped, so one record
// is always one line of the file.
std::string Dump(const Record& r) {
  // Texts reach the sink already cut at character boundaries; replacing keeps a stray invalid
  // byte from making the whole line unwritable.
  return r.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

// The lock makes two threads that both come first get the same service. It covers only the lookup,
// not the calls made on the result.
AnalyticsService& AnalyticsService::Current() {
  std::lock_guard lock(gCurrentMutex);
  std::shared_ptr<AnalyticsService>& slot = CurrentSlot();
  if (!slot) slot = std::make_shared<LocalAnalyticsService>(engine::Application::persistentDataPath());
  return *slot;
}

// Installing null empties the slot, so the next Current() builds a new local service.
void AnalyticsService::Install(std::shared_ptr<AnalyticsService> service) {
  std::shared_ptr<AnalyticsService> old;
  {
    std::lock_guard lock(gCurrentMutex);
    old = std::move(CurrentSlot());
    CurrentSlot() = std::move(service);
  }
  // `old` goes here, outside the lock: its worker may still be finishing a job.
}

// file_ is built from the member dataDir_, which is declared first, because the parameter has been
// moved from by then. No file is opened here.
LocalAnalyticsService::LocalAnalyticsService(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)), file_(dataDir_ / "analytics.jsonl"), worker_(std::make_unique<engine::Worker>("analytics")) {}

LocalAnalyticsService::~LocalAnalyticsService() {
  worker_.reset();  // no job may run while the members go
  // Closed after the worker has gone, since a job delivering crash reports also writes through
  // fd_.
  if (fd_ >= 0) ::close(fd_);
}

void LocalAnalyticsService::Append(std::string line, bool crashReport) {
  std::lock_guard lock(mutex_);
  // Crash records obey only the crash switch, other records only the analytics one. A record
  // refused here is not kept for later.
  if (crashReport ? !crashlyticsEnabled_ : !analyticsEnabled_) return;
  // Opened at the first accepted record. After a failed open fd_ stays -1, so this record is
  // dropped and the next one tries again. O_APPEND keeps the records of earlier runs.
  if (fd_ < 0) {
    std::error_code ec;
    std::filesystem::create_directories(dataDir_, ec);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      engine::Debug::LogError(fmt::format("Analytics: cannot open {}: {}", file_.string(), std::strerror(errno)));
      return;
    }
  }
  // One write per record: once it returns, the record is in the kernel and survives a kill.
  std::string bytes = line + "\n";
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A write may take only part of the bytes: if 60 of 100 go out, p moves on by 60 and the loop
  // writes the other 40. A failure returns before the record reaches records_ or the uploader.
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      engine::Debug::LogError(fmt::format("Analytics: cannot append to {}: {}", file_.string(), std::strerror(errno)));
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  records_.push_back(line);
  if (uploader_) {
    uploader_->Add(line);
    // One flush on its way is enough: it sends whatever the outbox holds when it runs.
    if (!flushQueued_.exchange(true))
      worker_->Post([this] {
        // Cleared before Flush, so a record added while it runs queues another flush. Clearing it
        // afterwards could leave that record waiting for the next Append.
        flushQueued_ = false;
        uploader_->Flush();
      });
  }
}

void LocalAnalyticsService::SetLogLevel(bool verbose) {
  std::lock_guard lock(mutex_);
  verbose_ = verbose;
}

void LocalAnalyticsService::SetDependencyStatus(DependencyStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void LocalAnalyticsService::CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) {
  worker_->Post([this, done = std::move(done)] {
    DependencyStatus status;
    {
      // The lock is released before DeliverCrashReports, whose Append takes the same non-recursive
      // mutex. With any status but Available the crash reports stay where they are for a later
      // check.
      std::lock_guard lock(mutex_);
      status = status_;
    }
    if (status == DependencyStatus::Available) {
      DeliverCrashReports();
      if (uploader_) uploader_->Flush();  // records an earlier run could not send
    }
    done(status);
  });
}

void LocalAnalyticsService::GetInstallationIdAsync(std::function<void(std::string)> done) {
  worker_->Post([this, done = std::move(done)] {
    std::filesystem::path file = dataDir_ / "analytics-installation-id";
    std::string id;
    try {
      if (auto bytes = engine::persist::ReadWholeFile(file)) id = *bytes;
      // A missing or empty file leads to a new id of 24 hex digits, three zero-padded groups of
      // eight. If storing it throws, `done` still gets this id, but a later call makes another; if
      // reading throws, `done` gets an empty text.
      if (id.empty()) {
        std::random_device rd;
        id = fmt::format("{:08x}{:08x}{:08x}", rd(), rd(), rd());
        engine::persist::ReplaceFile(file, id);
      }
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("Analytics: installation id: ") + e.what());
    }
    done(id);
  });
}

void LocalAnalyticsService::LogEvent(std::string_view name, const std::vector<AnalyticsParameter>& parameters) {
  Record r;
  r["kind"] = "event";
  r["name"] = name;
  // Starting from an object makes an event without parameters write {} rather than null. A
  // repeated parameter name keeps its first position and takes the last value.
  Record params = Record::object();
  for (const AnalyticsParameter& p : parameters) params[p.name] = ToJson(p.value);
  r["params"] = std::move(params);
  Append(Dump(r));
}

void LocalAnalyticsService::SetUserProperty(std::string_view name, std::string_view value) {
  Record r;
  r["kind"] = "user_property";
  r["name"] = name;
  r["value"] = value;
  Append(Dump(r));
}

void LocalAnalyticsService::SetUserId(std::string_view id) {
  Record r;
  r["kind"] = "user_id";
  r["value"] = id;
  Append(Dump(r));
}

void LocalAnalyticsService::LogCrashLine(std::string_view line) {
  Record r;
  r["kind"] = "crash_log";
  r["text"] = line;
  Append(Dump(r), true);
}

void LocalAnalyticsService::LogException(std::string_view message) {
  Record r;
  r["kind"] = "exception";
  r["text"] = message;
  Append(Dump(r), true);
}

void LocalAnalyticsService::DeliverCrashReports() {
  for (const std::string& report : CrashReporter::PendingReports(dataDir_)) {
    Record r;
    r["kind"] = "crash_report";
    r["text"] = report;
    Append(Dump(r), true);
  }
  // Removed only once every report is in the sink: a crash in between sends one twice, never
  // loses one.
  CrashReporter::ClearPendingReports(dataDir_);
}

void LocalAnalyticsService::SetAnalyticsCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  analyticsEnabled_ = enabled;
}

void LocalAnalyticsService::SetCrashlyticsCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  crashlyticsEnabled_ = enabled;
}

void LocalAnalyticsService::SetMessagingListeners(std::function<void(std::string)> onToken,
                                                  std::function<void(std::string)> onMessage) {
  std::lock_guard lock(mutex_);
  onToken_ = std::move(onToken);
  onMessage_ = std::move(onMessage);
}

void LocalAnalyticsService::SubscribeToTopic(std::string_view topic) {
  std::lock_guard lock(mutex_);
  topics_.emplace_back(topic);
  if (verbose_) engine::Debug::Log(fmt::format("Analytics: subscribed to topic {}", topic));
}

void LocalAnalyticsService::SimulateToken(std::string token) { Notify(&LocalAnalyticsService::onToken_, std::move(token)); }

void LocalAnalyticsService::SimulateMessage(std::string sender) { Notify(&LocalAnalyticsService::onMessage_, std::move(sender)); }

// Takes a pointer to the member, not the function itself, so the job calls whichever listener is
// set when it runs. The listener is copied and called outside the lock, so it may call back into
// the service. With none set, the text is dropped.
void LocalAnalyticsService::Notify(std::function<void(std::string)> LocalAnalyticsService::*listener, std::string text) {
  worker_->Post([this, listener, text = std::move(text)] {
    std::function<void(std::string)> cb;
    {
      std::lock_guard lock(mutex_);
      cb = this->*listener;
    }
    if (cb) cb(text);
  });
}

// The uploader is given only records appended from now on; those already in records_ are not
// passed to it.
void LocalAnalyticsService::EnableUpload(std::string url, std::string caFile) {
  std::lock_guard lock(mutex_);
  uploader_ = std::make_unique<AnalyticsUploader>(dataDir_ / "analytics-outbox.jsonl", std::move(url), std::move(caFile));
}

// Returns a copy, because another thread may append as soon as the lock is released.
std::vector<std::string> LocalAnalyticsService::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace sdk
