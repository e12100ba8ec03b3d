// kelvo-test-update-server: the update server of the end-to-end tests and the
// demo. It serves one directory over TLS on loopback, like the maker's server
// does: a file that exists answers 200 with its length declared, anything else
// 404 with a short text body. Our own server rather than a stock one, so that
// the tests, the demo and the fault cases (stalls, cut bodies) share one
// program whose every answer we decide.
//
// kelvo-test-update-server --root DIR --cert FILE --key FILE [--port N]
//     [--host ADDR] [--rate BYTES_PER_SECOND] [--access-log FILE] [--ready-file FILE]
//     [--chunked 1] [--connection-log FILE] [--keep-alive-requests N]
//     [--fault KIND --fault-path URL_PATH [--fault-bytes N] [--fault-interval-ms MS]]
// --chunked 1: every file is sent in chunks, with no length declared.
// --connection-log notes "<client port> <path>" per request, which tells the
// connections apart; --keep-alive-requests is how many requests one
// connection serves (default 5, cpp-httplib's).
// Faults, for the request of URL_PATH only (every other answer stays normal;
// the kinds and the body faults are support/server_faults.h, which the unit
// tests' server shares):
//   cut            the whole length is declared, N bytes are sent, the
//                  connection is closed
//   stall          the whole length is declared, N bytes are sent, then
//                  nothing more until the server is stopped
//   trickle        the whole length is declared, N bytes are sent, then one
//                  byte every MS milliseconds (default 1000)
//   slow-head      302 to a second server on loopback that sends the status
//                  line and then one header line every MS milliseconds
//                  (default 1000), never ending the head: this server
//                  writes a head whole, so it cannot dribble one itself
//   exit           the server ends at once, without an answer: it is down
//                  from then on
//   redirect-http  302 to the same path over plain HTTP
//   status         the answer has status N (--fault-bytes) and a short body
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "support/server_faults.h"
#include "support/tls_server.h"

namespace {

using kelvo::testing::FaultKind;

struct Options {
  std::string root;
  std::string cert;
  std::string key;
  std::string host = "127.0.0.1";
  int port = 8443;
  long long rate = 0;  // bytes per second; 0: as fast as the link goes
  std::string accessLog;
  std::string readyFile;
  std::string connectionLog;
  long long keepAliveRequests = 5;
  std::optional<FaultKind> fault;
  std::string faultPath;
  long long faultBytes = 0;
  long long faultIntervalMs = 1000;
  bool chunked = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--root")
      o.root = value;
    else if (flag == "--cert")
      o.cert = value;
    else if (flag == "--key")
      o.key = value;
    else if (flag == "--host")
      o.host = value;
    else if (flag == "--port")
      o.port = std::atoi(value.c_str());
    else if (flag == "--rate")
      o.rate = std::atoll(value.c_str());
    else if (flag == "--access-log")
      o.accessLog = value;
    else if (flag == "--ready-file")
      o.readyFile = value;
    else if (flag == "--connection-log")
      o.connectionLog = value;
    else if (flag == "--keep-alive-requests")
      o.keepAliveRequests = std::atoll(value.c_str());
    else if (flag == "--fault") {
      // An empty kind is no fault, as it always was.
      o.fault = value.empty() ? std::nullopt : kelvo::testing::ParseFaultKind(value);
      if (!value.empty() && !o.fault) return false;
    } else if (flag == "--fault-path")
      o.faultPath = value;
    else if (flag == "--fault-bytes")
      o.faultBytes = std::atoll(value.c_str());
    else if (flag == "--fault-interval-ms")
      o.faultIntervalMs = std::atoll(value.c_str());
    else if (flag == "--chunked")
      o.chunked = value == "1";
    else
      return false;
  }
  return !o.root.empty() && !o.cert.empty() && !o.key.empty() && o.port > 0 && o.keepAliveRequests > 0 &&
         o.fault.has_value() == !o.faultPath.empty() && o.faultBytes >= 0 && o.faultIntervalMs > 0;
}

// Only paths made of plain segments are served: no "..", no empty or "." parts.
bool SafeUrlPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

class AccessLog {
 public:
  explicit AccessLog(const std::string& path) {
    if (!path.empty()) out_.open(path, std::ios::app);
  }
  void Record(const std::string& method, const std::string& path, int status) {
    if (!out_.is_open()) return;
    std::lock_guard<std::mutex> lock(mu_);
    out_ << method << ' ' << path << ' ' << status << '\n' << std::flush;
  }
  void RecordConnection(int clientPort, const std::string& path) {
    if (!out_.is_open()) return;
    std::lock_guard<std::mutex> lock(mu_);
    out_ << clientPort << ' ' << path << '\n' << std::flush;
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

// Sends the file; with a rate, paced so that a small file takes long enough
// for a progress bar to be seen moving. A cut, a stall or a trickle takes
// over once --fault-bytes are out; the declared length is always the file's.
void ServeFile(const Options& o, const std::string& file, long long size, httplib::Response& res, bool faulty) {
  static const auto never = std::make_shared<kelvo::testing::StopSignal>();
  kelvo::testing::BodyPlan plan;
  plan.Rate = o.rate;
  plan.Chunked = o.chunked;
  if (faulty) {
    plan.Fault = o.fault;
    plan.FaultAfter = static_cast<size_t>(o.faultBytes);
    plan.TrickleEvery = std::chrono::milliseconds(o.faultIntervalMs);
  }
  // The server runs until it is killed, so a stalled body is held for good.
  kelvo::testing::ServeBody(res, kelvo::testing::FileBody(file, static_cast<size_t>(size)), plan, never);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::cerr << "usage: kelvo-test-update-server --root DIR --cert FILE --key FILE [--port N] [--host ADDR]"
                 " [--rate BYTES_PER_SECOND] [--access-log FILE] [--ready-file FILE]"
                 " [--chunked 1] [--connection-log FILE] [--keep-alive-requests N]"
                 " [--fault "
              << kelvo::testing::FaultKindNames()
              << " --fault-path URL_PATH"
                 " [--fault-bytes N] [--fault-interval-ms MS]]\n";
    return 64;
  }
  httplib::SSLServer server(o.cert.c_str(), o.key.c_str());
  if (!server.is_valid()) {
    std::cerr << "kelvo-test-update-server: cannot load " << o.cert << " / " << o.key << "\n";
    return 1;
  }
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(static_cast<size_t>(o.keepAliveRequests));
  AccessLog access(o.accessLog);
  AccessLog connections(o.connectionLog);
  std::unique_ptr<kelvo::testing::ScriptedTlsServer> slowHead;
  if (o.fault == FaultKind::kSlowHead) {
    slowHead = std::make_unique<kelvo::testing::ScriptedTlsServer>(kelvo::testing::CertFiles{o.cert, o.key},
                                                                   "HTTP/1.1 200 OK\r\n", "X-Wait: a moment more\r\n",
                                                                   std::chrono::milliseconds(o.faultIntervalMs));
  }

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    connections.RecordConnection(req.remote_port, req.path);
    struct stat st {};
    const std::string file = o.root + req.path;
    const bool faulty = o.fault && req.path == o.faultPath;
    if (faulty && o.fault == FaultKind::kExit) {
      access.Record(req.method, req.path, 0);
      std::_Exit(0);
    }
    if (faulty && o.fault == FaultKind::kStatus) {
      res.status = static_cast<int>(o.faultBytes);
      res.set_content("the server is in trouble\n", "text/plain; charset=utf-8");
    } else if (faulty && o.fault == FaultKind::kSlowHead) {
      res.set_redirect(slowHead->Url(req.path), 302);
    } else if (faulty && o.fault == FaultKind::kRedirectHttp) {
      res.set_redirect("http://" + o.host + ":" + std::to_string(o.port) + req.path, 302);
    } else if (SafeUrlPath(req.path) && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      res.status = 200;
      ServeFile(o, file, static_cast<long long>(st.st_size), res, faulty);
    } else {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
    access.Record(req.method, req.path, res.status);
  });

  if (!server.bind_to_port(o.host.c_str(), o.port)) {
    std::cerr << "kelvo-test-update-server: cannot listen on " << o.host << ":" << o.port << "\n";
    return 1;
  }
  // Connections queue on the bound socket from here on, so the file may
  // announce readiness before the accept loop runs.
  if (!o.readyFile.empty()) std::ofstream(o.readyFile) << o.port << '\n';
  return server.listen_after_bind() ? 0 : 1;
}
