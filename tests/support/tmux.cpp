#include "support/tmux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace kelvo::testing {
namespace {

struct Ran {
  int Status = -1;  // exit status, -1 when it did not run or end normally
  std::string Output;
};

// Runs a tmux client with stdout and stderr in a file: the server it may
// start daemonizes and must not hold a pipe of ours open.
Ran RunTmux(const std::string& socket, const std::vector<std::string>& env, const std::vector<std::string>& args) {
  TempDir scratch;
  const std::string out = scratch.Sub("out");
  std::vector<std::string> argv = {"tmux", "-f", "/dev/null", "-S", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || devnull < 0) ::_exit(127);
    ::dup2(devnull, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    ::unsetenv("TMUX");  // a test started from inside tmux still gets its own server
    ::execvp("tmux", cargv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ran ran;
  ran.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.Output = ReadFile(out);
  return ran;
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& argv, TmuxOptions options)
    : socket_(dir_.Sub("tmux.sock")), env_(options.Env) {
  std::vector<std::string> args = {
      "new-session", "-d", "-s", "S", "-x", std::to_string(options.Width), "-y", std::to_string(options.Height)};
  for (const auto& kv : options.Env) {
    args.push_back("-e");
    args.push_back(kv);
  }
  if (!options.Workdir.empty()) {
    args.push_back("-c");
    args.push_back(options.Workdir);
  }
  // tmux hands a single word to the shell but starts several directly; a
  // lone program is made several words so it too is started as it is.
  if (argv.size() == 1) {
    args.insert(args.end(), {"sh", "-c", "exec \"$0\"", argv[0]});
  } else {
    args.insert(args.end(), argv.begin(), argv.end());
  }
  Ran ran = RunTmux(socket_, env_, args);
  if (ran.Status != 0) {
    startError_ = "tmux new-session failed (" + std::to_string(ran.Status) + "): " + ran.Output;
  } else {
    alive_ = true;
  }
}

TmuxSession::~TmuxSession() { Kill(); }

bool TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "S"};
  args.insert(args.end(), keys.begin(), keys.end());
  return RunTmux(socket_, env_, args).Status == 0;
}

std::string TmuxSession::Capture() { return RunTmux(socket_, env_, {"capture-pane", "-p", "-t", "S"}).Output; }

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (Capture().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TmuxSession::Kill() {
  if (!alive_) return;
  alive_ = false;
  RunTmux(socket_, env_, {"kill-server"});
}

std::optional<std::string> WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (Exists(path)) {
      std::string content = ReadFile(path);
      if (!content.empty()) return content;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kelvo::testing
