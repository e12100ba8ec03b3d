#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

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

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Error NotRegular(const std::string& path, mode_t mode) {
  return Error::New(fmt::format("open {}: the operation log must be a regular file, this is {}", path, KindOf(mode)));
}

}  // namespace

Result<int> OpenLogFile(const std::string& path, mode_t mode) {
  // Not following a link and not waiting for a FIFO's reader: whoever can
  // put a name in the working directory must not choose where root writes.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat lst {};
    if ((err == ELOOP || err == ENXIO) && ::lstat(path.c_str(), &lst) == 0 &&
        !S_ISREG(lst.st_mode)) {
      return Fail(NotRegular(path, lst.st_mode));
    }
    return Fail(SysError("open", path, err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(SysError("fstat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(NotRegular(path, st.st_mode));
  }
  // Writes to a regular file never block anyway; the flag was only for the open.
  (void)::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

std::shared_ptr<LogOutput> FileLogOutput(int fd, std::string name) {
  return std::make_shared<FdLogOutput>(fd, std::move(name));
}

}  // namespace kelvo::platform
