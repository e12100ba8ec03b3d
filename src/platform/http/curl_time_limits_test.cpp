// The time limits of a transfer beyond the stall: a head that never ends
// and a body that trickles in.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CertFiles;
using kelvo::testing::ScriptedTlsServer;
using kelvo::testing::TempDir;
using kelvo::testing::TestCa;
using kelvo::testing::TestServer;
using namespace std::chrono_literals;

class CurlTimeLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ca_ = new TestCa(dir_->Path());
    leaf_ = new CertFiles(ca_->IssueLeaf("localhost"));
  }
  static void TearDownTestSuite() {
    delete leaf_;
    delete ca_;
    delete dir_;
  }

  // Limits of a second or two: long enough for a handshake on a loaded
  // machine, short enough for the cases to take seconds. The body must
  // bring 2 KiB in every 1.2 s (1.7 KiB/s).
  static std::unique_ptr<HttpClient> Client() {
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    options.BypassProxy = true;
    options.StallLimit = 1s;
    options.HeadLimit = 1500ms;
    options.BodyWindow = 1200ms;
    options.BodyWindowMinBytes = 2048;
    return NewCurlHttpClient(options);
  }

  static TempDir* dir_;
  static TestCa* ca_;
  static CertFiles* leaf_;
};

TempDir* CurlTimeLimitsTest::dir_;
TestCa* CurlTimeLimitsTest::ca_;
CertFiles* CurlTimeLimitsTest::leaf_;

std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(CurlTimeLimitsTest, AHeadThatNeverEndsHitsTheHeadLimit) {
  // Each server sends something well within the stall limit, for ever.
  ScriptedTlsServer informational(*leaf_, "", "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n", 100ms);
  ScriptedTlsServer headerLines(*leaf_, "HTTP/1.1 200 OK\r\n", "X-Wait: a moment more\r\n", 100ms);
  // Every hop answers within the stall limit; the limit spans them all.
  TestServer hops(*leaf_);
  hops.Handle(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  hops.Start();

  for (const std::string& url : {informational.Url("/x"), headerLines.Url("/x"), hops.Url("/hop/0")}) {
    SCOPED_TRACE(url);
    auto response = Client()->Get(url);
    ASSERT_FALSE(response) << "status " << (*response)->StatusCode();
    EXPECT_EQ(response.error().Text(),
              "GET " + url + ": заголовок ответа не получен целиком за 1.5 с от начала запроса");
  }
}

TEST_F(CurlTimeLimitsTest, ABodyThatTricklesFails) {
  // One byte just under the stall limit: never a stall, yet nothing arrives.
  const std::string body = Body(1000);
  TestServer server(*leaf_);
  server.Trickle("/trickle", body, 1, 900ms);
  server.Start();

  auto response = Client()->Get(server.Url("/trickle"));
  ASSERT_TRUE(response) << response.error().Text();
  std::string got;
  char buf[100];
  Result<size_t> n;
  while ((n = (*response)->Read(buf, sizeof buf)) && *n > 0) got.append(buf, *n);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(),
            "GET " + server.Url("/trickle") + ": сервер присылает данные слишком медленно: меньше 2 КиБ за 1.2 с");
  EXPECT_EQ(got, body.substr(0, got.size()));
  // The error sticks.
  EXPECT_EQ((*response)->Read(buf, sizeof buf).error(), n.error());
}

TEST_F(CurlTimeLimitsTest, ASlowButSteadyBodyFinishes) {
  // 10 KiB/s for 2.5 s, six times the least the limit lets through.
  const std::string body = Body(25 * 1024);
  TestServer server(*leaf_);
  server.Trickle("/slow", body, 1024, 100ms);
  server.Start();
  auto client = Client();

  auto response = client->Get(server.Url("/slow"));
  ASSERT_TRUE(response) << response.error().Text();
  std::string got;
  char buf[4096];
  while (true) {
    auto n = (*response)->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    got.append(buf, *n);
    // Once, the reader itself takes longer than a whole window, as a slow
    // disk might: that time is not the server's.
    if (got.size() >= 8 * 1024 && got.size() - *n < 8 * 1024) std::this_thread::sleep_for(1500ms);
  }
  EXPECT_EQ(got, body);
}

}  // namespace
}  // namespace kelvo::platform
