// The HTTPS client takes its proxy from the environment, or the one the run
// chose, and tunnels through it with CONNECT; a failure names the proxy
// without its password.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/connect_proxy.h"
#include "support/curl_client_fixture.h"
#include "support/scoped_state.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::ClosedPort;
using kelvo::testing::ConnectProxy;
using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::ReadAll;
using kelvo::testing::ScopedEnv;
using kelvo::testing::TestServer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(CurlHttpClientTest, UsesTheProxyOfTheEnvironment) {
  // Proxies are read from the environment by default: a "proxy" that knows
  // no CONNECT makes the request fail, although the server itself is fine.
  std::atomic<int> proxyHits = 0;
  TestServer proxy;
  proxy.Handle(".*", [&](const httplib::Request&, httplib::Response&) { ++proxyHits; });
  proxy.Start();
  TestServer server(*leaf_);
  server.Answer("/x", 200, "x");
  server.Start();

  Result<std::unique_ptr<HttpResponse>> viaProxy = Fail(Error::New("not sent"));
  Result<std::unique_ptr<HttpResponse>> direct = Fail(Error::New("not sent"));
  {
    ScopedEnv httpsProxy("https_proxy", proxy.Url(""));
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    viaProxy = NewCurlHttpClient(options)->Get(server.Url("/x"));
    direct = Client()->Get(server.Url("/x"));
  }

  ASSERT_FALSE(viaProxy);
  EXPECT_THAT(viaProxy.error().Text(), HasSubstr("CONNECT"));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ((*direct)->StatusCode(), 200);
}

TEST_F(CurlHttpClientTest, TunnelsThroughAProxyThatAcceptsConnect) {
  TestServer server(*leaf_);
  server.Answer("/x", 200, "through the tunnel");
  server.Start();
  ConnectProxy proxy;

  Result<std::unique_ptr<HttpResponse>> response = Fail(Error::New("not sent"));
  {
    ScopedEnv httpsProxy("https_proxy", proxy.Url());
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    response = NewCurlHttpClient(options)->Get(server.Url("/x"));
  }

  ASSERT_TRUE(response) << response.error().Text();
  // The proxy's own 200 is not taken for the server's answer.
  EXPECT_EQ((*response)->StatusCode(), 200);
  auto body = ReadAll(**response, 100);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "through the tunnel");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_THAT(proxy.Requests()[0], ::testing::StartsWith("CONNECT 127.0.0.1:"));
}

// The run's choice, not the environment, decides: apt's proxy with no
// variable set, and no proxy at all beside a variable that names one.
TEST_F(CurlHttpClientTest, TheRunsChoiceOverridesTheEnvironment) {
  TestServer server(*leaf_);
  server.Answer("/x", 200, "x");
  server.Start();
  ConnectProxy proxy;
  ClosedPort dead;
  const std::string deadProxy = "http://127.0.0.1:" + dead.Url("").substr(std::string("https://127.0.0.1:").size());

  Result<std::unique_ptr<HttpResponse>> viaApt = Fail(Error::New("not sent"));
  Result<std::unique_ptr<HttpResponse>> direct = Fail(Error::New("not sent"));
  {
    ScopedEnv httpsProxy("https_proxy", deadProxy);
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    options.Proxy = ProxyChoice{proxy.Url(), ProxyChoice::Source::kApt, "Acquire::https::Proxy"};
    viaApt = NewCurlHttpClient(options)->Get(server.Url("/x"));
    options.Proxy = ProxyChoice{};
    direct = NewCurlHttpClient(options)->Get(server.Url("/x"));
  }

  ASSERT_TRUE(viaApt) << viaApt.error().Text();
  EXPECT_EQ((*viaApt)->StatusCode(), 200);
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ((*direct)->StatusCode(), 200);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_THAT(proxy.Requests()[0], StartsWith("CONNECT 127.0.0.1:"));
}

TEST_F(CurlHttpClientTest, AFailureNamesTheProxyInUseWithoutItsPassword) {
  ClosedPort dead;
  const std::string port = dead.Url("").substr(std::string("https://127.0.0.1:").size());
  const std::string url = "https://127.0.0.1:1/x";
  HttpClientOptions options = TrustingOptions();
  options.BypassProxy = false;

  options.Proxy =
      ProxyChoice{"http://kelvo:s3cret@127.0.0.1:" + port, ProxyChoice::Source::kApt, "Acquire::http::Proxy"};
  const std::string refused = GetError(*NewCurlHttpClient(options), url);
  EXPECT_THAT(refused, StartsWith("GET " + url + " через прокси http://***@127.0.0.1:" + port +
                                  " из настроек apt: Failed to connect to 127.0.0.1 port " + port));
  EXPECT_THAT(refused, Not(HasSubstr("s3cret")));
  EXPECT_THAT(refused, Not(HasSubstr("kelvo:")));

  // libcurl quotes a proxy it cannot use whole, password and all.
  options.Proxy = ProxyChoice{"bogus://kelvo:s3cret@proxy.lan:3128", ProxyChoice::Source::kEnvironment, "https_proxy"};
  const std::string unusable = GetError(*NewCurlHttpClient(options), url);
  EXPECT_THAT(unusable, StartsWith("GET " + url +
                                   " через прокси bogus://***@proxy.lan:3128 из переменной окружения https_proxy: "));
  EXPECT_THAT(unusable, HasSubstr("bogus://***@proxy.lan:3128'"));
  EXPECT_THAT(unusable, Not(HasSubstr("s3cret")));
}

TEST_F(CurlHttpClientTest, WithoutAProxyAServerNotReachedGetsTheProxySentence) {
  const std::string sentence =
      ". Если сервер доступен только через прокси, укажите его в настройке apt Acquire::https::Proxy или в "
      "переменной окружения https_proxy";
  HttpClientOptions options = TrustingOptions();
  options.BypassProxy = false;
  options.Proxy = ProxyChoice{};

  ClosedPort closed;
  EXPECT_THAT(GetError(*NewCurlHttpClient(options), closed.Url("/x")),
              EndsWith("Couldn't connect to server" + sentence));

  // A server that answered, with a certificate the board refuses: the link
  // works, no sentence about proxies.
  TestServer server(*leaf_);
  server.Answer("/x", 200, "x");
  server.Start();
  options.CaFile.clear();
  EXPECT_THAT(GetError(*NewCurlHttpClient(options), server.Url("/x")), Not(HasSubstr("прокси")));
}

}  // namespace
}  // namespace kelvo::platform
