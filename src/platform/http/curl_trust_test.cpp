// The HTTPS client trusts a server only with a good certificate for its
// name, on every request and every redirect.
#include "platform/http/curl_http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/curl_client_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::TempDir;
using kelvo::testing::TestCa;
using kelvo::testing::TestServer;

TEST_F(CurlHttpClientTest, VerifiesCertificatesOnEveryRequestAndRedirect) {
  TempDir other_dir;
  TestCa other_ca(other_dir.path(), "Someone Else");
  TestServer stranger(other_ca.IssueLeaf("stranger"));
  stranger.Answer("/x", 200, "x");
  stranger.Start();
  TestServer wrong_host(ca_->IssueLeaf("wrong-host", {.SubjectAltName = "DNS:updates.kelvo.example"}));
  wrong_host.Answer("/x", 200, "x");
  wrong_host.Start();
  TestServer expired(ca_->IssueLeaf("expired", {.Expired = true}));
  expired.Answer("/x", 200, "x");
  expired.Start();
  TestServer good(*leaf_);
  good.Answer("/x", 200, "x");
  good.Redirect("/to-stranger", stranger.Url("/x"));
  good.Start();
  auto client = Client();

  const std::string unknown_ca = ": SSL certificate problem: unable to get local issuer certificate";
  EXPECT_EQ(GetError(*client, stranger.Url("/x")), "GET " + stranger.Url("/x") + unknown_ca);
  EXPECT_EQ(GetError(*client, good.Url("/to-stranger")), "GET " + good.Url("/to-stranger") + unknown_ca);
  EXPECT_EQ(GetError(*client, wrong_host.Url("/x")),
            "GET " + wrong_host.Url("/x") +
                ": SSL: no alternative certificate subject name matches target host name '127.0.0.1'");
  EXPECT_EQ(GetError(*client, expired.Url("/x")),
            "GET " + expired.Url("/x") + ": SSL certificate problem: certificate has expired");

  // Without a CA file the system trust store is used, which knows no test CA.
  HttpClientOptions system_store;
  system_store.BypassProxy = true;
  EXPECT_EQ(GetError(*NewCurlHttpClient(system_store), good.Url("/x")), "GET " + good.Url("/x") + unknown_ca);
}

}  // namespace
}  // namespace kelvo::platform
