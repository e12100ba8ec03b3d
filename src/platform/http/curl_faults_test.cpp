// A server that fails the HTTPS client: a body cut short, a stall, a refused
// connection, a connection closed without an answer; and a slow reader, which
// is no fault of the server's.
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/curl_client_fixture.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::RandomBytes;
using kelvo::testing::ReadAll;
using kelvo::testing::TestServer;
using namespace std::chrono_literals;

TEST_F(CurlHttpClientTest, ReportsABodyCutShort) {
  const std::string body = RandomBytes(100000);
  TestServer server(*leaf_);
  server.CutBody("/cut", body, 30000);
  server.Start();
  auto client = Client();

  auto response = client->Get(server.Url("/cut"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->ContentLength(), 100000);
  std::string got;
  char buf[4096];
  Result<size_t> n;
  while ((n = (*response)->Read(buf, sizeof buf)) && *n > 0) got.append(buf, *n);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "GET " + server.Url("/cut") + ": transfer closed with 70000 bytes remaining to read");
  EXPECT_TRUE(got == body.substr(0, 30000));
  // The error sticks.
  EXPECT_EQ((*response)->Read(buf, sizeof buf).error(), n.error());
}

TEST_F(CurlHttpClientTest, FailsOnAStallInsteadOfHanging) {
  TestServer server(*leaf_);
  server.Stall("/stall");
  server.Start();
  testing::SilentServer silent;
  // Long enough that a handshake on a loaded machine is no stall; the limit
  // also covers the handshake, as the silent server shows.
  auto client = Client(2s);

  // Head in, then nothing.
  auto response = client->Get(server.Url("/stall"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->StatusCode(), 200);
  char buf[100];
  EXPECT_EQ((*response)->Read(buf, sizeof buf).error().Text(),
            "GET " + server.Url("/stall") + ": no data received from the server for 2 s");

  // A connection taken but never answered, not even the TLS handshake.
  EXPECT_EQ(GetError(*client, silent.Url("/x")),
            "GET " + silent.Url("/x") + ": no data received from the server for 2 s");
}

TEST_F(CurlHttpClientTest, ASlowReaderIsNoStallAndMayStopEarly) {
  const std::string body = RandomBytes(2 << 20);
  TestServer server(*leaf_);
  server.Answer("/big", 200, body);
  server.Start();
  // The reader pauses longer than the limit; the limit itself leaves room
  // for a slow handshake.
  auto client = Client(1s);

  auto response = client->Get(server.Url("/big"));
  ASSERT_TRUE(response) << response.error().Text();
  std::string got;
  char buf[65536];
  for (int i = 0; i < 3; ++i) {
    auto n = (*response)->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().Text();
    got.append(buf, *n);
    std::this_thread::sleep_for(1500ms);
  }
  auto rest = ReadAll(**response, sizeof buf);
  ASSERT_TRUE(rest) << rest.error().Text();
  EXPECT_TRUE(got + *rest == body);

  // A response dropped half-way ends its transfer and nothing else.
  auto dropped = client->Get(server.Url("/big"));
  ASSERT_TRUE(dropped) << dropped.error().Text();
  ASSERT_TRUE((*dropped)->Read(buf, sizeof buf));
  dropped->reset();
  auto again = client->Get(server.Url("/big"));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(ReadAll(**again, sizeof buf)->size(), body.size());
}

TEST_F(CurlHttpClientTest, ReportsRefusedConnections) {
  testing::ClosedPort closed;
  const std::string url = closed.Url("/x");

  EXPECT_THAT(GetError(*Client(), url), ::testing::MatchesRegex("GET " + url +
                                                                ": Failed to connect to 127.0.0.1 port [0-9]+ "
                                                                "after [0-9]+ ms: Couldn't connect to server"));
}

// A server that takes the request and closes without a byte of answer.
TEST_F(CurlHttpClientTest, AConnectionClosedWithoutAnAnswerIsAnError) {
  testing::ScriptedTlsServer server(*leaf_, "");

  EXPECT_EQ(GetError(*Client(), server.Url("/x")), "GET " + server.Url("/x") + ": Empty reply from server");
}

}  // namespace
}  // namespace kelvo::platform
