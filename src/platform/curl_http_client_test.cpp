/*
 * Exercises the HTTP client against real servers on the loopback interface, with certificates from
 * a CA made for the run. A typical test sets up its handlers, starts the server, sends requests
 * through a client that trusts only that CA, and compares status, length, body or the exact error
 * text. Where the client's answer cannot show what happened on the wire, helpers observe it from
 * the other side: a tunnelling proxy, a log of connections, and a server in a process of its own.
 * Handlers run on server threads, so what they share with a test is atomic or guarded by a mutex.
 */
#include "platform/curl_http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/child_process.h"

#include "support/descriptors.h"
#include "support/scoped_state.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CertFiles;
using kelvo::testing::ScopedEnv;
using kelvo::testing::TempDir;
using kelvo::testing::TestCa;
using kelvo::testing::TestServer;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Reads the whole body in small pieces, so pieces are split and resumed.
Result<std::string> ReadAll(HttpResponse& response, size_t piece = 1000) {
  std::string body;
  std::string buf(piece, '\0');
  while (true) {
    auto n = response.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    // Zero bytes is the end of the body, not a pause; an error is told apart by the Result itself,
    // and what was read before it is dropped.
    if (*n == 0) return body;
    body.append(buf.data(), *n);
  }
}

std::string RandomBytes(size_t n) {
  // The fixed seed gives the same bytes on every call and every run, so a mismatch can be
  // reproduced. Random content also shows up pieces that were lost, repeated or swapped, which a
  // uniform filler would hide.
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The CA and the server certificate are made once for the suite and shared by its tests through
// static pointers; a test that needs another certificate issues its own.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the CA keeps its files in the directory, and the leaf is issued by the
    // CA. The teardown deletes them the other way round.
    dir_ = new TempDir;
    ca_ = new TestCa(dir_->path());
    leaf_ = new CertFiles(ca_->IssueLeaf("localhost"));
  }
  static void TearDownTestSuite() {
    delete leaf_;
    delete ca_;
    delete dir_;
  }

  static std::unique_ptr<HttpClient> Client(std::chrono::milliseconds stall = 120s) {
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    // Without this a proxy set on the machine that runs the tests would be asked for the loopback
    // servers. The one test that wants the environment's proxy directly compares a client built
    // without it.
    options.BypassProxy = true;
    options.StallLimit = stall;
    return NewCurlHttpClient(options);
  }

  // The error of a GET that must fail before the head is in.
  static std::string GetError(HttpClient& client, const std::string& url) {
    auto r = client.Get(url);
    // A success comes back as text too, so the caller's comparison with the expected error fails
    // and shows the status that arrived instead.
    if (r) return "unexpected success, status " + std::to_string((*r)->StatusCode());
    return r.error().Text();
  }

  static TempDir* dir_;
  static TestCa* ca_;
  static CertFiles* leaf_;
};

TempDir* CurlHttpClientTest::dir_;
TestCa* CurlHttpClientTest::ca_;
CertFiles* CurlHttpClientTest::leaf_;

TEST_F(CurlHttpClientTest, GivesStatusLengthAndBody) {
  TempDir files;
  // 3 << 20 is 3,145,728 bytes, which the piece size of 777 used below does not divide, so the
  // body cannot come out in full pieces only: at least one read returns less than it asked for.
  const std::string big = RandomBytes(3 << 20);
  testing::WriteFile(files.Sub("big.bin"), big);
  TestServer server(*leaf_);
  server.ServeDirectory(files.path());
  server.Answer("/chunked", 200, "chunked body of the table", /*chunked=*/true);
  server.Answer("/missing", 404, "no such file here");
  server.Answer("/nothing", 204, "");
  server.Answer("/part", 206, "partial");
  server.Answer("/empty", 200, "");
  // The redirect's own declared length must not leak into the final answer.
  server.Handle("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/chunked");
    res.set_content("moved, see elsewhere", "text/plain");
  });
  server.Redirect("/away", "https://localhost:" + std::to_string(server.Port()) + "/part", 307);
  server.Start();

  struct Case {
    std::string path;
    int status;
    // What ContentLength must report: -1 when the server declares none, as with a chunked body,
    // otherwise the number of bytes. "no such file here" gives 17, and an empty body gives 0, not
    // -1. /moved expects -1 because its final answer is the chunked one.
    std::int64_t length;
    std::string body;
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
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = client->Get(server.Url(c.path));
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ((*response)->StatusCode(), c.status);
    EXPECT_EQ((*response)->ContentLength(), c.length);
    auto body = ReadAll(**response, 777);
    ASSERT_TRUE(body) << body.error().Text();
    EXPECT_EQ(body->size(), c.body.size());
    // Compared as a bool, so that a mismatch in the 3 MB body does not print both strings; the
    // size check before it gives the useful hint.
    EXPECT_TRUE(*body == c.body);
    // The end stays the end.
    char byte;
    // Reading past the end must give zero again rather than an error or a wait for more data.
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

  auto request = NewGetRequest(server.Url("/table"));
  ASSERT_TRUE(request) << request.error().Text();
  EXPECT_EQ(request->Method, "GET");
  auto response = client->Do(*request);
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->StatusCode(), 200);
  EXPECT_EQ(*ReadAll(**response), "[v1]");

  // A method other than GET is an error value that quotes the method and the URL, even though the
  // server has an answer for that path.
  EXPECT_EQ(client->Do({"POST", server.Url("/table")}).error().Text(),
            "\"POST\" " + server.Url("/table") + ": only GET requests are supported");
  // A malformed URL is caught while the request is being prepared, so this needs neither client
  // nor server.
  EXPECT_EQ(NewGetRequest("https://h:x/").error().Text(), R"(parse "https://h:x/": invalid port ":x" after host)");
}

TEST_F(CurlHttpClientTest, FollowsAtMostTenRedirects) {
  TestServer server(*leaf_);
  // /hop/N takes N redirects to arrive: /hop/2 leads to /hop/1, then /hop/0, which answers 200. So
  // /hop/10 uses up the limit exactly and /hop/11 is one too many.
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

  // The error names the URL that was asked for, not the hop at which the client gave up.
  EXPECT_EQ(GetError(*client, server.Url("/hop/11")),
            "GET " + server.Url("/hop/11") + ": Maximum (10) redirects followed");
}

TEST_F(CurlHttpClientTest, RefusesRedirectsAwayFromHttps) {
  std::atomic<int> plain_hits = 0;
  // Built without a certificate, this server speaks plain HTTP. It has a valid answer ready, so
  // only the client's own refusal can keep the table from being fetched.
  TestServer plain;
  plain.Handle("/table", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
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
  // A plain URL given directly is refused as well, with a shorter text, as there is no redirect to
  // name.
  EXPECT_EQ(GetError(*client, plain.Url("/table")),
            "GET " + plain.Url("/table") +
                ": only HTTPS is allowed (Protocol \"http\" not supported or disabled in libcurl)");
  // The error texts alone would not prove that nothing was sent; the count shows that no request
  // reached the plain server's handler, by redirect or directly.
  EXPECT_EQ(plain_hits, 0);
}

TEST_F(CurlHttpClientTest, VerifiesCertificatesOnEveryRequestAndRedirect) {
  // Four servers, each with one property of its own: a CA the client does not know, a name that
  // does not match, a validity that has run out, and a certificate that passes. The last two
  // failures are signed by the trusted CA, so that the signature cannot be what fails there.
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
  // The first hop passes verification and the second does not, which shows that the check is
  // repeated for the redirect's target. The error still carries the first URL.
  EXPECT_EQ(GetError(*client, good.Url("/to-stranger")), "GET " + good.Url("/to-stranger") + unknown_ca);
  EXPECT_EQ(GetError(*client, wrong_host.Url("/x")),
            "GET " + wrong_host.Url("/x") +
                ": SSL: no alternative certificate subject name matches target host name '127.0.0.1'");
  EXPECT_EQ(GetError(*client, expired.Url("/x")),
            "GET " + expired.Url("/x") + ": SSL certificate problem: certificate has expired");

  // Without a CA file the system trust store is used, which knows no test CA.
  HttpClientOptions system_store;
  system_store.BypassProxy = true;
  // The same server passes with the test CA, so the failure here comes from the trust store alone.
  EXPECT_EQ(GetError(*NewCurlHttpClient(system_store), good.Url("/x")), "GET " + good.Url("/x") + unknown_ca);
}

TEST_F(CurlHttpClientTest, ReportsABodyCutShort) {
  const std::string body = RandomBytes(100000);
  TestServer server(*leaf_);
  // The server declares 100,000 bytes and closes after 30,000, which leaves the 70,000 that the
  // error text counts.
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
  // The loop ends on an error as well as on a normal end of the body. Only an error is right here:
  // a short body that looked complete would be taken for a whole download.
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
  // Takes connections but never speaks, which puts the stall before the head, where Get itself has
  // to report it. The /stall path puts it after the head, where the failure comes from Read.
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
  // 2 << 20 is 2,097,152 bytes and the three slow reads take at most 3 * 65,536 = 196,608 of them,
  // so most of the body is still to come after the pauses.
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
  // Each pause of 1.5 s is longer than the 1 s limit by itself, so a limit that counted the
  // caller's own time would fail the transfer at the next read.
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
  // Destroying the response is how a caller gives up on a transfer. The same client must then
  // still deliver the next body in full.
  dropped->reset();
  auto again = client->Get(server.Url("/big"));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(ReadAll(**again, sizeof buf)->size(), body.size());
}

TEST_F(CurlHttpClientTest, ReportsRefusedConnections) {
  testing::ClosedPort closed;
  const std::string url = closed.Url("/x");

  // The port and the elapsed time differ from run to run, so they are matched by pattern and only
  // the words around them are fixed.
  EXPECT_THAT(GetError(*Client(), url), ::testing::MatchesRegex("GET " + url +
                                                                 ": Failed to connect to 127.0.0.1 port [0-9]+ "
                                                                 "after [0-9]+ ms: Couldn't connect to server"));
}

TEST_F(CurlHttpClientTest, UsesTheProxyOfTheEnvironment) {
  // Proxies are read from the environment by default: a "proxy" that knows
  // no CONNECT makes the request fail, although the server itself is fine.
  std::atomic<int> proxy_hits = 0;
  TestServer proxy;
  proxy.Handle(".*", [&](const httplib::Request&, httplib::Response&) { ++proxy_hits; });
  proxy.Start();
  TestServer server(*leaf_);
  server.Answer("/x", 200, "x");
  server.Start();

  // Declared outside the block so that the results outlive the changed environment; the
  // placeholder error would show up in the checks if a request were never made.
  Result<std::unique_ptr<HttpResponse>> via_proxy = Fail(Error::New("not sent"));
  Result<std::unique_ptr<HttpResponse>> direct = Fail(Error::New("not sent"));
  {
    ScopedEnv https_proxy("https_proxy", proxy.Url(""));
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    via_proxy = NewCurlHttpClient(options)->Get(server.Url("/x"));
    // Sent under the same environment but with the bypass set. Its success shows that the server
    // is reachable and that the other failure is due to the proxy.
    direct = Client()->Get(server.Url("/x"));
  }

  ASSERT_FALSE(via_proxy);
  EXPECT_THAT(via_proxy.error().Text(), HasSubstr("CONNECT"));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ((*direct)->StatusCode(), 200);
}

// A company proxy that tunnels: it answers CONNECT host:port with 200 and
// then relays bytes both ways, so TLS still runs between board and server.
class ConnectProxy {
 public:
  ConnectProxy() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back for Url.
    // Fixed ports would collide between tests running side by side.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("connect proxy: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the port is known, since the thread uses the
    // members from its first step.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ConnectProxy() {
    ::shutdown(listen_, SHUT_RDWR);
    // The shutdown before this wakes the thread out of accept, so that Serve returns and the join
    // can finish. The descriptor is closed only afterwards, so its number cannot be reused while
    // the thread still holds it.
    thread_.join();
    ::close(listen_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() {
    // Returns a copy made under the lock, as the proxy's thread may be adding to the list.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // One client at a time is all a test needs.
  void Serve() {
    while (true) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept also fails once the destructor has shut the socket down, which is how the loop
      // ends.
      if (client < 0) return;
      Tunnel(client);
      ::close(client);
    }
  }

  void Tunnel(int client) {
    std::string head;
    char buf[16384];
    // The request head may arrive in several reads, so they are gathered up to the blank line. The
    // client sends its TLS bytes only after the proxy's answer, so nothing behind the head is
    // lost.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      // Noted before the proxy tries to connect, so a request that it then turns down is on record
      // too.
      requests_.push_back(line);
    }
    const auto colon = line.rfind(':');
    const int port = std::atoi(line.c_str() + colon + 1);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!line.starts_with("CONNECT ") || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(server);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::write(client, ok.data(), ok.size());
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Relays until one side closes, a write falls short or both sides are silent for 5 s, so a
    // stuck test cannot hold the thread for good.
    while (::poll(fds, 2, 5000) > 0) {
      // Serves one direction per round. If both sides are ready the client goes first, and the
      // next poll reports the server's bytes again, as poll does not consume them. A hang-up
      // counts as readable, so that read returns 0 and ends the loop.
      const int from = (fds[0].revents & (POLLIN | POLLHUP)) ? 0 : 1;
      const ssize_t n = ::read(fds[from].fd, buf, sizeof buf);
      if (n <= 0 || ::write(fds[1 - from].fd, buf, static_cast<size_t>(n)) != n) break;
    }
    ::close(server);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards requests_, which the proxy's thread writes and the test reads.
  std::mutex mu_;
  std::vector<std::string> requests_;
};

TEST_F(CurlHttpClientTest, TunnelsThroughAProxyThatAcceptsConnect) {
  TestServer server(*leaf_);
  server.Answer("/x", 200, "through the tunnel");
  server.Start();
  ConnectProxy proxy;

  Result<std::unique_ptr<HttpResponse>> response = Fail(Error::New("not sent"));
  {
    ScopedEnv https_proxy("https_proxy", proxy.Url());
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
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
  // Exactly one CONNECT, so the answer came through the proxy and not by a direct connection or a
  // second attempt.
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_THAT(proxy.Requests()[0], ::testing::StartsWith("CONNECT 127.0.0.1:"));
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

// Informational heads (1xx) come before the real one and are not the answer.
TEST_F(CurlHttpClientTest, SkipsInformationalAnswers) {
  testing::ScriptedTlsServer server(*leaf_,
                                    "HTTP/1.1 100 Continue\r\n\r\n"
                                    "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
                                    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfinal");

  auto response = Client()->Get(server.Url("/x"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ((*response)->StatusCode(), 200);
  // The length belongs to the last head: "final" has 5 bytes.
  EXPECT_EQ((*response)->ContentLength(), 5);
  EXPECT_EQ(*ReadAll(**response), "final");
}

// A server that takes the request and closes without a byte of answer.
TEST_F(CurlHttpClientTest, AConnectionClosedWithoutAnAnswerIsAnError) {
  testing::ScriptedTlsServer server(*leaf_, "");

  EXPECT_EQ(GetError(*Client(), server.Url("/x")), "GET " + server.Url("/x") + ": Empty reply from server");
}

// The connections a server saw, told apart by the client's port.
class ConnectionLog {
 public:
  void Record(int port) {
    std::lock_guard lock(mu_);
    ports_.push_back(port);
  }
  // For each request in order, the number of its connection (1, 2, ...).
  std::vector<int> Connections() {
    std::lock_guard lock(mu_);
    std::map<int, int> number;
    std::vector<int> out;
    // A port seen for the first time gets the next number and a known one keeps its own, since
    // emplace leaves an existing entry alone. Ports 50001, 50001, 50007, 50001 give 1, 1, 2, 1.
    for (int port : ports_) out.push_back(number.emplace(port, static_cast<int>(number.size()) + 1).first->second);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<int> ports_;
};

void AnswerAndLog(TestServer& server, ConnectionLog& log, const std::string& pattern, int status, std::string body) {
  // The handler keeps its own copy of the body but only a reference to the log, so the log has to
  // outlive the server. The tests declare it first for that reason.
  server.Handle(pattern, [&log, status, body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
    log.Record(req.remote_port);
    res.status = status;
    res.set_content(body, "application/octet-stream");
  });
}

TEST_F(CurlHttpClientTest, KeepsOneConnectionAndNeverReusesAnUnfinishedOne) {
  const std::string big = RandomBytes(4 << 20);
  const std::string page(300, 'p');
  ConnectionLog log;
  TestServer server(*leaf_);
  server.KeepAlive(60, 100);
  AnswerAndLog(server, log, "/a", 200, "alpha");
  AnswerAndLog(server, log, "/missing-long", 404, std::string(100000, 'x'));
  AnswerAndLog(server, log, "/big", 200, big);
  // A short page whose body follows its head a moment later.
  server.Handle("/missing", [&](const httplib::Request& req, httplib::Response& res) {
    log.Record(req.remote_port);
    res.status = 404;
    // Sends the first 100 of the 300 bytes, waits, and is called again with offset 100 for the
    // remaining 200. A client that drops the response straight after the head therefore finds part
    // of the body still under way and has to wait for it to keep the connection.
    res.set_content_provider(page.size(), "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write(page.data(), 100);
        std::this_thread::sleep_for(30ms);
        return true;
      }
      sink.write(page.data() + offset, page.size() - offset);
      return true;
    });
  });
  server.Start();
  auto client = Client();
  // Gives the body or, on failure, the error's text, so that one comparison covers both.
  auto fetch = [&](const std::string& path) -> std::string {
    auto response = client->Get(server.Url(path));
    if (!response) return response.error().Text();
    auto body = ReadAll(**response);
    return body ? *body : body.error().Text();
  };

  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("/a"), "alpha");
  // Three finished requests on one connection set the base line: without reuse here, the checks
  // below on kept and dropped connections would mean little.
  EXPECT_THAT(log.Connections(), ::testing::ElementsAre(1, 1, 1));

  // A body left unread, whether the caller never reads it (a 404 for a
  // script that does not exist) or stops half-way, must not reach the next
  // request on its connection. A short one is read to its end, so that the
  // connection is kept; a long one is cut off with its connection.
  struct Abandoned {
    std::string path;
    int status;
    // How many pieces of up to 1000 bytes are read before the response is dropped; 0 leaves the
    // body untouched.
    size_t pieces_read;
    // Whether the request that follows is expected on the same connection.
    bool kept;
  } abandoned[] = {
      {"/missing", 404, 0, true},
      {"/missing-long", 404, 0, false},
      {"/big", 200, 1, false},
      {"/big", 200, 0, false},
  };
  for (const auto& a : abandoned) {
    SCOPED_TRACE(a.path + " after " + std::to_string(a.pieces_read) + " pieces");
    {
      // Lives in a block of its own, so that it is destroyed, with its body unfinished, before the
      // next request goes out.
      auto response = client->Get(server.Url(a.path));
      ASSERT_TRUE(response) << response.error().Text();
      EXPECT_EQ((*response)->StatusCode(), a.status);
      char buf[1000];
      for (size_t i = 0; i < a.pieces_read; ++i) ASSERT_TRUE((*response)->Read(buf, sizeof buf));
    }
    // Leftover bytes of the abandoned body on a reused connection would be taken for this answer,
    // so the right text is the proof that there are none.
    EXPECT_EQ(fetch("/a"), "alpha");
    const std::vector<int> connections = log.Connections();
    const size_t n = connections.size();
    // The last entry is the request for /a, the one before it the abandoned request. After
    // /missing both are on connection 1; /missing-long is still on 1, but the /a after it opens
    // connection 2.
    EXPECT_EQ(connections[n - 1] == connections[n - 2], a.kept);
  }
  EXPECT_EQ(fetch("/big"), big);
}

TEST_F(CurlHttpClientTest, ReplacesAConnectionTheServerClosedWhileIdle) {
  ConnectionLog log;
  TestServer server(*leaf_);
  server.KeepAlive(1, 100);
  AnswerAndLog(server, log, "/a", 200, "alpha");
  server.Start();
  auto client = Client();

  auto first = client->Get(server.Url("/a"));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*ReadAll(**first), "alpha");
  // Ends the first response, so that its connection lies idle in the client when the server gives
  // it up.
  first->reset();
  // Longer than the server keeps an idle connection: like an installation
  // that outlasts the server's keep-alive time.
  std::this_thread::sleep_for(2500ms);
  auto second = client->Get(server.Url("/a"));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*ReadAll(**second), "alpha");
  // The second request succeeded on a new connection, and the caller saw no error from the dead
  // one.
  EXPECT_THAT(log.Connections(), ::testing::ElementsAre(1, 2));
}

// The server runs in a process of its own, so that its sockets cannot be
// mistaken for the client's.
class ServerProcess {
 public:
  explicit ServerProcess(const CertFiles& cert, const std::string& body) {
    // One pipe carries the port from the child to the parent, the other tells the child when to
    // stop. Both are close-on-exec, so that they do not turn up among the descriptors a program
    // started later holds.
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      // Built after the fork, so the server's threads and sockets exist only in the child.
      TestServer server(cert);
      server.KeepAlive(60, 100);
      server.Answer("/.*", 200, body);
      server.Start();
      const int port = server.Port();
      (void)!::write(ready[1], &port, sizeof port);
      char c;
      // Blocks until the parent's end of the pipe is closed, by the destructor or by the parent's
      // death, so no server is left behind. The child then leaves through _exit, as it must not go
      // on to run the rest of the tests.
      while (::read(stop[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    // Waits until the server is listening. The parent has closed its own write end before this,
    // otherwise a child that died early would leave the read waiting for ever instead of ending it
    // with port -1.
    if (::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
    ::close(ready[0]);
  }
  ~ServerProcess() {
    ::close(stop_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would close the pipe and kill the process a second time.
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int port_ = -1;
};

// The descriptors above 2 that a child started now holds, with what each is,
// but the listing's own and those that `inherited` names.
std::map<int, std::string> ChildDescriptors(const std::set<int>& inherited) {
  TempDir dir;
  const std::string lister = dir.Sub("list-fds"), listing = dir.Sub("listing");
  testing::WriteFile(lister, testing::FdListingScript(listing), 0755);
  auto ran = RunChild(lister, {});
  // A listing that could not be made must not pass for an empty one: the entry under -1, which is
  // no descriptor, makes the caller's check fail and shows the error.
  if (!ran) return {{-1, ran.error().Text()}};
  return testing::ListedDescriptors(testing::ReadFile(listing), inherited);
}

TEST_F(CurlHttpClientTest, NoDescriptorOfTheClientReachesAChild) {
  // Taken before the server and the client exist, so that descriptors the test runner was itself
  // started with are not blamed on the client.
  const std::set<int> inherited = testing::InheritableDescriptors();
  // The body of 1,048,576 bytes is far more than the 1000 read from /open below, so that response
  // is still unfinished when the second child starts.
  ServerProcess server(*leaf_, RandomBytes(1 << 20));
  auto client = Client();

  // A child runs while the kept-alive connection is idle in the client's
  // cache, and while a response is open on it.
  auto done = client->Get(server.Url("/done"));
  ASSERT_TRUE(done) << done.error().Text();
  ASSERT_TRUE(ReadAll(**done)) << "the body of /done";
  // Only with the finished response gone does the connection lie idle in the client's cache, the
  // first of the two states looked at.
  done->reset();
  EXPECT_THAT(ChildDescriptors(inherited), ::testing::IsEmpty()) << "idle connection";

  auto open = client->Get(server.Url("/open"));
  ASSERT_TRUE(open) << open.error().Text();
  char buf[1000];
  ASSERT_TRUE((*open)->Read(buf, sizeof buf));
  EXPECT_THAT(ChildDescriptors(inherited), ::testing::IsEmpty()) << "open response";
}

}  // namespace
}  // namespace kelvo::platform
