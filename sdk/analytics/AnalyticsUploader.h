#pragma once
// Sends analytics records to a collector over HTTPS (only when the host was given a collector
// address). Records wait in an on-disk outbox, one JSON line each, until the collector has
// accepted them, so records made offline or before a kill arrive after a later start.
//
// A flush posts the outbox in batches of up to kBatchSize records, as one JSON array per POST
// (Content-Type application/json); a 2xx answer removes the batch from the outbox, anything else
// stops the flush and leaves the records for the next one. TLS peer and host verification are
// always on; an extra trusted certificate (the driver's --ca-file) is added to the system's.
//
// Add may be called from any thread; Flush runs on the analytics worker.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace sdk {

class AnalyticsUploader {
 public:
  static constexpr std::size_t kBatchSize = 50;

  AnalyticsUploader(std::filesystem::path outbox, std::string url, std::string caFile);

  void Add(const std::string& line);
  /// Posts what the outbox holds; true when it is empty afterwards.
  bool Flush();
  std::size_t pendingRecords() const;
  /// False (with a logged reason) when the address is not an https:// address.
  bool usable() const { return usable_; }

 private:
  std::vector<std::string> ReadOutbox() const;
  bool Post(const std::string& body, long& status, std::string& error) const;

  std::filesystem::path outbox_;
  std::string url_;
  std::string caBundle_;  // system bundle plus the extra certificate, PEM
  bool usable_ = false;
  mutable std::mutex mutex_;
  std::mutex flushMutex_;
};

}  // namespace sdk
