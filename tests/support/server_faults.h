// The faults the two HTTPS test servers inject, named once for both: the unit
// tests' in-process TestServer and the end-to-end tests' update server
// (kelvo-test-update-server --fault KIND). What goes wrong in a body (cut,
// stall, trickle) and a link's pace are carried out here, once, for a body
// from memory or from a file; a head that never ends is ScriptedTlsServer's
// (tls_server.h); the other faults are whole answers that only the update
// server gives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace kelvo::testing {

enum class FaultKind {
  kCut,           // the whole length is declared, N bytes are sent, the connection is closed
  kStall,         // the whole length is declared, N bytes are sent, then nothing until the server stops
  kTrickle,       // the whole length is declared, N bytes are sent, then a few bytes at a time, slowly
  kSlowHead,      // the head never ends: one header line at a time
  kExit,          // the server ends at once, without an answer
  kRedirectHttp,  // a redirect to the same path over plain HTTP
  kStatus,        // an answer with status N and a short body
};

// By the names the update server's --fault takes: "cut", "stall", "trickle",
// "slow-head", "exit", "redirect-http", "status".
std::optional<FaultKind> ParseFaultKind(std::string_view name);
// Every name, in the order above, joined by '|': for a usage line.
std::string FaultKindNames();

// Set when a server stops, so that a body held back by a fault lets go.
class StopSignal {
 public:
  void Stop();
  void Wait();
  // False when the server stops within `time`.
  bool Sleep(std::chrono::milliseconds time);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// The bytes of a body.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::size_t Size() const = 0;
  // Up to `n` bytes from `offset`; fewer only at the end, 0 past it or when
  // the bytes cannot be read.
  virtual std::size_t Read(std::size_t offset, char* buf, std::size_t n) const = 0;
};

std::shared_ptr<const BodySource> MemoryBody(std::string bytes);
// The file is opened now and read as it is sent; `size` is what is declared.
// A file that cannot be opened reads as nothing, so its answer is cut.
std::shared_ptr<const BodySource> FileBody(const std::string& path, std::size_t size);

// How a body leaves the server.
struct BodyPlan {
  // Bytes per second, as a link of that rate carries them counted from the
  // answer's start, so a client slow to read for a moment finds the bytes
  // waiting; 0: as fast as the link goes.
  long long Rate = 0;
  // Bytes per write; 0: a twentieth of the rate (1 B to 16 KiB), or 64 KiB.
  std::size_t Piece = 0;
  // Sent in chunks, no length declared. Only for a body without a fault.
  bool Chunked = false;
  // kCut, kStall or kTrickle, taking over once FaultAfter bytes are sent;
  // none: the whole body.
  std::optional<FaultKind> Fault;
  std::size_t FaultAfter = 0;
  // kTrickle: TricklePiece bytes every TrickleEvery.
  std::size_t TricklePiece = 1;
  std::chrono::milliseconds TrickleEvery{1000};
};

// Makes `res` send `body` as `plan` says. Whatever the plan does to the body,
// a declared length is the whole body's. A fault that holds the body back
// ends when `stop` is set, closing the connection.
void ServeBody(httplib::Response& res, std::shared_ptr<const BodySource> body, const BodyPlan& plan,
               std::shared_ptr<StopSignal> stop);

// The first byte a request asks for with "Range: bytes=N-", the one form
// the board sends; nothing for a request without a Range or with another
// form. The request's ranges are taken from cpp-httplib, which would
// otherwise cut the body itself, so that the handler's answer goes out as
// the handler makes it. Every handler that may meet a Range calls it.
std::optional<std::size_t> TakeRangeStart(const httplib::Request& req);

// Answers a GET of `body` as a server that honours "Range: bytes=N-": 206
// with "Content-Range: bytes N-<last>/<size>" and the bytes from N, sent as
// `plan` says (a fault's FaultAfter counts from N); 416 with "bytes */<size>"
// for N at or past the end; 200 and the whole body without a Range, or
// always when `honourRange` is false (a server that ignores it).
void ServeRange(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const BodySource> body,
                const BodyPlan& plan, std::shared_ptr<StopSignal> stop, bool honourRange = true);

}  // namespace kelvo::testing
