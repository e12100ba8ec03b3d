// Files through descriptors: one that closes itself, opening and creating
// with EINTR retried, writing a whole buffer, reading a whole file up to a
// limit. Errors read "op <path>: <reason>", as SysError forms them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::platform {

// An open descriptor, closed when the object goes away; move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.Release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer closes it.
  int Release();
  // Closes now, for callers to whom the result of closing matters
  // ("close <name>: <reason>"); the descriptor is gone either way.
  Status Close(const std::string& name);

 private:
  int fd_ = -1;
};

// open(2) of an existing file with O_CLOEXEC added ("open <path>: <reason>").
Result<File> OpenFile(const std::string& path, int flags);
// open(2) with O_CREAT and O_CLOEXEC added: a new file gets `mode` through
// the umask ("open <path>: <reason>").
Result<File> CreateFile(const std::string& path, int flags, mode_t mode);

// mkdir(2) of one directory, EINTR retried ("mkdir <path>: <reason>").
Status MakeDir(const std::string& path, mode_t mode);
// MakeDir that takes an entry already at `path` for success, as the state
// and runtime directories made on first use want: true when this call made
// the directory.
Result<bool> MakeDirUnlessPresent(const std::string& path, mode_t mode);

// Writes all of `bytes`, going on after short writes and EINTR; a failure
// reads "write <name>: <reason>" and keeps the errno of the write that
// failed (EIO for one that wrote nothing).
Status WriteAll(int fd, std::string_view bytes, const std::string& name);

// One read(2) of up to `capacity` bytes, EINTR retried: the count (0 at the
// end), or "read <name>: <reason>" with its errno.
Result<std::size_t> ReadSome(int fd, char* buffer, std::size_t capacity, const std::string& name);

// The whole content of `path`; a file longer than `limit` bytes fails with
// "read <path>: File too large" once the byte past the limit arrives, so
// memory stays bounded whatever lies there (an endless device included).
Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit);

}  // namespace kelvo::platform
