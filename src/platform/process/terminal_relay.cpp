#include "platform/process/terminal_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kelvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<ChildTerminal*> current{nullptr};

// The user's terminal mode while the relay holds it raw, for
// RestoreUserTerminal on a way out that skips the relay's own restore.
struct SavedMode {
  std::atomic<bool> Held{false};
  int Fd = -1;
  termios Mode{};
};
SavedMode saved;

// tcsetattr from a process that is not in the terminal's foreground group
// would stop it with SIGTTOU.
bool SetMode(int fd, const termios& mode) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &mode);
  } while (rc != 0 && errno == EINTR);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return rc == 0;
}

// Raw as apt makes it, but with ISIG: Ctrl-C and Ctrl-\ become SIGINT and
// SIGQUIT for the program's own process group, where the children are not.
class RawUserTerminal {
 public:
  explicit RawUserTerminal(const ChildTerminal& terminal) {
    const int fd = terminal.UserInput();
    if (terminal.Lost() || ::isatty(fd) != 1 || ::tcgetattr(fd, &saved.Mode) != 0) return;
    termios raw = saved.Mode;
    ::cfmakeraw(&raw);
    raw.c_lflag |= ISIG;
    saved.Fd = fd;
    saved.Held.store(true);
    if (!SetMode(fd, raw)) saved.Held.store(false);
  }
  ~RawUserTerminal() { RestoreUserTerminal(); }
  RawUserTerminal(const RawUserTerminal&) = delete;
  RawUserTerminal& operator=(const RawUserTerminal&) = delete;
};

void CopyWindowSize(const ChildTerminal& terminal, int master) {
  winsize size{};
  if (!terminal.Lost() && ::ioctl(terminal.UserOutput(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    ::ioctl(master, TIOCSWINSZ, &size);
  }
}

// Everything of `bytes` to the user, unless the terminal is gone; a write
// that fails there (EIO after a hang-up) is how the loss shows.
void ToUser(ChildTerminal& terminal, std::string_view bytes) {
  if (terminal.Lost()) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(terminal.UserOutput(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      terminal.MarkLost();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Keystrokes to the child; a child that reads nothing while its input
// buffer is full loses the rest, as with a terminal of its own.
void ToChild(int master, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Status ReapChild(const std::string& path, pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::New(fmt::format("wait {}: {}", path, std::strerror(errno))));
  }
  return {};
}

// Once the child has ended: what it (or what it left running) printed is
// taken while it keeps coming, for at most this long, the last of it
// arriving within the quiet time; the slave's end of file is not awaited.
constexpr int kDrainQuietMs = 20;
constexpr auto kDrainLimit = std::chrono::seconds(1);

}  // namespace

void UseChildTerminal(ChildTerminal* terminal) { current.store(terminal); }

ChildTerminal* CurrentChildTerminal() { return current.load(); }

void RestoreUserTerminal() {
  if (saved.Held.exchange(false)) (void)SetMode(saved.Fd, saved.Mode);
}

Result<ChildPty> OpenChildPty(const ChildTerminal& terminal) {
  File master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.IsOpen()) return Fail(SysError("open", "/dev/ptmx", errno));
  char name[128];
  if (::grantpt(master.Fd()) != 0 || ::unlockpt(master.Fd()) != 0 || ::ptsname_r(master.Fd(), name, sizeof name) != 0) {
    return Fail(SysError("open", "/dev/ptmx", errno));
  }
  // The child's terminal behaves as the user's did: the same erase key,
  // the same line discipline settings.
  termios mode{};
  if (!terminal.Lost() && ::isatty(terminal.UserInput()) == 1 && ::tcgetattr(terminal.UserInput(), &mode) == 0) {
    File slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.IsOpen()) (void)SetMode(slave.Fd(), mode);
  }
  CopyWindowSize(terminal, master.Fd());
  return ChildPty{std::move(master), name};
}

Status RelayChild(const std::string& path, pid_t pid, File master, ChildTerminal& terminal,
                  std::chrono::milliseconds timeLimit, int* status) {
  const int flags = ::fcntl(master.Fd(), F_GETFL);
  if (flags >= 0) ::fcntl(master.Fd(), F_SETFL, flags | O_NONBLOCK);
  const bool limited = timeLimit.count() > 0;
  const Clock::time_point deadline = Clock::now() + timeLimit;
  File pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  constexpr int kLookAgainMs = 10;

  RawUserTerminal raw(terminal);
  bool exited = false;
  bool masterOpen = true;
  bool toldEnd = false;
  Clock::time_point drainUntil{};
  char buffer[65536];
  while (true) {
    if (limited && !exited && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      KELVO_TRY(ReapChild(path, pid, status));
      return Fail(Error::New(
          fmt::format("{}: time limit of {:g} s exceeded", path, static_cast<double>(timeLimit.count()) / 1000)));
    }
    if (terminal.Lost() && !toldEnd) {
      // Nobody can answer any more: a child waiting for a line (dpkg's
      // question about a configuration file) reads end of file rather than
      // waiting for good, and so does a child started after the hang-up
      // (the byte waits in its terminal's buffer until it reads). A
      // non-canonical terminal would end every read, but not a read that
      // is already waiting in canonical mode.
      toldEnd = true;
      termios mode{};
      const char eof =
          ::tcgetattr(master.Fd(), &mode) == 0 && mode.c_cc[VEOF] != 0 ? static_cast<char>(mode.c_cc[VEOF]) : '\x04';
      ToChild(master.Fd(), std::string_view(&eof, 1));
    }
    if (exited && (!masterOpen || Clock::now() >= drainUntil)) break;

    const bool reading = !terminal.Lost();
    pollfd fds[4] = {{masterOpen ? master.Fd() : -1, POLLIN, 0},
                     {reading ? terminal.UserInput() : -1, POLLIN, 0},
                     {terminal.WakeFd(), POLLIN, 0},
                     {!exited && pidfd.IsOpen() ? pidfd.Fd() : -1, POLLIN, 0}};
    int timeout = -1;
    if (exited) {
      timeout = kDrainQuietMs;
    } else {
      if (!pidfd.IsOpen()) timeout = kLookAgainMs;
      if (limited) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int capped = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        timeout = timeout < 0 ? capped : std::min(timeout, capped);
      }
    }
    const int ready = ::poll(fds, 4, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (!exited) {
        ::kill(pid, SIGKILL);
        (void)ReapChild(path, pid, status);
      }
      return Fail(Error::New(fmt::format("poll {}: {}", path, std::strerror(err))));
    }
    if (ready == 0 && exited) break;  // quiet since the child ended

    if (fds[0].revents != 0) {
      const ssize_t n = ::read(master.Fd(), buffer, sizeof buffer);
      if (n > 0) {
        const std::string_view piece(buffer, static_cast<std::size_t>(n));
        terminal.ChildPrinted(piece);
        ToUser(terminal, piece);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        masterOpen = false;  // EIO: no process holds the slave any more
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(terminal.UserInput(), buffer, sizeof buffer);
      if (n > 0) {
        ToChild(master.Fd(), std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        terminal.MarkLost();  // end of file or EIO: the user's side hung up
      }
    }
    if (fds[2].revents != 0) {
      terminal.Woken();
      CopyWindowSize(terminal, master.Fd());
    }
    if (!exited) {
      if (pidfd.IsOpen() ? fds[3].revents != 0 : ::waitpid(pid, status, WNOHANG) == pid) {
        if (pidfd.IsOpen()) KELVO_TRY(ReapChild(path, pid, status));
        exited = true;
        drainUntil = Clock::now() + kDrainLimit;
      }
    }
  }
  return {};
}

}  // namespace kelvo::platform
