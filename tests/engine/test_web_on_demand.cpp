// libcurl is loaded by the first request, not by the launch: a run that never goes on the network
// does not pay for loading it, and the first request still works.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <chrono>
#include <optional>

#include "engine/Engine.h"
#include "engine/net/WebRequest.h"
#include "tests/support/HttpsTestServer.h"

namespace engine {
namespace {

bool CurlLoaded() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);  // only the count RTLD_NOLOAD added
  return lib != nullptr;
}

TEST(WebRequestsOnDemandTest, TheLibraryLoadsAtTheFirstRequestAndServesIt) {
  if (CurlLoaded()) GTEST_SKIP() << "an earlier test in this process already made a request";
  testsupport::HttpsTestServer server;
  server.ServeText("/hello", "hello, truck");
  std::string error;
  ASSERT_TRUE(WebRequests::SetExtraCaFile(server.caFile(), error)) << error;
  {
    Engine eng;
    eng.AddModule(std::make_unique<WebRequests>());
    WebRequests* web = WebRequests::Of(eng);
    for (int i = 0; i < 30; ++i) eng.RunFrame(1.0 / 60);
    EXPECT_FALSE(CurlLoaded()) << "loaded by a launch that made no request";

    std::optional<WebResponse> got;
    WebRequest request = web->GetText(server.Url("/hello"), [&](const WebResponse& r) { got = r; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && std::chrono::steady_clock::now() < end) {
      eng.RunFrame(1.0 / 60);
      if (!got) web->PaceUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(got.has_value()) << "the request never finished";
    EXPECT_TRUE(got->ok()) << got->error;
    EXPECT_EQ(got->text, "hello, truck");
    EXPECT_TRUE(CurlLoaded());
  }
  WebRequests::SetExtraCaFile({}, error);
}

}  // namespace
}  // namespace engine
