#pragma once
// Web requests: asynchronous HTTP(S) GETs of text or raw bytes, on libcurl's multi interface.
//
// Everything happens on the main thread: a request is started there, the engine's input phase
// moves every transfer on without blocking (WebRequests::Poll), and the completion callback runs
// there, in the input phase of a later frame, never inside the call that started the request.
//
// Rules every request follows, whatever the caller asks:
// - only http and https, also for redirects; TLS peer and host verification are always on;
// - a total timeout, a body size limit (the transfer is aborted as soon as the body passes it)
//   and a redirect limit, all per request;
// - trusted certificates are the system's plus, if set, those of one extra PEM file
//   (`--ca-file`);
// - while the device reports no network (Application::internetReachability() is NotReachable)
//   every request fails as a connection error, those in flight included;
// - a request is cancelled, with no callback, when its handle is destroyed or aborted, when its
//   owner object is destroyed, or when the engine shuts down.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Object.h"

namespace engine {

enum class WebResult {
  Success,              // a final answer with a status below 400
  ConnectionError,      // no answer: no network, refused, TLS not trusted, timeout, cut short, redirect loop
  ProtocolError,        // the server answered with a status of 400 or more (the body is kept)
  DataProcessingError,  // the body passed the size limit
};
const char* WebResultName(WebResult result);

struct WebResponse {
  WebResult result = WebResult::ConnectionError;
  long status = 0;                  // the last HTTP status received; 0 when none
  std::string error;                // why it failed; empty on success
  std::string url;                  // the address asked for
  std::string text;                 // the body, for GetText
  std::vector<std::uint8_t> bytes;  // the body, for GetBytes
  bool ok() const { return result == WebResult::Success; }
};

struct WebRequestOptions {
  double timeoutSeconds = 30;                  // the whole transfer, redirects included
  std::size_t maxBodyBytes = 16u * 1024 * 1024;
  int maxRedirects = 5;                        // 0: a redirect is an error
  /// The request is cancelled once the object this token belongs to is destroyed.
  std::shared_ptr<const LifeToken> owner;

  /// Default options for a request that ends with `owner` (call on the main thread).
  static WebRequestOptions OwnedBy(const Object& owner) {
    WebRequestOptions o;
    o.owner = owner.lifeToken();
    return o;
  }
};

using WebCallback = std::function<void(const WebResponse&)>;

namespace detail {
struct WebTransfer;
}

/// The caller's handle on one request. Destroying it (or Abort) cancels the request.
class [[nodiscard]] WebRequest {
 public:
  /// An empty handle (no request).
  WebRequest() = default;
  /// Made by WebRequests when a request starts.
  explicit WebRequest(std::weak_ptr<detail::WebTransfer> transfer) : transfer_(std::move(transfer)) {}
  WebRequest(WebRequest&&) noexcept = default;
  WebRequest& operator=(WebRequest&& other) noexcept;
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;
  ~WebRequest() { Abort(); }

  /// True while the request is neither delivered nor cancelled.
  bool inProgress() const;
  /// Cancels the request; its callback will not run.
  void Abort();

 private:
  std::weak_ptr<detail::WebTransfer> transfer_;
};

/// The engine module that runs the transfers.
class WebRequests final : public EngineModule {
 public:
  WebRequests();
  ~WebRequests() override;

  /// The module added to `engine`, or nullptr.
  static WebRequests* Of(Engine& engine);

  /// Starts a GET whose body is delivered as text (WebResponse::text).
  WebRequest GetText(std::string url, WebCallback onDone, WebRequestOptions options = {});
  /// Starts a GET whose body is delivered as bytes (WebResponse::bytes).
  WebRequest GetBytes(std::string url, WebCallback onDone, WebRequestOptions options = {});

  /// Requests started and not yet delivered or cancelled.
  std::size_t inFlight() const;
  /// Moves every transfer on without blocking and delivers what finished; the input phase calls it.
  void Poll();
  /// Lets transfers make progress (no callbacks) until `deadline`, waiting on their sockets;
  /// for hosts that give each frame a minimum wall-clock length while requests are in flight.
  void PaceUntil(std::chrono::steady_clock::time_point deadline);
  /// Cancels every request, with no callbacks.
  void CancelAll();

  void OnInput() override { Poll(); }

  /// Trusts the certificates in `pem` in addition to the system's, for requests started from
  /// now on; false (and `error`) when the file holds no readable certificate. An empty path
  /// trusts only the system's.
  static bool SetExtraCaFile(const std::filesystem::path& pem, std::string& error);
  static std::filesystem::path extraCaFile();

 private:
  WebRequest Start(std::string url, bool asBytes, WebCallback onDone, WebRequestOptions options);
  void Finish(const std::shared_ptr<detail::WebTransfer>& t, WebResponse response);
  void Detach(detail::WebTransfer& t);

  void* multi_ = nullptr;  // CURLM*
  std::vector<std::shared_ptr<detail::WebTransfer>> active_;
  std::vector<std::shared_ptr<detail::WebTransfer>> finished_;  // waiting for their callback
};

}  // namespace engine
