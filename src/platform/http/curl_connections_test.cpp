// The HTTPS client's connections: one kept alive and reused, never one with
// an unfinished answer on it, replaced when the server closed it, and never
// inherited by a child process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "platform/process/child_process.h"
#include "support/curl_client_fixture.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CertFiles;
using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::RandomBytes;
using kelvo::testing::ReadAll;
using kelvo::testing::TempDir;
using kelvo::testing::TestServer;
using namespace std::chrono_literals;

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
    for (int port : ports_) out.push_back(number.emplace(port, static_cast<int>(number.size()) + 1).first->second);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<int> ports_;
};

void AnswerAndLog(TestServer& server, ConnectionLog& log, const std::string& pattern, int status, std::string body) {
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
  auto fetch = [&](const std::string& path) -> std::string {
    auto response = client->Get(server.Url(path));
    if (!response) return response.error().Text();
    auto body = ReadAll(**response);
    return body ? *body : body.error().Text();
  };

  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("/a"), "alpha");
  EXPECT_THAT(log.Connections(), ::testing::ElementsAre(1, 1, 1));

  // A body left unread, whether the caller never reads it (a 404 for a
  // script that does not exist) or stops half-way, must not reach the next
  // request on its connection. A short one is read to its end, so that the
  // connection is kept; a long one is cut off with its connection.
  struct Abandoned {
    std::string Path;
    int Status;
    size_t PiecesRead;
    bool Kept;
  } abandoned[] = {
      {"/missing", 404, 0, true},
      {"/missing-long", 404, 0, false},
      {"/big", 200, 1, false},
      {"/big", 200, 0, false},
  };
  for (const auto& a : abandoned) {
    SCOPED_TRACE(a.Path + " after " + std::to_string(a.PiecesRead) + " pieces");
    {
      auto response = client->Get(server.Url(a.Path));
      ASSERT_TRUE(response) << response.error().Text();
      EXPECT_EQ((*response)->StatusCode(), a.Status);
      char buf[1000];
      for (size_t i = 0; i < a.PiecesRead; ++i) ASSERT_TRUE((*response)->Read(buf, sizeof buf));
    }
    EXPECT_EQ(fetch("/a"), "alpha");
    const std::vector<int> connections = log.Connections();
    const size_t n = connections.size();
    EXPECT_EQ(connections[n - 1] == connections[n - 2], a.Kept);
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
  first->reset();
  // Longer than the server keeps an idle connection: like an installation
  // that outlasts the server's keep-alive time.
  std::this_thread::sleep_for(2500ms);
  auto second = client->Get(server.Url("/a"));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*ReadAll(**second), "alpha");
  EXPECT_THAT(log.Connections(), ::testing::ElementsAre(1, 2));
}

// The server runs in a process of its own, so that its sockets cannot be
// mistaken for the client's.
class ServerProcess {
 public:
  explicit ServerProcess(const CertFiles& cert, const std::string& body) {
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      TestServer server(cert);
      server.KeepAlive(60, 100);
      server.Answer("/.*", 200, body);
      server.Start();
      const int port = server.Port();
      (void)!::write(ready[1], &port, sizeof port);
      char c;
      while (::read(stop[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    if (::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
    ::close(ready[0]);
  }
  ~ServerProcess() {
    ::close(stop_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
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
  if (!ran) return {{-1, ran.error().Text()}};
  return testing::ListedDescriptors(testing::ReadFile(listing), inherited);
}

TEST_F(CurlHttpClientTest, NoDescriptorOfTheClientReachesAChild) {
  const std::set<int> inherited = testing::InheritableDescriptors();
  ServerProcess server(*leaf_, RandomBytes(1 << 20));
  auto client = Client();

  // A child runs while the kept-alive connection is idle in the client's
  // cache, and while a response is open on it.
  auto done = client->Get(server.Url("/done"));
  ASSERT_TRUE(done) << done.error().Text();
  ASSERT_TRUE(ReadAll(**done)) << "the body of /done";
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
