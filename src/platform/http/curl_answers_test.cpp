// The HTTPS client's answers: status, declared length and body, whatever the
// framing, and the request it sends.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/curl_client_fixture.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::RandomBytes;
using kelvo::testing::ReadAll;
using kelvo::testing::TempDir;
using kelvo::testing::TestServer;

// One table covers the ways a body can be framed: a declared length, chunks, no body at all, and
// redirects to each of the first two. A length of -1 means that the final answer declared none.
TEST_F(CurlHttpClientTest, GivesStatusLengthAndBody) {
  TempDir files;
  // 3 MiB, so that the body cannot arrive in one small piece.
  const std::string big = RandomBytes(3 << 20);
  testing::WriteFile(files.Sub("big.bin"), big);
  TestServer server(*leaf_);
  server.ServeDirectory(files.Path());
  server.Answer("/chunked", 200, "chunked body of the table", /*chunked=*/true);
  server.Answer("/missing", 404, "no such file here");
  server.Answer("/nothing", 204, "");
  server.Answer("/part", 206, "partial");
  server.Answer("/empty", 200, "");
  // The redirect's own declared length must not leak into the final answer.
  server.Handle("/moved", [](const httplib::Request&, httplib::Response& res) {
    // The redirect declares 20 bytes of its own, while its target is chunked: a length kept from
    // the first head would show as 20 instead of -1.
    res.status = 301;
    res.set_header("Location", "/chunked");
    res.set_content("moved, see elsewhere", "text/plain");
  });
  // An absolute Location, where /moved gives only a path; the server's own port has to be written
  // into it.
  server.Redirect("/away", "https://localhost:" + std::to_string(server.Port()) + "/part", 307);
  server.Start();

  struct Case {
    std::string Path;
    int Status;
    std::int64_t Length;
    std::string Body;
  } cases[] = {
      {"/big.bin", 200, static_cast<std::int64_t>(big.size()), big},
      {"/chunked", 200, -1, "chunked body of the table"},
      {"/missing", 404, 17, "no such file here"},
      {"/nothing", 204, 0, ""},
      {"/part", 206, 7, "partial"},
      {"/empty", 200, 0, ""},
      {"/moved", 200, -1, "chunked body of the table"},
      {"/away", 206, 7, "partial"},
  };
  // One client serves every case in turn, so state left over from one answer would show in the
  // next.
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    auto response = client->Get(server.Url(c.Path));
    // A 404 is an answer like any other: the call succeeds and the status carries the refusal.
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ((*response)->StatusCode(), c.Status);
    EXPECT_EQ((*response)->ContentLength(), c.Length);
    auto body = ReadAll(**response, 777);
    ASSERT_TRUE(body) << body.error().Text();
    EXPECT_EQ(body->size(), c.Body.size());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of random bytes; the
    // size check above tells a short body from a wrong one.
    EXPECT_TRUE(*body == c.Body);
    // The end stays the end.
    char byte;
    // Reading past the end succeeds with a count of 0, and does so again after ReadAll has already
    // met the end.
    auto again = (*response)->Read(&byte, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
  }
}

TEST_F(CurlHttpClientTest, SendsPreparedGetRequests) {
  TestServer server(*leaf_);
  server.Answer("/table", 200, "[v1]");
  server.Start();
  auto client = Client();

  // The request is built first and sent by a separate call, the two steps that Get is not used for
  // here.
  auto request = NewGetRequest(server.Url("/table"));
  ASSERT_TRUE(request) << request.error().Text();
  EXPECT_EQ(request->Method, "GET");
  auto response = client->Do(*request);
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->StatusCode(), 200);
  EXPECT_EQ(*ReadAll(**response), "[v1]");

  // The URL is one the server would answer, so the method alone causes the error.
  EXPECT_EQ(client->Do({"POST", server.Url("/table")}).error().Text(),
            "\"POST\" " + server.Url("/table") + ": only GET requests are supported");
  // A malformed URL fails while the request is being built, before any client is involved.
  EXPECT_EQ(NewGetRequest("https://h:x/").error().Text(), R"(parse "https://h:x/": invalid port ":x" after host)");
}

// The rest of a file is asked for with one header of our own, "Range:
// bytes=N-", through redirects too; a plain GET carries none. The final
// answer's Content-Range comes back as sent, a redirect's never.
TEST_F(CurlHttpClientTest, AsksForTheRestOfAFileWithOneRangeHeader) {
  TestServer server(*leaf_);
  // The handler runs on a thread of the server, so its writes to the list take this lock.
  std::mutex mu;
  std::vector<std::string> seen;
  const std::string body = RandomBytes(5000);
  server.Handle("/file", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      std::string headers;
      for (const auto& [name, value] : req.headers) {
        // Host and Accept are expected on any request, and the four address and port entries are
        // added by httplib itself. Whatever remains was sent by the client, so a second header of
        // its own would lengthen the string and fail the comparison.
        if (name != "Host" && name != "Accept" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" &&
            name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
          headers += name + ": " + value + ";";
        }
      }
      seen.push_back(headers);
    }
    testing::ServeRange(req, res, testing::MemoryBody(body), {}, std::make_shared<testing::StopSignal>());
  });
  // This handler records nothing, so a redirected case still leaves one entry, that of /file. Its
  // Content-Range is a decoy: "bytes 0-0/1" in the result would mean that the redirect's head was
  // taken for the final one.
  server.Handle("/moved", [](const httplib::Request& req, httplib::Response& res) {
    (void)testing::TakeRangeStart(req);
    res.status = 302;
    res.set_header("Location", "/file");
    res.set_header("Content-Range", "bytes 0-0/1");
  });
  server.Start();
  auto client = Client();

  // The body has 5000 bytes, at offsets 0 to 4999. Starting at 4999 therefore gives one byte, and
  // starting at 5000 is the first offset past the end, answered with 416.
  struct Case {
    std::string Path;
    std::optional<std::int64_t> From;
    int Status;
    std::string ContentRange;
    std::string Body;
  } cases[] = {
      {"/file", 1000, 206, "bytes 1000-4999/5000", body.substr(1000)},
      {"/moved", 4999, 206, "bytes 4999-4999/5000", body.substr(4999)},
      {"/file", 5000, 416, "bytes */5000", "range not satisfiable\n"},
      {"/file", std::nullopt, 200, "", body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " " + std::to_string(c.From.value_or(-1)));
    seen.clear();
    auto response = c.From ? client->GetFrom(server.Url(c.Path), *c.From) : client->Get(server.Url(c.Path));
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ((*response)->StatusCode(), c.Status);
    EXPECT_EQ((*response)->ContentRange(), c.ContentRange);
    EXPECT_EQ(*ReadAll(**response), c.Body);
    // For 1000 this is "Range: bytes=1000-;", the semicolon being the handler's separator. A plain
    // GET expects one empty string: a request was seen, with no further header.
    const std::string want = c.From ? "Range: bytes=" + std::to_string(*c.From) + "-;" : "";
    EXPECT_EQ(seen, std::vector<std::string>{want});
  }
}

// Informational heads (1xx) come before the real one and are not the answer.
TEST_F(CurlHttpClientTest, SkipsInformationalAnswers) {
  // Three heads come in one scripted reply, the second with a header of its own; only the third
  // has a length and a body.
  testing::ScriptedTlsServer server(*leaf_,
                                    "HTTP/1.1 100 Continue\r\n\r\n"
                                    "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
                                    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfinal");

  auto response = Client()->Get(server.Url("/x"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->StatusCode(), 200);
  // The length of "final", declared by the last head alone.
  EXPECT_EQ((*response)->ContentLength(), 5);
  EXPECT_EQ(*ReadAll(**response), "final");
}

}  // namespace
}  // namespace kelvo::platform
