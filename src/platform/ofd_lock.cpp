#include "platform/ofd_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace kelvo::platform {
namespace {

// A write lock on the whole file: it conflicts with every other lock there.
struct flock WholeFileWriteLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;  // the kernel requires 0 for open-file-description locks
  return lock;
}

}  // namespace

Result<OfdLockAttempt> TryOfdLock(const std::string& path, mode_t mode) {
  auto file = CreateFile(path, O_RDWR | O_NOCTTY, mode);
  if (!file) return Fail(file.error());
  // Each turn either takes the lock or names a holder; only a lock that is
  // let go of between the two calls brings another turn.
  while (true) {
    struct flock lock = WholeFileWriteLock();
    if (::fcntl(file->Fd(), F_OFD_SETLK, &lock) == 0) {
      OfdLockAttempt taken;
      taken.Lock = OfdLock(std::move(*file));
      return taken;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return Fail(SysError("fcntl", path, errno));
    struct flock probe = WholeFileWriteLock();
    if (::fcntl(file->Fd(), F_OFD_GETLK, &probe) != 0) return Fail(SysError("fcntl", path, errno));
    if (probe.l_type == F_UNLCK) continue;
    // An open-file-description lock reports -1, a holder in another PID namespace 0.
    return OfdLockAttempt{.Lock = std::nullopt, .Holder = probe.l_pid > 0 ? probe.l_pid : 0};
  }
}

}  // namespace kelvo::platform
