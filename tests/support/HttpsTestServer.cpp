/*
 * Runs a real HTTPS server on the loopback address inside the test process, with a certificate
 * made on the spot. The constructor writes the certificate and key, binds a free port and starts
 * the accept loop on its own thread, waiting up to ten seconds for it to run. Tests then register
 * answers, including slow, cut-off, huge and redirecting ones, which all go through Get. Handlers
 * run on the server's threads, so the request count and the stopping flag are guarded by one
 * mutex. Stop wakes waiting handlers, ends the loop and joins the thread, and the destructor calls
 * it.
 */
#include "tests/support/HttpsTestServer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); }

// The public key must already be set on the certificate, because the "hash" key identifier is
// computed from it. The certificate is passed as both issuer and subject, as it signs itself.
void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("extension");
  // OpenSSL stores a copy, so the extension is still ours to free. The -1 appends it after the
  // existing ones.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void WritePem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) Fail("cannot write file");
  int ok = write(f);
  // The file is closed before the result is checked, so a failed write does not leak the handle.
  std::fclose(f);
  if (!ok) Fail("cannot write PEM");
}

}  // namespace

CertificateFiles MakeSelfSignedCertificate(const std::filesystem::path& dir, const std::string& name,
                                           const std::vector<std::string>& dnsNames,
                                           const std::vector<std::string>& ipAddresses) {
  // Smart pointers hold the key and the certificate so that both are freed when Fail throws.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) Fail("key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!cert) Fail("certificate");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the number positive when it is read as a signed integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Validity begins an hour in the past, so a small clock difference does not make the new
  // certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  std::string alt;
  for (auto& d : dnsNames) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + d;
  for (auto& ip : ipAddresses) alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
  // Being a CA that may sign certificates lets a client load this same file as its trust root.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  if (!alt.empty()) AddExtension(cert.get(), NID_subject_alt_name, alt);
  // Signing comes last because the signature covers the fields and extensions set above. A later
  // change would invalidate it.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) Fail("signature");

  CertificateFiles files{dir / (name + ".crt"), dir / (name + ".key")};
  WritePem(files.cert, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  WritePem(files.key, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return files;
}

HttpsTestServer::HttpsTestServer(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses)
    : dir_("https-test") {
  cert_ = MakeSelfSignedCertificate(dir_.path(), "test-server", dnsNames, ipAddresses);
  server_ = std::make_unique<httplib::SSLServer>(cert_.cert.c_str(), cert_.key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  // One request per connection, so that stopping never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  // A stalled client can hold a worker for about two seconds per read or write, which bounds how
  // long Stop may wait for it.
  server_->set_read_timeout(2, 0);
  server_->set_write_timeout(2, 0);
  // The logger runs once a response has been handled, so the count covers answered requests and
  // not open connections.
  server_->set_logger([this](const httplib::Request&, const httplib::Response&) {
    std::lock_guard lock(mutex_);
    ++requests_;
  });
  // Binding before the thread starts makes the port known here, and a failure can be thrown to the
  // test.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: no free port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs, so the server is not handed out before.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

HttpsTestServer::~HttpsTestServer() { Stop(); }

void HttpsTestServer::Stop() {
  {
    // The lock ends before the server is stopped and joined. Waking handlers and the logger need
    // this mutex, so holding it through the join would deadlock. The flag makes a second call
    // return at once, as when a test calls Stop before the destructor does.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsTestServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsTestServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The library reads the pattern as a regular expression, which ServeRedirects relies on to capture
// a number.
void HttpsTestServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Get(pattern, std::move(handler));
}

void HttpsTestServer::ServeText(const std::string& path, std::string body, std::string contentType) {
  Get(path, [body, contentType](const httplib::Request&, httplib::Response& res) { res.set_content(body, contentType); });
}

void HttpsTestServer::ServeBytes(const std::string& path, std::vector<std::uint8_t> body, std::string contentType) {
  // The string is built from the byte range, so zero bytes are kept and do not end the body.
  std::string data(body.begin(), body.end());
  ServeText(path, std::move(data), std::move(contentType));
}

void HttpsTestServer::ServeStatus(const std::string& path, int status, std::string body) {
  Get(path, [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "text/plain");
  });
}

void HttpsTestServer::ServeSlowly(const std::string& path, double seconds, std::string body) {
  Get(path, [this, seconds, body](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so other requests can still be counted. Stop ends the wait
    // early, and the body is sent in either case.
    stopped_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
    res.set_content(body, "text/plain");
  });
}

void HttpsTestServer::ServeTruncated(const std::string& path, std::size_t declaredLength, std::string sent) {
  Get(path, [declaredLength, sent](const httplib::Request&, httplib::Response& res) {
    // The declared length goes into the header while the provider stops at the real data. With 100
    // declared and 10 bytes to send, the first call writes 10, and the second, at offset 10, ends
    // the response 90 bytes short.
    res.set_content_provider(declaredLength, "application/octet-stream",
                             [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < sent.size()) sink.write(sent.data() + offset, sent.size() - offset);
                               return offset < sent.size();  // false once sent: the connection closes
                             });
  });
}

void HttpsTestServer::ServeHuge(const std::string& path, std::size_t total, bool chunked) {
  Get(path, [total, chunked](const httplib::Request&, httplib::Response& res) {
    // One 64 KiB block is sent again and again, so a huge response needs little memory. It is
    // shared because the provider runs after this handler has returned.
    auto block = std::make_shared<std::string>(64 * 1024, 'x');
    if (chunked) {
      // The progress is kept per request, and shared so that copies of the provider lambda see the
      // same count.
      auto sentSoFar = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [block, total, sentSoFar](std::size_t, httplib::DataSink& sink) {
                                         if (*sentSoFar >= total) {
                                           sink.done();
                                           return true;
                                         }
                                         // The last block is cut to fit: a total of 100000 goes
                                         // out as 65536 and then 34464 bytes.
                                         std::size_t n = std::min(block->size(), total - *sentSoFar);
                                         *sentSoFar += n;
                                         return sink.write(block->data(), n);
                                       });
    } else {
      // Here the total is announced up front and the library passes the current offset, so no
      // counter is needed.
      res.set_content_provider(total, "application/octet-stream",
                               [block, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::size_t n = std::min(block->size(), total - offset);
                                 return sink.write(block->data(), n);
                               });
    }
  });
}

void HttpsTestServer::ServeRedirects(const std::string& prefix, std::string body) {
  // The number in the path is how many redirects are left. A request for 3 is sent on to 2, 1 and
  // 0, which is three redirects before the body arrives.
  Get(prefix + "/(\\d+)", [prefix, body](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n <= 0)
      res.set_content(body, "text/plain");
    else
      res.set_redirect(prefix + "/" + std::to_string(n - 1), 302);
  });
}

}  // namespace testsupport
