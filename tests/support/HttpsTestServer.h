#pragma once
// A local HTTPS server for tests: cpp-httplib with OpenSSL on 127.0.0.1 and a free port, with a
// self-signed certificate made in-process when the server starts, in a scratch directory removed
// with the server. Clients trust it through caFile() (libcurl: the engine's extra CA file).
//
// Besides plain handlers it has the misbehaviours a download must survive: answering slowly,
// with an error status, with a body cut short, with a huge body, and through chains of redirects.
// Every knob bounds its own work, and stopping the server wakes a slow answer at once.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "engine/persist/TempDirectory.h"

namespace testsupport {

struct CertificateFiles {
  std::filesystem::path cert;  // PEM certificate (also the CA file a client trusts)
  std::filesystem::path key;   // PEM private key
};

/// Writes a self-signed certificate and its key (EC P-256) to `dir`, named after `name`, valid
/// for the host names and IP addresses given. Throws std::runtime_error when OpenSSL fails.
CertificateFiles MakeSelfSignedCertificate(const std::filesystem::path& dir, const std::string& name,
                                           const std::vector<std::string>& dnsNames = {"localhost"},
                                           const std::vector<std::string>& ipAddresses = {"127.0.0.1"});

class HttpsTestServer {
 public:
  /// Starts serving at once. `dnsNames`/`ipAddresses` are what the certificate is valid for
  /// (give other names to test a host-name mismatch).
  explicit HttpsTestServer(const std::vector<std::string>& dnsNames = {"localhost"},
                           const std::vector<std::string>& ipAddresses = {"127.0.0.1"});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  /// "https://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path) const;
  /// The certificate to trust for this server.
  const std::filesystem::path& caFile() const { return cert_.cert; }
  /// Requests answered so far (any path).
  int requestCount() const;

  /// Registers a handler for GETs of `pattern` (cpp-httplib's regular-expression patterns).
  void Get(const std::string& pattern, httplib::Server::Handler handler);

  void ServeText(const std::string& path, std::string body, std::string contentType = "text/plain");
  void ServeBytes(const std::string& path, std::vector<std::uint8_t> body, std::string contentType);
  /// Answers with `status` and `body`.
  void ServeStatus(const std::string& path, int status, std::string body);
  /// Waits `seconds` (or until the server stops) before answering `body`.
  void ServeSlowly(const std::string& path, double seconds, std::string body);
  /// Announces `declaredLength` bytes, sends `sent` and closes the connection.
  void ServeTruncated(const std::string& path, std::size_t declaredLength, std::string sent);
  /// Sends `total` bytes; with `chunked` the length is not announced, so only counting the
  /// bytes that arrive can stop it.
  void ServeHuge(const std::string& path, std::size_t total, bool chunked);
  /// PREFIX/N redirects to PREFIX/N-1, ..., PREFIX/0 answers `body`.
  void ServeRedirects(const std::string& prefix, std::string body);

  /// Stops serving (the destructor does it too).
  void Stop();

 private:
  engine::persist::TempDirectory dir_;
  CertificateFiles cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  int requests_ = 0;
};

}  // namespace testsupport
