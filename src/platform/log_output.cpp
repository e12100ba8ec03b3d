#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/logger.h"

namespace kelvo::platform {
namespace {

class FdLogOutput final : public LogOutput {
 public:
  FdLogOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FdLogOutput() override {
    if (fd_ >= 0) ::close(fd_);  // the result of closing is of no use to anyone
  }
  FdLogOutput(const FdLogOutput&) = delete;
  FdLogOutput& operator=(const FdLogOutput&) = delete;

  // One write(2) per line so that the file holds every finished event even
  // if the process dies right after. A short write (disk nearly full) is
  // continued rather than left as half a line followed by the next one.
  Status WriteLine(std::string_view line) override {
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("write", name_, errno));
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

std::shared_ptr<LogOutput> FileLogOutput(int fd, std::string name) {
  return std::make_shared<FdLogOutput>(fd, std::move(name));
}

}  // namespace kelvo::platform
