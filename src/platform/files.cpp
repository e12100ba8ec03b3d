/*
 * Wraps descriptor calls so that an interrupted open, mkdir, read or write is repeated and a
 * failure comes back as an Error with its errno. Both ways of opening share one helper, which
 * hands the descriptor to a File that owns it. The read and write helpers take a bare descriptor,
 * which stays the caller's to close.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelvo::platform {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

Result<File> Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SysError("open", path, errno));
  return File(fd);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were merely overwritten. Without the self-check, moving
    // an object onto itself would close the descriptor it should keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

File::~File() {
  // Whoever needs the result of closing calls Close.
  if (fd_ >= 0) ::close(fd_);
}

int File::Release() { return std::exchange(fd_, -1); }

// Releasing first leaves -1 behind, so the destructor does not close the number again. On an empty
// File this closes -1 and reports EBADF.
Status File::Close(const std::string& name) {
  // Linux releases the descriptor even when close fails, EINTR included:
  // retrying could close a descriptor another thread has just been given.
  if (::close(Release()) != 0) return Fail(SysError("close", name, errno));
  return {};
}

Result<File> OpenFile(const std::string& path, int flags) { return Open(path, flags, 0); }

Result<File> CreateFile(const std::string& path, int flags, mode_t mode) { return Open(path, flags | O_CREAT, mode); }

Status MakeDir(const std::string& path, mode_t mode) {
  int rc;
  do {
    rc = ::mkdir(path.c_str(), mode);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(SysError("mkdir", path, errno));
  return {};
}

Result<bool> MakeDirUnlessPresent(const std::string& path, mode_t mode) {
  auto made = MakeDir(path, mode);
  if (made) return true;
  // EEXIST also comes back for a plain file, so false does not prove that `path` is a directory.
  if (made.error().Errno() == EEXIST) return false;
  return Fail(made.error());
}

Status WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("write", name, errno));
    // No progress and no error: waiting would only spin.
    if (n == 0) return Fail(SysError("write", name, EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> ReadSome(int fd, char* buffer, std::size_t capacity, const std::string& name) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(SysError("read", name, errno));
  }
}

Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit) {
  auto file = OpenFile(path, O_RDONLY);
  if (!file) return Fail(file.error());
  std::string content;
  char piece[kReadPiece];
  while (true) {
    // Never more than one byte past the limit: that byte alone decides.
    const std::size_t room = limit - content.size();
    // With a limit of 100000 and 65536 bytes already held, room is 34464 and at most 34465 bytes
    // are requested. The addition happens only when room is below the piece size, so a huge limit
    // cannot overflow it.
    const std::size_t want = room < sizeof piece ? room + 1 : sizeof piece;
    const auto n = ReadSome(file->Fd(), piece, want, path);
    if (!n) return Fail(n.error());
    if (*n == 0) return content;
    if (*n > room) return Fail(SysError("read", path, EFBIG));
    content.append(piece, *n);
  }
}

}  // namespace kelvo::platform
