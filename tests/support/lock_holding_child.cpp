/*
 * Forks a child that takes the lock and then blocks until the parent lets go. Two pipes carry the
 * handshake: one tells the parent that the lock is held, the other ends the child when its write
 * end closes. The child must take the lock itself, since fcntl locks are not inherited across a
 * fork.
 */
#include "support/lock_holding_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kelvo::testing {

LockHoldingChild::LockHoldingChild(const std::string& path) {
  int locked[2], release[2];
  if (::pipe2(locked, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls here: the test process may have threads.
    ::close(locked[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0640);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK does not wait: if another process has the lock, the child exits and the parent sees
    // the pipe close.
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
    (void)!::write(locked[1], "L", 1);
    char c;
    (void)!::read(release[0], &c, 1);  // returns once the parent closes its end
    ::_exit(0);
  }
  ::close(locked[1]);
  ::close(release[0]);
  release_ = release[1];
  char c = 0;
  // One byte means locked, end of file means the child gave up. The parent's own write end had to
  // be closed first, or this read would never end.
  const bool ok = ::read(locked[0], &c, 1) == 1;
  ::close(locked[0]);
  if (!ok) {
    Release();
    throw std::runtime_error("the child could not lock " + path);
  }
}

LockHoldingChild::~LockHoldingChild() {
  // Killing comes before Release, which then only has to reap the child.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  Release();
}

void LockHoldingChild::Release() {
  if (release_ >= 0) ::close(release_);
  // Resetting both fields makes a second call, or the destructor after a call, do nothing.
  release_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kelvo::testing
