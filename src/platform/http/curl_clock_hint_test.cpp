// A certificate refused by a board whose clock was never set: the error
// says that the clock is the likely cause, and how to set it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::TestCa;
using kelvo::testing::TestServer;
using namespace std::chrono;

constexpr sys_days kBuilt = 2026y / December / 1;
constexpr sys_days kUnsetClock = 1970y / January / 1;

TEST(CurlClockHintTest, NamesTheBoardsDateWhenItsClockIsBeforeTheBuild) {
  TempDir dir;
  TestCa ca(dir.Path());
  TempDir otherDir;
  TestCa otherCa(otherDir.Path(), "Someone Else");
  TestServer notYetValid(ca.IssueLeaf("not-yet-valid", {.NotYetValid = true}));
  notYetValid.Answer("/x", 200, "x");
  notYetValid.Start();
  TestServer expired(ca.IssueLeaf("expired", {.Expired = true}));
  expired.Answer("/x", 200, "x");
  expired.Start();
  TestServer stranger(otherCa.IssueLeaf("stranger"));
  stranger.Answer("/x", 200, "x");
  stranger.Start();

  const std::string notYet = "SSL certificate problem: certificate is not yet valid";
  const std::string hint =
      ". Похоже, часы платы отстают: на них 01.01.1970, а программа собрана 01.12.2026; установите точное время, "
      "например командой timedatectl set-ntp true";
  struct Case {
    std::string Name;
    const TestServer& Server;
    sys_seconds Clock;
    sys_seconds Built;
    std::string Want;
  } cases[] = {
      {"not yet valid, clock before the build", notYetValid, kUnsetClock, kBuilt, notYet + hint},
      {"expired, clock before the build", expired, kUnsetClock, kBuilt,
       "SSL certificate problem: certificate has expired" + hint},
      // The clock may be right: the certificate is then the server's fault.
      {"not yet valid, clock after the build", notYetValid, kBuilt + days(40), kBuilt, notYet},
      {"not yet valid, no build time known", notYetValid, kUnsetClock, sys_seconds{}, notYet},
      // A wrong clock does not make every refusal its fault.
      {"unknown CA, clock before the build", stranger, kUnsetClock, kBuilt,
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpClientOptions options;
    options.CaFile = ca.CertFile();
    options.BypassProxy = true;
    options.BuildTime = c.Built;
    options.Now = [clock = c.Clock] { return system_clock::time_point(clock); };
    const std::string url = c.Server.Url("/x");
    auto response = NewCurlHttpClient(options)->Get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().Text(), "GET " + url + ": " + c.Want);
  }
}

}  // namespace
}  // namespace kelvo::platform
