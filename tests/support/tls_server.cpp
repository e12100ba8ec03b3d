/*
 * Runs four kinds of loopback server for client tests: an httplib server on its own thread with
 * canned or faulty answers, a listener that never accepts, a hand-driven TLS server that sends
 * fixed bytes, and a port that is bound but refuses connections. Each gets a free port from the
 * kernel in its constructor, so its URL is known from then on. The httplib server answers only
 * after Start. Servers with a thread signal their stop before joining it, so that a stalled body
 * or a dribble lets go.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <openssl/ssl.h>

namespace kelvo::testing {

TestServer::TestServer(const CertFiles& cert)
    : server_(std::make_unique<httplib::SSLServer>(cert.Cert.c_str(), cert.Key.c_str())), scheme_("https") {
  // SSLServer does not throw for a certificate or key it cannot load; it is just left invalid.
  if (!server_->is_valid()) throw std::runtime_error("cannot load " + cert.Cert + " / " + cert.Key);
  bind();
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") { bind(); }

void TestServer::bind() {
  // Without it every answer waits ~40 ms for Nagle's algorithm.
  server_->set_tcp_nodelay(true);
  // Stopping waits for each worker that waits for a kept-alive connection's
  // next request, and a case's client often outlives its server: with the
  // library's 5 s, two dozen cases each spent 5 s doing nothing at their
  // end. A case that needs longer sets it (KeepAlive).
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

TestServer::~TestServer() {
  // Held-back bodies are released first: a worker still inside a stalled one would keep the
  // listening thread from ending, and the join would hang. A server that was never started has no
  // thread to stop.
  stop_->Stop();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::ServeDirectory(const std::string& dir, const std::string& mount) {
  if (!server_->set_mount_point(mount, dir)) throw std::runtime_error("cannot serve " + dir);
}

void TestServer::Handle(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Get(pattern, std::move(handler));
}

void TestServer::Answer(const std::string& pattern, int status, std::string body, bool chunked) {
  Handle(pattern,
         [status, body = std::move(body), chunked, stop = stop_](const httplib::Request&, httplib::Response& res) {
           res.status = status;
           if (!chunked) {
             res.set_content(body, "application/octet-stream");
             return;
           }
           // A piece is half the body rounded up, so 5 bytes go as 3 and 2. The lower bound of 1
           // matters for an empty body, as a piece of 0 would select the default size.
           BodyPlan plan;
           plan.Chunked = true;
           // Two chunks, so the body really arrives in pieces.
           plan.Piece = std::max<std::size_t>(1, body.size() - body.size() / 2);
           ServeBody(res, MemoryBody(body), plan, stop);
         });
}

void TestServer::Redirect(const std::string& pattern, const std::string& target, int status) {
  Handle(pattern, [target, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", target);
  });
}

void TestServer::AnswerRange(const std::string& pattern, std::string body, bool honourRange) {
  // The body is built once, when the route is added, and shared by the requests that match it. The
  // empty plan means full speed and no fault.
  Handle(pattern, [body = MemoryBody(std::move(body)), honourRange, stop = stop_](const httplib::Request& req,
                                                                                  httplib::Response& res) {
    ServeRange(req, res, body, BodyPlan{}, stop, honourRange);
  });
}

void TestServer::CutBody(const std::string& pattern, std::string body, std::size_t sent) {
  BodyPlan plan;
  plan.Fault = FaultKind::kCut;
  plan.FaultAfter = sent;
  Handle(pattern, [body = MemoryBody(std::move(body)), plan, stop = stop_](
                      const httplib::Request&, httplib::Response& res) { ServeBody(res, body, plan, stop); });
}

void TestServer::Stall(const std::string& pattern, std::size_t length) {
  BodyPlan plan;
  // With no bytes before the fault, the client gets a head declaring `length` and then nothing;
  // the zero bytes just give the body its size.
  plan.Fault = FaultKind::kStall;
  plan.FaultAfter = 0;
  Handle(pattern, [body = MemoryBody(std::string(length, '\0')), plan, stop = stop_](
                      const httplib::Request&, httplib::Response& res) { ServeBody(res, body, plan, stop); });
}

void TestServer::Trickle(const std::string& pattern, std::string body, std::size_t piece,
                         std::chrono::milliseconds every) {
  // The first piece goes at once, each next one `every` later.
  BodyPlan plan;
  // With a piece of 10 and 50 ms, a 35-byte body goes as 10, 10, 10 and 5 and takes about 150 ms.
  plan.Fault = FaultKind::kTrickle;
  plan.FaultAfter = piece;
  plan.TricklePiece = piece;
  plan.TrickleEvery = every;
  Handle(pattern, [body = MemoryBody(std::move(body)), plan, stop = stop_](
                      const httplib::Request&, httplib::Response& res) { ServeBody(res, body, plan, stop); });
}

void TestServer::KeepAlive(std::time_t idleSeconds, std::size_t maxRequests) {
  // Replaces the one second set in bind(). A long idle time can also hold up the destructor while
  // a client keeps its connection open.
  server_->set_keep_alive_timeout(idleSeconds);
  server_->set_keep_alive_max_count(maxRequests);
}

void TestServer::Start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the server runs would leave listen_after_bind() running.
  while (!server_->is_running()) std::this_thread::yield();
}

namespace {

// A socket on a free loopback port, listening when `listen` says so; sets
// `port`. Closes what it made and throws when any step fails.
int BindLoopback(bool listen, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, so bind picks a free one and getsockname reads back which. The
  // parameter hides the function of the same name, hence ::listen.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listen && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string LoopbackUrl(int port, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

// The kernel completes TCP connections into the backlog, so a client connects and then waits in
// vain for the TLS handshake.
SilentServer::SilentServer() { fd_ = BindLoopback(/*listen=*/true, port_); }

SilentServer::~SilentServer() { ::close(fd_); }

std::string SilentServer::Url(const std::string& path) const { return LoopbackUrl(port_, path); }

ScriptedTlsServer::ScriptedTlsServer(const CertFiles& cert, std::string reply)
    : ScriptedTlsServer(cert, std::move(reply), "", std::chrono::milliseconds(0)) {}

ScriptedTlsServer::ScriptedTlsServer(const CertFiles& cert, std::string reply, std::string dribble,
                                     std::chrono::milliseconds every)
    : reply_(std::move(reply)), dribble_(std::move(dribble)), every_(every) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.Cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, cert.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // SSL_CTX_free accepts null, so this also covers a context that could not be made.
    SSL_CTX_free(ctx);
    throw std::runtime_error("scripted TLS server: cannot load " + cert.Cert);
  }
  ctx_ = ctx;
  fd_ = BindLoopback(/*listen=*/true, port_);
  // Started last, because serve() uses ctx_ and fd_ at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedTlsServer::~ScriptedTlsServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // The flag wakes a dribble from its sleep, and the shutdown makes a blocked accept4 fail, which
  // ends serve(). The descriptor is closed only after the join, so the thread cannot accept on a
  // reused number.
  cv_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string ScriptedTlsServer::Url(const std::string& path) const { return LoopbackUrl(port_, path); }

bool ScriptedTlsServer::sleep(std::chrono::milliseconds time) {
  std::unique_lock lock(mu_);
  // True when the whole time has passed. The predicate ignores spurious wake-ups and returns at
  // once if the stop came before the wait.
  return !cv_.wait_for(lock, time, [this] { return stopping_; });
}

void ScriptedTlsServer::serve() {
  // A client that has gone makes the next write fail with EPIPE, which is
  // how a dribble learns to stop, rather than a SIGPIPE ending the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // One client at a time: while one is being dribbled to, later ones wait in the backlog.
  while (true) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, client);
    // A failed handshake, such as a client rejecting the certificate, skips to the cleanup and the
    // next client.
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the head, which may be split across reads. A client
      // that stops sending early is still sent the reply.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // A status line as reply and one header line as dribble make a head that never ends. Without
      // a dribble the connection closes right after the reply.
      bool listening = reply_.empty() || SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size())) > 0;
      while (listening && !dribble_.empty() && sleep(every_)) {
        listening = SSL_write(ssl, dribble_.data(), static_cast<int>(dribble_.size())) > 0;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(client);
  }
}

// Without a listen the kernel refuses connections, while holding the socket keeps the port from
// being given to another program.
ClosedPort::ClosedPort() { fd_ = BindLoopback(/*listen=*/false, port_); }

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::Url(const std::string& path) const { return LoopbackUrl(port_, path); }

}  // namespace kelvo::testing
