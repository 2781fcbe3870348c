/*
 * Appends records to a local file and drains it by HTTPS POST. Each pass of Flush reads the file,
 * posts the first lines as one JSON array, then rewrites the file without them. mutex_ guards the
 * file but is free during the network call, so Add does not wait for a slow collector; flushMutex_
 * keeps two flushes from sending the same lines. Without a usable address, Add still stores
 * records and Flush returns false at once.
 */
#include "sdk/analytics/AnalyticsUploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"

namespace sdk {

namespace {
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returning the full size tells curl the data was consumed; a smaller number would abort the
// transfer.
std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The static initialiser runs once per process, even when several uploaders are built at the same
// time.
void GlobalInit() {
  static const bool once = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)once;
}
}  // namespace

AnalyticsUploader::AnalyticsUploader(std::filesystem::path outbox, std::string url, std::string caFile)
    : outbox_(std::move(outbox)), url_(std::move(url)) {
  if (url_.rfind("https://", 0) != 0) {
    engine::Debug::LogError("Analytics: the collector address must start with https://; records stay local: " + url_);
    return;
  }
  usable_ = true;
  // A CA blob replaces curl's default store, so the system bundle has to go in beside the extra
  // certificate. With no extra file, caBundle_ stays empty and Post keeps curl's defaults.
  if (!caFile.empty()) {
    std::string extra = ReadText(caFile);
    if (extra.empty()) engine::Debug::LogError("Analytics: cannot read the trusted certificate " + caFile);
    caBundle_ = ReadText(kSystemBundle) + "\n" + extra;
  }
  GlobalInit();
}

void AnalyticsUploader::Add(const std::string& line) {
  std::lock_guard lock(mutex_);
  int fd = ::open(outbox_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    engine::Debug::LogError("Analytics: cannot open the outbox " + outbox_.string());
    return;
  }
  std::string bytes = line + "\n";
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    engine::Debug::LogError("Analytics: cannot append to the outbox " + outbox_.string());
  ::close(fd);
}

// The caller must hold mutex_, which is not recursive, so this method cannot lock it itself.
std::vector<std::string> AnalyticsUploader::ReadOutbox() const {
  std::vector<std::string> lines;
  std::ifstream in(outbox_);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::size_t AnalyticsUploader::pendingRecords() const {
  std::lock_guard lock(mutex_);
  return ReadOutbox().size();
}

bool AnalyticsUploader::Post(const std::string& body, long& status, std::string& error) const {
  CURL* curl = curl_easy_init();
  if (!curl) {
    error = "curl_easy_init failed";
    return false;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundle_.empty()) {
    // NOCOPY makes curl read straight from caBundle_, which must stay unchanged until the transfer
    // ends.
    curl_blob blob{const_cast<char*>(caBundle_.data()), caBundle_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  // A redirect is not followed: its 3xx status reaches Flush, which counts it as a refusal and
  // keeps the batch.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  // Stays 0 when no HTTP response arrived.
  status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return false;
  }
  return true;
}

bool AnalyticsUploader::Flush() {
  if (!usable_) return false;
  std::lock_guard flushing(flushMutex_);
  for (;;) {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mutex_);
      lines = ReadOutbox();
    }
    if (lines.empty()) return true;
    // With 120 records waiting, the passes send 50, 50 and 20.
    std::size_t n = std::min(lines.size(), kBatchSize);
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i) body += (i ? "," : "") + lines[i];
    body += "]";
    long status = 0;
    std::string error;
    if (!Post(body, status, error) || status < 200 || status >= 300) {
      engine::Debug::LogWarning(fmt::format("Analytics: the collector did not take {} records ({}); they stay in the outbox", n,
                                            error.empty() ? fmt::format("HTTP {}", status) : error));
      return false;
    }
    // Only this flush removes lines, so the batch is still at the front; lines added meanwhile
    // stay behind it.
    std::lock_guard lock(mutex_);
    // The file is read again because Add may have appended during the POST. Both reads skip empty
    // lines, so n counts the same records in each.
    std::vector<std::string> now = ReadOutbox();
    std::string rest;
    for (std::size_t i = std::min(n, now.size()); i < now.size(); ++i) rest += now[i] + "\n";
    try {
      engine::persist::ReplaceFile(outbox_, rest);
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("Analytics: cannot rewrite the outbox: ") + e.what());
      // Going round again here would post the same batch a second time.
      return false;
    }
  }
}

}  // namespace sdk
