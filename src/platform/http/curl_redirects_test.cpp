// The HTTPS client follows redirects: at most ten, to HTTPS only.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/curl_client_fixture.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::ReadAll;
using kelvo::testing::TestServer;

TEST_F(CurlHttpClientTest, FollowsAtMostTenRedirects) {
  TestServer server(*leaf_);
  server.Handle(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(left - 1));
    }
  });
  server.Start();
  auto client = Client();

  auto ten = client->Get(server.Url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error().Text();
  EXPECT_EQ((*ten)->StatusCode(), 200);
  EXPECT_EQ(*ReadAll(**ten), "arrived");

  EXPECT_EQ(GetError(*client, server.Url("/hop/11")),
            "GET " + server.Url("/hop/11") + ": Maximum (10) redirects followed");
}

TEST_F(CurlHttpClientTest, RefusesRedirectsAwayFromHttps) {
  std::atomic<int> plainHits = 0;
  TestServer plain;
  plain.Handle("/table", [&](const httplib::Request&, httplib::Response& res) {
    ++plainHits;
    res.set_content("[v1]", "text/plain");
  });
  plain.Start();
  TestServer server(*leaf_);
  server.Redirect("/table", plain.Url("/table"));
  server.Start();
  auto client = Client();

  EXPECT_EQ(GetError(*client, server.Url("/table")),
            "GET " + server.Url("/table") + ": redirect to \"" + plain.Url("/table") +
                "\" refused, only HTTPS is allowed (Protocol \"http\" not supported or disabled in libcurl)");
  EXPECT_EQ(GetError(*client, plain.Url("/table")),
            "GET " + plain.Url("/table") +
                ": only HTTPS is allowed (Protocol \"http\" not supported or disabled in libcurl)");
  EXPECT_EQ(plainHits, 0);
}

// A redirect status without a Location has nowhere to go: it is the answer.
TEST_F(CurlHttpClientTest, ARedirectWithoutLocationIsTheFinalAnswer) {
  TestServer server(*leaf_);
  server.Answer("/moved", 302, "no forwarding address");
  server.Start();

  auto response = Client()->Get(server.Url("/moved"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->StatusCode(), 302);
  auto body = ReadAll(**response, 100);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "no forwarding address");
}

}  // namespace
}  // namespace kelvo::platform
