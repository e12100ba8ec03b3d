/*
 * Answers HTTP requests with bodies that can be paced, cut, stalled or trickled on purpose. A
 * range request is first reduced to a start offset, then the body, or a slice of it, is handed to
 * cpp-httplib as a callback that supplies one piece per call. That callback runs after the handler
 * has returned, so it shares ownership of the body, the pacer and the stop signal. The stop signal
 * lets a deliberately hanging answer end when the server shuts down.
 */
#include "support/server_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo::testing {

namespace {

// The one table behind both parsing and the list of names; its size is spelled out, so a new kind
// needs the count raised too.
constexpr std::array<std::pair<FaultKind, std::string_view>, 7> kFaultNames{{
    {FaultKind::kCut, "cut"},
    {FaultKind::kStall, "stall"},
    {FaultKind::kTrickle, "trickle"},
    {FaultKind::kSlowHead, "slow-head"},
    {FaultKind::kExit, "exit"},
    {FaultKind::kRedirectHttp, "redirect-http"},
    {FaultKind::kStatus, "status"},
}};

class MemorySource : public BodySource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t Size() const override { return bytes_.size(); }
  std::size_t Read(std::size_t offset, char* buf, std::size_t n) const override {
    // The check also keeps the subtraction below from wrapping around.
    if (offset >= bytes_.size()) return 0;
    n = std::min(n, bytes_.size() - offset);
    std::memcpy(buf, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
};

// Reads the file on demand instead of holding it in memory. A file that cannot be opened still
// reports the given size but yields no bytes, which ServeBody turns into a dropped connection.
class FileSource : public BodySource {
 public:
  FileSource(const std::string& path, std::size_t size)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), size_(size) {}
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Size() const override { return size_; }
  std::size_t Read(std::size_t offset, char* buf, std::size_t n) const override {
    std::size_t got = 0;
    while (fd_ >= 0 && got < n) {
      // pread leaves the file position alone, so concurrent answers can share one descriptor.
      const ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      // End of file or an error ends the loop with the bytes gathered so far, so a short count is
      // possible.
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  std::size_t size_;
};

// The bytes of another body from `from` on.
class SliceSource : public BodySource {
 public:
  // whole_ is declared before from_ and so is initialised first, which the call to Size() depends
  // on. A start past the end is held to the end and gives an empty slice.
  SliceSource(std::shared_ptr<const BodySource> whole, std::size_t from)
      : whole_(std::move(whole)), from_(std::min(from, whole_->Size())) {}
  std::size_t Size() const override { return whole_->Size() - from_; }
  std::size_t Read(std::size_t offset, char* buf, std::size_t n) const override {
    if (offset >= Size()) return 0;
    return whole_->Read(from_ + offset, buf, std::min(n, Size() - offset));
  }

 private:
  std::shared_ptr<const BodySource> whole_;
  std::size_t from_;
};

// Paces a body like a link of `rate` bytes per second: each piece leaves when
// the link would have carried the bytes before it, counted from the answer's
// start. A client that is slow to read for a moment then finds the bytes
// waiting, as behind a real link, instead of the lost moment slowing the rest.
class Pacer {
 public:
  explicit Pacer(long long rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
  void Sent(std::size_t bytesSoFar) const {
    // A rate of zero or less means no pacing.
    if (rate_ <= 0) return;
    // At 1000 bytes per second, 500 bytes sent give 500000 microseconds: the next piece waits
    // until half a second after the start. If that moment has passed, there is no wait.
    std::this_thread::sleep_until(start_ +
                                  std::chrono::microseconds(static_cast<long long>(bytesSoFar) * 1000000 / rate_));
  }

 private:
  long long rate_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
  for (const auto& [kind, text] : kFaultNames) {
    if (text == name) return kind;
  }
  // Names must match exactly, case included.
  return std::nullopt;
}

std::string FaultKindNames() {
  std::string names;
  for (const auto& [kind, text] : kFaultNames) {
    if (!names.empty()) names += '|';
    names += text;
  }
  return names;
}

void StopSignal::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Wakes every waiting answer, since several connections may hang at once.
  cv_.notify_all();
}

void StopSignal::Wait() {
  std::unique_lock lock(mu_);
  // The predicate covers both spurious wake-ups and a stop that came before the wait began.
  cv_.wait(lock, [this] { return stopping_; });
}

bool StopSignal::Sleep(std::chrono::milliseconds time) {
  std::unique_lock lock(mu_);
  // True when the full time passed, false when the stop cut it short.
  return !cv_.wait_for(lock, time, [this] { return stopping_; });
}

std::shared_ptr<const BodySource> MemoryBody(std::string bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}

std::shared_ptr<const BodySource> FileBody(const std::string& path, std::size_t size) {
  return std::make_shared<FileSource>(path, size);
}

void ServeBody(httplib::Response& res, std::shared_ptr<const BodySource> body, const BodyPlan& plan,
               std::shared_ptr<StopSignal> stop) {
  // Without a set piece, a paced body goes out in about twenty pieces a second: a rate of 100000
  // gives 5000 bytes. The clamp keeps a rate of 10 from giving 0, and a rate of 1000000 from
  // exceeding 16384.
  const std::size_t piece = plan.Piece > 0  ? plan.Piece
                            : plan.Rate > 0 ? static_cast<std::size_t>(std::clamp<long long>(plan.Rate / 20, 1, 16384))
                                            : 65536;
  // The pace counts from here, the moment the answer is made.
  auto pacer = std::make_shared<const Pacer>(plan.Rate);
  // A plan with a fault takes the fixed-length path even if it asks for chunks, so the client
  // knows the promised length and can tell that bytes are missing.
  if (plan.Chunked && !plan.Fault) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [body, piece, pacer](std::size_t offset, httplib::DataSink& sink) {
                                       std::vector<char> buf(piece);
                                       const std::size_t got = body->Read(offset, buf.data(), buf.size());
                                       // In chunked form the end of the source ends the body; its
                                       // reported size is not used.
                                       if (got == 0) {
                                         sink.done();
                                         return true;
                                       }
                                       if (!sink.write(buf.data(), got)) return false;
                                       pacer->Sent(offset + got);
                                       return true;
                                     });
    return;
  }
  // This size is announced up front, so the source has to deliver exactly that many bytes.
  const std::size_t size = body->Size();
  res.set_content_provider(
      size, "application/octet-stream",
      [body, piece, pacer, plan, stop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t n = std::min(piece, length);
        // The offset counts from the start of this answer, so in a partial answer the fault
        // position is relative to the slice.
        if (plan.Fault && offset >= plan.FaultAfter) {
          switch (*plan.Fault) {
            case FaultKind::kTrickle:
              // A stop during the pause drops the connection instead of sending another piece.
              if (!stop->Sleep(plan.TrickleEvery)) return false;
              n = std::min(plan.TricklePiece, length);
              break;
            case FaultKind::kStall:
              // The head and the first bytes are out; nothing more comes
              // for as long as the server runs.
              stop->Wait();
              // Reached only after the stop, and ends the answer unfinished.
              return false;
            case FaultKind::kCut:
            default:  // not a fault of a body: cut it too
              // Returning false makes the server drop the connection.
              return false;
          }
        } else if (plan.Fault) {
          // Shortens the last good piece to end exactly at the fault. With FaultAfter 1000 and
          // pieces of 600, the calls send 600, then 400, and the next one starts at 1000 and meets
          // the fault.
          n = std::min(n, plan.FaultAfter - offset);
        }
        std::vector<char> buf(n);
        const std::size_t got = body->Read(offset, buf.data(), n);
        // No bytes although some are still owed means the source is shorter than announced; the
        // connection is dropped.
        if (got == 0) return false;
        if (!sink.write(buf.data(), got)) return false;
        // Pacing follows the write, so the first piece leaves at once.
        pacer->Sent(offset + got);
        return true;
      });
}

std::optional<std::size_t> TakeRangeStart(const httplib::Request& req) {
  // Taken away from cpp-httplib, which would cut the body itself after the
  // handler, whatever status the handler chose (0.11 does it even for 200).
  const_cast<httplib::Request&>(req).ranges.clear();
  if (!req.has_header("Range")) return std::nullopt;
  const std::string value = req.get_header_value("Range");
  constexpr std::string_view kPrefix = "bytes=";
  // Only an open-ended range such as "bytes=500-" is taken. "bytes=0-99", "bytes=-500" and
  // "bytes=-" all give nullopt, and the caller then serves the whole body.
  if (!value.starts_with(kPrefix) || !value.ends_with('-') || value.size() == kPrefix.size() + 1) return std::nullopt;
  const std::string digits = value.substr(kPrefix.size(), value.size() - kPrefix.size() - 1);
  // Eighteen digits fit in 64 bits, so stoull cannot overflow.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

void ServeRange(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const BodySource> body,
                const BodyPlan& plan, std::shared_ptr<StopSignal> stop, bool honourRange) {
  // Called even when the range will be ignored, because it also clears the library's own parsed
  // ranges.
  const std::optional<std::size_t> from = TakeRangeStart(req);
  if (!from || !honourRange) {
    res.status = 200;
    ServeBody(res, std::move(body), plan, std::move(stop));
    return;
  }
  const std::size_t size = body->Size();
  // A start equal to the size is already out of range, so an empty body refuses every range.
  if (*from >= size) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    res.set_content("range not satisfiable\n", "text/plain; charset=utf-8");
    return;
  }
  res.status = 206;
  // The last position is inclusive: a start of 400 in 1000 bytes gives "bytes 400-999/1000" and a
  // slice of 600.
  res.set_header("Content-Range",
                 "bytes " + std::to_string(*from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  BodyPlan rest = plan;
  // A partial answer goes out with a fixed length, whatever the plan says.
  rest.Chunked = false;
  ServeBody(res, std::make_shared<SliceSource>(std::move(body), *from), rest, std::move(stop));
}

}  // namespace kelvo::testing
