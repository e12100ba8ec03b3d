// The HTTPS client trusts a server only with a good certificate for its
// name, on every request and every redirect.
#include <string>

#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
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
  TempDir otherDir;
  TestCa otherCa(otherDir.Path(), "Someone Else");
  TestServer stranger(otherCa.IssueLeaf("stranger"));
  stranger.Answer("/x", 200, "x");
  stranger.Start();
  TestServer wrongHost(ca_->IssueLeaf("wrong-host", {.SubjectAltName = "DNS:updates.kelvo.example"}));
  wrongHost.Answer("/x", 200, "x");
  wrongHost.Start();
  TestServer expired(ca_->IssueLeaf("expired", {.Expired = true}));
  expired.Answer("/x", 200, "x");
  expired.Start();
  TestServer good(*leaf_);
  good.Answer("/x", 200, "x");
  good.Redirect("/to-stranger", stranger.Url("/x"));
  good.Start();
  auto client = Client();

  const std::string unknownCa = ": SSL certificate problem: unable to get local issuer certificate";
  EXPECT_EQ(GetError(*client, stranger.Url("/x")), "GET " + stranger.Url("/x") + unknownCa);
  EXPECT_EQ(GetError(*client, good.Url("/to-stranger")), "GET " + good.Url("/to-stranger") + unknownCa);
  EXPECT_EQ(GetError(*client, wrongHost.Url("/x")),
            "GET " + wrongHost.Url("/x") +
                ": SSL: no alternative certificate subject name matches target host name '127.0.0.1'");
  EXPECT_EQ(GetError(*client, expired.Url("/x")),
            "GET " + expired.Url("/x") + ": SSL certificate problem: certificate has expired");

  // Without a CA file the system trust store is used, which knows no test CA.
  HttpClientOptions systemStore;
  systemStore.BypassProxy = true;
  EXPECT_EQ(GetError(*NewCurlHttpClient(systemStore), good.Url("/x")), "GET " + good.Url("/x") + unknownCa);
}

}  // namespace
}  // namespace kelvo::platform
