/*
 * Runs HTTP and HTTPS downloads over one libcurl multi handle and hands each result to a callback.
 * Start configures a transfer and puts it in active_, or sends an early failure through Finish to
 * finished_. Poll drives the network, turns completed transfers into responses through Finish,
 * then runs the waiting callbacks, so even a request that fails in Start reports from a later
 * Poll. The two lists own the transfers while callers hold weak handles. Transfers share a lazily
 * built certificate store, guarded by a mutex.
 */
#include "engine/net/WebRequest.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "engine/Application.h"
#include "engine/Log.h"

namespace engine {

namespace {

// What transfers trust: the system's certificates and the extra file's, in one store built once
// and shared by every connection (libcurl would otherwise parse the system bundle again for each
// new connection, tens of milliseconds on the main thread).
struct TrustStore {
  std::filesystem::path extraFile;
  std::vector<X509*> extra;
  X509_STORE* store = nullptr;  // built at the first request that needs it
  // Adding a certificate to a store takes a reference of its own, so the list and the store each
  // release theirs.
  ~TrustStore() {
    for (X509* c : extra) X509_free(c);
    if (store) X509_STORE_free(store);
  }
};

std::mutex gTrustMutex;
std::shared_ptr<TrustStore> gTrust;

// The system's certificates, where this libcurl was built to look for them.
void LoadSystemCertificates(X509_STORE* store) {
  // A throwaway handle, made just to ask libcurl for its built-in certificate paths; the strings
  // belong to libcurl and are not freed here.
  CURL* probe = curl_easy_init();
  if (!probe) return;
  char* file = nullptr;
  char* dir = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir);
  if (file && *file && !X509_STORE_load_file(store, file))
    Debug::LogWarning(fmt::format("Web requests: the system certificates in {} could not be read", file));
  if (dir && *dir) X509_STORE_load_path(store, dir);
  curl_easy_cleanup(probe);
  // Entries left in OpenSSL's per-thread error queue could be mistaken for the failure of a later
  // TLS call.
  ERR_clear_error();
}

// Builds the store on first use while holding the lock, so two callers cannot both build it. The
// returned shared pointer keeps this trust alive even after SetExtraCaFile puts another in its
// place.
std::shared_ptr<TrustStore> CurrentTrust() {
  std::lock_guard lock(gTrustMutex);
  if (!gTrust) gTrust = std::make_shared<TrustStore>();
  if (!gTrust->store) {
    gTrust->store = X509_STORE_new();
    LoadSystemCertificates(gTrust->store);
    for (X509* c : gTrust->extra) X509_STORE_add_cert(gTrust->store, c);
    ERR_clear_error();  // a certificate already in the store is not a failure
  }
  return gTrust;
}

CURLcode UseTrustStore(CURL*, void* sslctx, void* data) {
  // The set1 call takes its own reference, so freeing a connection's context leaves the shared
  // store intact.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), static_cast<TrustStore*>(data)->store);
  return CURLE_OK;
}

bool IsHttpUrl(const std::string& url) {
  auto starts = [&](const char* prefix) {
    std::size_t n = std::char_traits<char>::length(prefix);
    if (url.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

namespace detail {

struct WebTransfer {
  std::string url;
  bool asBytes = false;
  WebCallback onDone;
  WebRequestOptions options;
  std::shared_ptr<TrustStore> trust;
  CURL* easy = nullptr;
  std::string body;
  bool overflow = false;
  bool cancelled = false;
  bool delivered = false;
  WebResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // A request without an owner never counts as orphaned; one with an owner stops being live as
  // soon as the owner's alive flag drops.
  bool OwnerGone() const { return options.owner && !options.owner->alive; }
  bool Live() const { return !cancelled && !delivered && !OwnerGone(); }

  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<WebTransfer*>(self);
    std::size_t n = size * count;
    // The limit is inclusive and checked before appending: with a limit of 1000 and 900 bytes
    // held, a chunk of 100 fits, while one of 200 sets overflow and leaves the body at 900.
    if (t->body.size() + n > t->options.maxBodyBytes) {
      t->overflow = true;
      return 0;  // makes curl abort the transfer
    }
    t->body.append(data, n);
    return n;
  }
};

}  // namespace detail

using detail::WebTransfer;

const char* WebResultName(WebResult result) {
  switch (result) {
    case WebResult::Success: return "Success";
    case WebResult::ConnectionError: return "ConnectionError";
    case WebResult::ProtocolError: return "ProtocolError";
    case WebResult::DataProcessingError: return "DataProcessingError";
  }
  return "?";
}

// The request this handle held before is cancelled, not left running. Without the self-check,
// assigning a handle to itself would cancel its own request.
WebRequest& WebRequest::operator=(WebRequest&& other) noexcept {
  if (this != &other) {
    Abort();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

bool WebRequest::inProgress() const {
  auto t = transfer_.lock();
  return t && t->Live();
}

void WebRequest::Abort() {
  // Only marks it: the module takes the transfer off the network at its next poll, so a handle
  // may outlive the module safely.
  if (auto t = transfer_.lock()) t->cancelled = true;
  transfer_.reset();
}

// libcurl is loaded and set up at the first request (engine/net/CurlOnDemand.cpp): a run that
// makes none never loads it.
WebRequests::WebRequests() = default;

WebRequests::~WebRequests() {
  // Easy handles have to leave the multi handle before it is cleaned up, and CancelAll detaches
  // them.
  CancelAll();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

WebRequests* WebRequests::Of(Engine& engine) { return engine.GetModule<WebRequests>(); }

// Reads every certificate in the file into a fresh TrustStore and publishes it only on success, so
// a bad file leaves the current trust in force. An empty path goes back to the system's
// certificates alone. The store itself is built by the next request.
bool WebRequests::SetExtraCaFile(const std::filesystem::path& pem, std::string& error) {
  auto trust = std::make_shared<TrustStore>();
  if (!pem.empty()) {
    trust->extraFile = pem;
    if (BIO* bio = BIO_new_file(pem.string().c_str(), "r")) {
      while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) trust->extra.push_back(c);
      BIO_free(bio);
    }
    ERR_clear_error();  // the read loop ends on an "end of file" error
    if (trust->extra.empty()) {
      error = fmt::format("no certificate could be read from {}", pem.string());
      return false;
    }
  }
  // Transfers already started keep the store they began with.
  std::lock_guard lock(gTrustMutex);
  gTrust = std::move(trust);
  return true;
}

std::filesystem::path WebRequests::extraCaFile() {
  std::lock_guard lock(gTrustMutex);
  return gTrust ? gTrust->extraFile : std::filesystem::path();
}

WebRequest WebRequests::GetText(std::string url, WebCallback onDone, WebRequestOptions options) {
  return Start(std::move(url), false, std::move(onDone), std::move(options));
}

WebRequest WebRequests::GetBytes(std::string url, WebCallback onDone, WebRequestOptions options) {
  return Start(std::move(url), true, std::move(onDone), std::move(options));
}

WebRequest WebRequests::Start(std::string url, bool asBytes, WebCallback onDone, WebRequestOptions options) {
  auto t = std::make_shared<WebTransfer>();
  t->url = std::move(url);
  t->asBytes = asBytes;
  t->onDone = std::move(onDone);
  t->options = std::move(options);
  WebRequest handle{std::weak_ptr<WebTransfer>(t)};

  // Queues the failure through Finish instead of calling back from inside Start, so the caller has
  // its handle before the callback runs.
  auto fail = [&](std::string why) {
    WebResponse r;
    r.url = t->url;
    r.error = std::move(why);
    Finish(t, std::move(r));
    return std::move(handle);
  };
  if (!IsHttpUrl(t->url)) return fail("only http and https addresses can be requested");
  if (Application::internetReachability() == NetworkReachability::NotReachable) return fail("the network is not reachable");

  if (!multi_) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    if (!multi_) return fail("could not start a transfer");
  }
  t->trust = CurrentTrust();
  CURL* e = curl_easy_init();
  if (!e) return fail("could not start a transfer");
  t->easy = e;
  const WebRequestOptions& o = t->options;
  // Rounds up to whole milliseconds, so 1.2345 s becomes 1235. The floor of 1 ms matters because
  // libcurl reads a timeout of 0 as no limit.
  long timeoutMs = static_cast<long>(std::ceil(std::max(o.timeoutSeconds, 0.001) * 1000));
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  // Poll gets this raw pointer back from a finished handle and looks it up in active_, whose
  // shared pointer keeps the transfer alive meanwhile.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  // A negative count is raised to 0, which refuses any redirect; libcurl would take -1 as
  // unlimited.
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(o.maxRedirects, 0)));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  // Verification is never relaxed; an extra certificate only widens what is trusted. The
  // certificates come from the shared store, so libcurl loads at most the small extra file
  // itself; naming that file also keeps TLS sessions resumed under one trust from being resumed
  // under another.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string extraFile = t->trust->extraFile.string();
  curl_easy_setopt(e, CURLOPT_CAINFO, extraFile.empty() ? nullptr : extraFile.c_str());
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t->trust.get());
  // Stops a body whose announced size is too large; Write enforces the same limit when the size
  // was not announced.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBodyBytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WebTransfer::Write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "truckgame/1.0");
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    curl_easy_cleanup(e);
    // Cleared so that Finish's Detach does not remove and free a handle that never joined the
    // multi handle.
    t->easy = nullptr;
    return fail("could not start a transfer");
  }
  active_.push_back(t);
  return handle;
}

void WebRequests::Detach(WebTransfer& t) {
  if (!t.easy) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
  curl_easy_cleanup(t.easy);
  t.easy = nullptr;
}

// A ProtocolError keeps its body, so the callback can read a server's error page; other failures
// drop whatever had arrived.
void WebRequests::Finish(const std::shared_ptr<WebTransfer>& t, WebResponse response) {
  Detach(*t);
  if (response.result == WebResult::Success || response.result == WebResult::ProtocolError) {
    if (t->asBytes)
      response.bytes.assign(t->body.begin(), t->body.end());
    else
      response.text = std::move(t->body);
  }
  t->body.clear();
  t->response = std::move(response);
  finished_.push_back(t);
}

std::size_t WebRequests::inFlight() const {
  std::size_t n = 0;
  for (auto& t : active_) n += t->Live();
  for (auto& t : finished_) n += t->Live();
  return n;
}

void WebRequests::Poll() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  const bool offline = Application::internetReachability() == NetworkReachability::NotReachable;
  std::vector<std::shared_ptr<WebTransfer>> active;
  // Swapped out so the loop can rebuild active_ with just the transfers that go on. Dead ones are
  // detached without a callback; offline ones finish as failures.
  active.swap(active_);
  for (auto& t : active) {
    if (!t->Live()) {
      Detach(*t);
    } else if (offline) {
      WebResponse r;
      r.url = t->url;
      r.error = "the network is not reachable";
      Finish(t, std::move(r));
    } else {
      active_.push_back(std::move(t));
    }
  }

  if (!active_.empty()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      WebTransfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      // Copied now because the message is no longer valid once Finish removes the handle.
      CURLcode code = msg->data.result;
      auto it = std::find_if(active_.begin(), active_.end(), [raw](auto& p) { return p.get() == raw; });
      if (it == active_.end()) continue;
      std::shared_ptr<WebTransfer> t = *it;
      active_.erase(it);
      WebResponse r;
      r.url = t->url;
      // Has to be read before Finish, which frees the easy handle.
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &r.status);
      const WebRequestOptions& o = t->options;
      if (code == CURLE_OK) {
        r.result = r.status >= 400 ? WebResult::ProtocolError : WebResult::Success;
        if (r.status >= 400) r.error = fmt::format("HTTP status {}", r.status);
      } else if (t->overflow || code == CURLE_FILESIZE_EXCEEDED) {
        r.result = WebResult::DataProcessingError;
        r.error = fmt::format("the body is larger than {} bytes", o.maxBodyBytes);
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        r.error = fmt::format("no complete answer within {} s", o.timeoutSeconds);
      } else if (code == CURLE_TOO_MANY_REDIRECTS) {
        r.error = fmt::format("more than {} redirects", o.maxRedirects);
      } else {
        r.error = t->errorBuffer[0] ? fmt::format("{}: {}", curl_easy_strerror(code), t->errorBuffer)
                                    : std::string(curl_easy_strerror(code));
      }
      Finish(t, std::move(r));
    }
  }

  // Callbacks may start or cancel requests; they run from a list of their own.
  std::vector<std::shared_ptr<WebTransfer>> done;
  done.swap(finished_);
  for (auto& t : done) {
    // Checked again for each delivery, since an earlier callback in this batch may have aborted
    // this request.
    if (!t->Live()) continue;
    // Set before the call, so the request's own handle already reports it as no longer in progress
    // inside the callback.
    t->delivered = true;
    WebCallback callback = std::move(t->onDone);
    if (!callback) continue;
    try {
      callback(t->response);
    } catch (const std::exception& e) {
      Debug::LogError(fmt::format("Exception in a web request callback ({}): {}", t->url, e.what()));
    } catch (...) {
      Debug::LogError(fmt::format("Exception in a web request callback ({})", t->url));
    }
  }
}

// Spends the frame's spare time moving network data. Completions stay queued in the multi handle
// until Poll reads them, so no callback runs from here.
void WebRequests::PaceUntil(std::chrono::steady_clock::time_point deadline) {
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (active_.empty()) {
      // Nothing on the network (only deliveries waiting): the frame just lasts its time.
      std::this_thread::sleep_until(deadline);
      return;
    }
    // With 0.4 ms left the cast gives 0, which would return at once and spin; waiting at least 1
    // ms avoids that.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(ms, 1)), nullptr);
    int running = 0;
    curl_multi_perform(multi, &running);
  }
}

// Marks transfers as well as dropping them, so handles still held elsewhere see them as ended.
// Their callbacks do not run.
void WebRequests::CancelAll() {
  for (auto& t : active_) {
    t->cancelled = true;
    Detach(*t);
  }
  for (auto& t : finished_) t->cancelled = true;
  active_.clear();
  finished_.clear();
}

}  // namespace engine
