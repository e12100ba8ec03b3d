#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::testing {

// What openpty(3) does, but with O_CLOEXEC on both sides at once: openpty
// leaves a moment in which another thread's fork would carry them into an
// unrelated program.
PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error_ = std::string("posix_openpt: ") + std::strerror(errno);
    return;
  }
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    error_ = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
    return;
  }
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error_ = std::string("open ") + name + ": " + std::strerror(errno);
    return;
  }
  termios modes{};
  if (::tcgetattr(slave_, &modes) == 0) {
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_, TCSANOW, &modes);
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  ::ioctl(slave_, TIOCSWINSZ, &size);
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) ::close(master_);
  CloseSlave();
}

bool PseudoTerminal::AttachAsStandardStreams() const {
  return ::dup2(slave_, STDIN_FILENO) == STDIN_FILENO && ::dup2(slave_, STDOUT_FILENO) == STDOUT_FILENO;
}

void PseudoTerminal::CloseSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

bool PseudoTerminal::Write(const std::string& bytes) {
  return master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PseudoTerminal::Read(std::string& out, int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeoutMs);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // More may be waiting; look again without waiting.
      pollfd again{master_, POLLIN, 0};
      if (::poll(&again, 1, 0) <= 0 || (again.revents & POLLIN) == 0) return (again.revents & POLLHUP) == 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: the last holder of the slave has closed it.
    return false;
  }
}

}  // namespace kelvo::testing
