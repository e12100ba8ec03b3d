#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process/child_terminal.h"
#include "platform/process/spawn_setup.h"
#include "platform/process/terminal_relay.h"
#include "platform/text/go_quote.h"

extern char** environ;

namespace kelvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Signal 9 is "Killed" to strsignal and becomes "signal: killed". The cast to unsigned char is
// needed because tolower is undefined for a negative char.
std::string SignalText(int sig) {
  const char* d = ::strsignal(sig);
  std::string text = d ? d : fmt::format("signal {}", sig);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Ties posix_spawn's file actions to a scope, so that every early return in RunChild frees them.
// Copying is off because two owners would destroy the same object twice.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool Ok() const { return ok_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The inherited environment with `set` laid over it.
std::vector<std::string> Environment(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry without "=" is taken whole as its name, since substr accepts npos as a length.
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) {
      // The "=" must follow the name directly: "PATHS=x" leaves PATH alone, as its character 4 is
      // "S". The size comparison comes first so that this index is always inside the string.
      return s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '=';
    });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Takes the raw wait status, not an exit code: the W* macros must separate a normal exit from a
// death by signal before either number means anything.
Status Outcome(const std::string& path, int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(Error::New(fmt::format("exit status {}", WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) return Fail(Error::New(SignalText(WTERMSIG(status))));
  return Fail(Error::New(fmt::format("wait {}: unexpected status {}", path, status)));
}

Status Reap(const std::string& path, pid_t pid, int* status) {
  // A signal caught by this process may interrupt the wait; the child is still ours then, so the
  // call is repeated. Once this succeeds the pid is free for reuse and must not be signalled or
  // waited for again.
  while (::waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::New(fmt::format("wait {}: {}", path, std::strerror(errno))));
  }
  return {};
}

// Collects the status pipe and watches the clock until the child has ended
// and the pipe is closed. A child past its time is killed and reaped here.
Status Watch(const std::string& path, pid_t pid, File statusRead, const ChildOptions& options, int* status) {
  const bool limited = options.TimeLimit.count() > 0;
  // Without a limit this is simply the present moment, and `limited` keeps it from being
  // consulted.
  const Clock::time_point deadline = Clock::now() + options.TimeLimit;
  // Kernels before 5.3 have no pidfd (older board kernels among them): the
  // child's end is then looked for at short intervals instead.
  File pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  constexpr int kLookAgainMs = 10;
  bool exited = false;
  char buffer[4096];
  // Both ends are awaited, in either order: the child may exit with text still in the pipe, or
  // close the pipe and go on running.
  while (!exited || statusRead.IsOpen()) {
    // Checked before each poll, so a child that keeps the pipe busy cannot put off its deadline.
    if (limited && Clock::now() >= deadline) {
      // A grandchild holding the pipe open must not keep us either.
      if (!exited) {
        ::kill(pid, SIGKILL);
        KELVO_TRY(Reap(path, pid, status));
      }
      return Fail(Error::New(fmt::format("{}: time limit of {:g} s exceeded", path,
                                         static_cast<double>(options.TimeLimit.count()) / 1000)));
    }
    // poll(2) skips entries with a negative descriptor.
    pollfd fds[2] = {{exited || !pidfd.IsOpen() ? -1 : pidfd.Fd(), POLLIN, 0},
                     {statusRead.IsOpen() ? statusRead.Fd() : -1, POLLIN, 0}};
    int timeout = -1;
    if (limited) {
      // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop
      // until the deadline. The cap of 60,000 keeps the value within an int; a longer limit just
      // takes several polls.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    // Without a pidfd nothing wakes poll when the child ends, so the wait is cut short: -1 and 250
    // both become 10, while 4 stays 4.
    if (!exited && !pidfd.IsOpen()) timeout = timeout < 0 ? kLookAgainMs : std::min(timeout, kLookAgainMs);
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      // Saved first, because kill and waitpid may overwrite errno.
      const int err = errno;
      if (!exited) {
        ::kill(pid, SIGKILL);
        (void)Reap(path, pid, status);
      }
      return Fail(Error::New(fmt::format("poll {}: {}", path, std::strerror(err))));
    }
    // A pidfd turns readable when its process ends, so this Reap does not block. From then on
    // `exited` keeps the pid from being used again.
    if (!exited && pidfd.IsOpen() && fds[0].revents != 0) {
      KELVO_TRY(Reap(path, pid, status));
      exited = true;
    } else if (!exited && !pidfd.IsOpen() && ::waitpid(pid, status, WNOHANG) == pid) {
      exited = true;
    }
    // Any event counts, not just POLLIN: a closed and empty pipe reports POLLHUP alone, and the
    // read that follows finds the end of file.
    if (statusRead.IsOpen() && fds[1].revents != 0) {
      const auto n = ReadSome(statusRead.Fd(), buffer, sizeof buffer, "status pipe");
      if (n && *n > 0) {
        if (options.StatusText != nullptr) {
          // Text already in the string counts towards the limit: with a limit of 10 and 4 bytes
          // present, a read of 4096 adds 6. The inner min keeps the unsigned subtraction from
          // wrapping when the string is already longer than the limit.
          const std::size_t room = options.StatusLimit - std::min(options.StatusLimit, options.StatusText->size());
          options.StatusText->append(buffer, std::min(room, *n));
        }
      } else {
        // End of file and a read error both finish the pipe; the child's own outcome still decides
        // the result.
        statusRead = File();
      }
    }
  }
  return {};
}

}  // namespace

Status RunChild(const std::string& program, const std::vector<std::string>& args) {
  return RunChild(program, args, ChildOptions{});
}

Status RunChild(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
  // exec sees C strings: a NUL would silently cut a path or an argument short.
  if (HoldsNul(program) || std::any_of(args.begin(), args.end(), HoldsNul) ||
      std::any_of(options.SetEnv.begin(), options.SetEnv.end(), HoldsNul)) {
    return Fail(Error::New(fmt::format("fork/exec {}: a NUL byte in the program or an argument", GoQuote(program))));
  }
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = LookPath(program);
    if (!found) {
      return Fail(Error::New(fmt::format("exec: \"{}\": executable file not found in $PATH", program)));
    }
    path = *found;
  }
  const auto cannotPrepare = [&] {
    return Fail(Error::New(fmt::format("fork/exec {}: cannot prepare the child", path)));
  };

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.SetEnv.empty()) {
    envStore = Environment(options.SetEnv);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  FileActions actions;
  if (!actions.Ok()) return cannotPrepare();
  if (options.Quiet && (::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
                        ::posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
                        ::posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0) != 0)) {
    return cannotPrepare();
  }
  File statusRead;
  File statusWrite;
  if (options.StatusFd >= 3 || options.StatusFd == STDOUT_FILENO) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(SysError("pipe", path, errno));
    statusRead = File(ends[0]);
    File pipeWrite(ends[1]);
    // Above the descriptors the child's actions set up (the standard ones
    // included), so that none of them replaces it before it is duplicated.
    const int above = std::max(options.StatusFd + 1, STDERR_FILENO + 1);
    statusWrite = File(::fcntl(pipeWrite.Fd(), F_DUPFD_CLOEXEC, above));
    if (!statusWrite.IsOpen()) return Fail(SysError("pipe", path, errno));
    if (::posix_spawn_file_actions_adddup2(actions.Get(), statusWrite.Fd(), options.StatusFd) != 0 ||
        ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), above) != 0) {
      return cannotPrepare();
    }
  }

  ChildTerminal* terminal = options.OwnTerminal ? nullptr : CurrentChildTerminal();
  std::optional<ChildPty> pty;
  if (terminal != nullptr && !options.Quiet && options.StatusFd < 0) {
    auto opened = OpenChildPty(*terminal);
    if (!opened) return Fail(Error::New(fmt::format("fork/exec {}: {}", path, opened.error().Text())));
    pty = std::move(*opened);
    // Opened without O_NOCTTY by the leader of a new session: the slave
    // becomes the child's controlling terminal.
    if (::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, pty->SlavePath.c_str(), O_RDWR, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.Get(), STDIN_FILENO, STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.Get(), STDIN_FILENO, STDERR_FILENO) != 0) {
      return cannotPrepare();
    }
  }

  SpawnAttributes attributes;
  if (!attributes.Ok() || (terminal != nullptr && !attributes.NewSession())) return cannotPrepare();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), actions.Get(), attributes.Get(), argv.data(), env);
  statusWrite = File();  // the child holds the only write end now: its end is our end of file
  if (rc != 0) return Fail(Error::New(fmt::format("fork/exec {}: {}", path, std::strerror(rc))));

  int status = 0;
  if (pty) {
    terminal->ChildStarts(program, args);
    KELVO_TRY(RelayChild(path, pid, std::move(pty->Master), *terminal, options.TimeLimit, &status));
  } else if (statusRead.IsOpen() || options.TimeLimit.count() > 0) {
    KELVO_TRY(Watch(path, pid, std::move(statusRead), options, &status));
  } else {
    KELVO_TRY(Reap(path, pid, &status));
  }
  return Outcome(path, status);
}

}  // namespace kelvo::platform
