// A write lock on a whole file that belongs to one open file description
// (F_OFD_SETLK), not to the process. A classic fcntl lock is dropped by any
// close of that file anywhere in the process (a probe of its holder, for
// one); this one lasts until its own descriptor closes: when the value is
// destroyed, or when the process ends, however it ends. The descriptor is
// close-on-exec, so no child keeps the lock alive after us.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"

namespace kelvo::platform {

struct OfdLockAttempt;

class OfdLock {
 public:
  OfdLock(OfdLock&&) noexcept = default;
  OfdLock& operator=(OfdLock&&) noexcept = default;

 private:
  friend Result<OfdLockAttempt> TryOfdLock(const std::string& path, mode_t mode);
  explicit OfdLock(File file) : file_(std::move(file)) {}

  File file_;
};

// One attempt: the lock, or the PID of a process whose lock on the file
// keeps it out (0 when the kernel cannot tell: an open-file-description
// lock, a process of another PID namespace).
struct OfdLockAttempt {
  std::optional<OfdLock> Lock;
  pid_t Holder = 0;
};

// Opens `path` read-write (created with `mode` through the umask when
// missing) and takes the lock unless another lock on the file conflicts;
// never waits. Errors: the open or fcntl failure naming `path`.
Result<OfdLockAttempt> TryOfdLock(const std::string& path, mode_t mode);

}  // namespace kelvo::platform
