// A real HTTP(S) server on a loopback port chosen by the OS, for tests of
// anything that downloads: files from a directory plus canned faults (those
// of server_faults.h, shared with the end-to-end tests' update server).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/server_faults.h"
#include "support/test_ca.h"

namespace kelvo::testing {

class TestServer {
 public:
  // HTTPS with `cert` (see TestCa::IssueLeaf).
  explicit TestServer(const CertFiles& cert);
  // Plain HTTP.
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>" (or "http://...") followed by `path`.
  std::string Url(const std::string& path) const;

  // Register what to serve first, then Start(); the patterns are
  // cpp-httplib's regular expressions over the request path.
  void ServeDirectory(const std::string& dir, const std::string& mount = "/");
  void Handle(const std::string& pattern, httplib::Server::Handler handler);
  // Answers with `status` and `body`, declaring its length unless `chunked`.
  void Answer(const std::string& pattern, int status, std::string body, bool chunked = false);
  // Serves `body` as a server that honours "Range: bytes=N-" does, or, with
  // `honourRange` false, as one that ignores it (ServeRange).
  void AnswerRange(const std::string& pattern, std::string body, bool honourRange = true);
  // Answers with `status` (3xx) and a Location header of `target`.
  void Redirect(const std::string& pattern, const std::string& target, int status = 302);
  // Declares the length of `body` but sends only its first `sent` bytes,
  // then closes the connection.
  void CutBody(const std::string& pattern, std::string body, std::size_t sent);
  // Sends the head (declaring `length` bytes) and then nothing, until the
  // server stops.
  void Stall(const std::string& pattern, std::size_t length = 1000);
  // Declares the length of `body` and sends it `piece` bytes at a time, one
  // piece every `every`: a link far slower than the server behind it.
  void Trickle(const std::string& pattern, std::string body, std::size_t piece, std::chrono::milliseconds every);

  // How long an idle kept-alive connection stays open (cpp-httplib's
  // default: 5 s), and how many requests one connection serves (default: 5).
  void KeepAlive(std::time_t idleSeconds, std::size_t maxRequests);

  void Start();

 private:
  void bind();

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::thread thread_;
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

// A TCP port on loopback that takes connections into its backlog and never
// answers: a TLS handshake with it stalls from the first byte.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A TLS server on loopback that answers every request with the same raw
// bytes, exactly as given, and then closes the connection: for answers no
// ordinary server library sends (an informational head before the final one,
// a connection closed without any answer). One client at a time.
class ScriptedTlsServer {
 public:
  ScriptedTlsServer(const CertFiles& cert, std::string reply);
  // Answers with `reply`, then with `dribble` every `every` for as long as
  // the client listens and the server runs: a head that never ends, one
  // header line or one informational answer at a time.
  ScriptedTlsServer(const CertFiles& cert, std::string reply, std::string dribble, std::chrono::milliseconds every);
  ~ScriptedTlsServer();
  ScriptedTlsServer(const ScriptedTlsServer&) = delete;
  ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

  std::string Url(const std::string& path) const;

 private:
  void serve();
  // False when the server stops within `time`.
  bool sleep(std::chrono::milliseconds time);

  int fd_ = -1;
  int port_ = -1;
  std::string reply_;
  std::string dribble_;
  std::chrono::milliseconds every_{0};
  void* ctx_ = nullptr;  // SSL_CTX, kept out of this header
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// A TCP port on loopback that refuses connections for the object's lifetime:
// a socket stays bound to it without listening, so no test running alongside
// can take the port and answer, as it could a port found free and let go.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string Url(const std::string& path) const;  // https://127.0.0.1:<port><path>

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace kelvo::testing
