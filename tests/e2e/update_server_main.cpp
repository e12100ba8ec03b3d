// kelvo-test-update-server: the update server of the end-to-end tests and the
// demo. It serves one directory over TLS on loopback, like the maker's server
// does: a file that exists answers 200 with its length declared, anything else
// 404 with a short text body. Our own server rather than a stock one, so that
// the tests, the demo and the fault cases (stalls, cut bodies) share one
// program whose every answer we decide.
//
// kelvo-test-update-server --root DIR --cert FILE --key FILE [--port N]
//     [--host ADDR] [--rate BYTES_PER_SECOND] [--access-log FILE] [--ready-file FILE]
//     [--chunked 1] [--connection-log FILE] [--keep-alive-requests N] [--ignore-range 1]
//     [--fault KIND --fault-path URL_PATH [--fault-bytes N] [--fault-interval-ms MS]]
// --chunked 1: every file is sent in chunks, with no length declared.
// A file is served from byte N on with 206 for "Range: bytes=N-" (416 for N
// at or past its end), unless --ignore-range 1: then always whole, with 200.
// The access log notes "<method> <path> <status>", followed by " <Range>"
// (the header as received) for a request that has one.
// --connection-log notes "<client port> <path>" per request, which tells the
// connections apart; --keep-alive-requests is how many requests one
// connection serves (default 5, cpp-httplib's).
// Faults, for the request of URL_PATH only (every other answer stays normal;
// the kinds and the body faults are support/server_faults.h, which the unit
// tests' server shares):
//   cut            the whole length is declared, N bytes are sent, the
//                  connection is closed (for a Range request: the length
//                  and the bytes from its start)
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
  std::string Root;
  std::string Cert;
  std::string Key;
  std::string Host = "127.0.0.1";
  int Port = 8443;
  long long Rate = 0;  // bytes per second; 0: as fast as the link goes
  std::string AccessLog;
  std::string ReadyFile;
  std::string ConnectionLog;
  long long KeepAliveRequests = 5;
  std::optional<FaultKind> Fault;
  std::string FaultPath;
  long long FaultBytes = 0;
  long long FaultIntervalMs = 1000;
  bool Chunked = false;
  bool IgnoreRange = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--root")
      o.Root = value;
    else if (flag == "--cert")
      o.Cert = value;
    else if (flag == "--key")
      o.Key = value;
    else if (flag == "--host")
      o.Host = value;
    else if (flag == "--port")
      o.Port = std::atoi(value.c_str());
    else if (flag == "--rate")
      o.Rate = std::atoll(value.c_str());
    else if (flag == "--access-log")
      o.AccessLog = value;
    else if (flag == "--ready-file")
      o.ReadyFile = value;
    else if (flag == "--connection-log")
      o.ConnectionLog = value;
    else if (flag == "--keep-alive-requests")
      o.KeepAliveRequests = std::atoll(value.c_str());
    else if (flag == "--fault") {
      // An empty kind is no fault, as it always was.
      o.Fault = value.empty() ? std::nullopt : kelvo::testing::ParseFaultKind(value);
      if (!value.empty() && !o.Fault) return false;
    } else if (flag == "--fault-path")
      o.FaultPath = value;
    else if (flag == "--fault-bytes")
      o.FaultBytes = std::atoll(value.c_str());
    else if (flag == "--fault-interval-ms")
      o.FaultIntervalMs = std::atoll(value.c_str());
    else if (flag == "--chunked")
      o.Chunked = value == "1";
    else if (flag == "--ignore-range")
      o.IgnoreRange = value == "1";
    else
      return false;
  }
  return !o.Root.empty() && !o.Cert.empty() && !o.Key.empty() && o.Port > 0 && o.KeepAliveRequests > 0 &&
         o.Fault.has_value() == !o.FaultPath.empty() && o.FaultBytes >= 0 && o.FaultIntervalMs > 0;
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
  void Record(const std::string& method, const std::string& path, int status, const std::string& range = "") {
    if (!out_.is_open()) return;
    std::lock_guard<std::mutex> lock(mu_);
    out_ << method << ' ' << path << ' ' << status << (range.empty() ? "" : " " + range) << '\n' << std::flush;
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
void ServeFile(const Options& o, const std::string& file, long long size, const httplib::Request& req,
               httplib::Response& res, bool faulty) {
  static const auto never = std::make_shared<kelvo::testing::StopSignal>();
  kelvo::testing::BodyPlan plan;
  plan.Rate = o.Rate;
  plan.Chunked = o.Chunked;
  if (faulty) {
    plan.Fault = o.Fault;
    plan.FaultAfter = static_cast<size_t>(o.FaultBytes);
    plan.TrickleEvery = std::chrono::milliseconds(o.FaultIntervalMs);
  }
  // The server runs until it is killed, so a stalled body is held for good.
  kelvo::testing::ServeRange(req, res, kelvo::testing::FileBody(file, static_cast<size_t>(size)), plan, never,
                             !o.IgnoreRange);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::cerr << "usage: kelvo-test-update-server --root DIR --cert FILE --key FILE [--port N] [--host ADDR]"
                 " [--rate BYTES_PER_SECOND] [--access-log FILE] [--ready-file FILE]"
                 " [--chunked 1] [--connection-log FILE] [--keep-alive-requests N] [--ignore-range 1]"
                 " [--fault "
              << kelvo::testing::FaultKindNames()
              << " --fault-path URL_PATH"
                 " [--fault-bytes N] [--fault-interval-ms MS]]\n";
    return 64;
  }
  httplib::SSLServer server(o.Cert.c_str(), o.Key.c_str());
  if (!server.is_valid()) {
    std::cerr << "kelvo-test-update-server: cannot load " << o.Cert << " / " << o.Key << "\n";
    return 1;
  }
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(static_cast<size_t>(o.KeepAliveRequests));
  AccessLog access(o.AccessLog);
  AccessLog connections(o.ConnectionLog);
  std::unique_ptr<kelvo::testing::ScriptedTlsServer> slowHead;
  if (o.Fault == FaultKind::kSlowHead) {
    slowHead = std::make_unique<kelvo::testing::ScriptedTlsServer>(kelvo::testing::CertFiles{o.Cert, o.Key},
                                                                   "HTTP/1.1 200 OK\r\n", "X-Wait: a moment more\r\n",
                                                                   std::chrono::milliseconds(o.FaultIntervalMs));
  }

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    connections.RecordConnection(req.remote_port, req.path);
    // Whatever the answer, cpp-httplib must not cut its body on its own.
    (void)kelvo::testing::TakeRangeStart(req);
    const std::string range = req.get_header_value("Range");
    struct stat st {};
    const std::string file = o.Root + req.path;
    const bool faulty = o.Fault && req.path == o.FaultPath;
    if (faulty && o.Fault == FaultKind::kExit) {
      access.Record(req.method, req.path, 0, range);
      std::_Exit(0);
    }
    if (faulty && o.Fault == FaultKind::kStatus) {
      res.status = static_cast<int>(o.FaultBytes);
      res.set_content("the server is in trouble\n", "text/plain; charset=utf-8");
    } else if (faulty && o.Fault == FaultKind::kSlowHead) {
      res.set_redirect(slowHead->Url(req.path), 302);
    } else if (faulty && o.Fault == FaultKind::kRedirectHttp) {
      res.set_redirect("http://" + o.Host + ":" + std::to_string(o.Port) + req.path, 302);
    } else if (SafeUrlPath(req.path) && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ServeFile(o, file, static_cast<long long>(st.st_size), req, res, faulty);
    } else {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
    access.Record(req.method, req.path, res.status, range);
  });

  if (!server.bind_to_port(o.Host.c_str(), o.Port)) {
    std::cerr << "kelvo-test-update-server: cannot listen on " << o.Host << ":" << o.Port << "\n";
    return 1;
  }
  // Connections queue on the bound socket from here on, so the file may
  // announce readiness before the accept loop runs.
  if (!o.ReadyFile.empty()) std::ofstream(o.ReadyFile) << o.Port << '\n';
  return server.listen_after_bind() ? 0 : 1;
}
