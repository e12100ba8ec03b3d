#include "platform/child_process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/go_quote.h"

extern char** environ;

namespace kelvo::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the tools are when the environment names no search path at all.
constexpr const char* kDefaultSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// PATH search done here rather than by posix_spawnp so that a missing tool
// gets its own clear message instead of a bare ENOENT. Empty and relative
// entries are skipped: a root tool must never be taken from whatever
// directory the run was started in.
std::optional<std::string> LookPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr && *env != '\0' ? env : kDefaultSearchPath;
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.starts_with('/')) {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string SignalText(int sig) {
  const char* d = ::strsignal(sig);
  std::string text = d ? d : fmt::format("signal {}", sig);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

// The child starts as a fresh process would: default dispositions for every
// signal (we ignore SIGPIPE ourselves, and an ignored signal survives exec)
// and nothing blocked.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ok_ = ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 && ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Status RunChild(const std::string& program, const std::vector<std::string>& args) {
  // exec sees C strings: a NUL would silently cut a path or an argument short.
  if (HoldsNul(program) || std::any_of(args.begin(), args.end(), HoldsNul)) {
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

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ok()) return Fail(Error::New(fmt::format("fork/exec {}: cannot prepare the child", path)));
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (rc != 0) return Fail(Error::New(fmt::format("fork/exec {}: {}", path, std::strerror(rc))));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::New(fmt::format("wait {}: {}", path, std::strerror(errno))));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(Error::New(fmt::format("exit status {}", WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) return Fail(Error::New(SignalText(WTERMSIG(status))));
  return Fail(Error::New(fmt::format("wait {}: unexpected status {}", path, status)));
}

}  // namespace kelvo::platform
