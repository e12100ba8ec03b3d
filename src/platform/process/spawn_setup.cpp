#include "platform/process/spawn_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace kelvo::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the tools are when the environment names no search path at all.
constexpr const char* kDefaultSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace

// PATH search done here rather than by posix_spawnp so that a missing tool
// gets its own clear message instead of a bare ENOENT.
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

void CompleteSearchPath() {
  const char* env = std::getenv("PATH");
  std::string_view given = env != nullptr ? env : "";
  // An empty or relative entry names the working directory (or one below
  // it): a child of ours, dpkg and maintainer scripts included, would run a
  // tool from wherever root happened to start us.
  std::string path;
  while (true) {
    const std::size_t end = given.find(':');
    const std::string_view dir = given.substr(0, end);
    if (dir.starts_with('/')) {
      if (!path.empty()) path += ':';
      path += dir;
    }
    if (end == std::string_view::npos) break;
    given.remove_prefix(end + 1);
  }
  const std::string have = ":" + path + ":";
  std::string_view defaults = kDefaultSearchPath;
  while (!defaults.empty()) {
    const std::size_t end = defaults.find(':');
    const std::string_view dir = defaults.substr(0, end);
    defaults.remove_prefix(end == std::string_view::npos ? defaults.size() : end + 1);
    if (have.find(":" + std::string(dir) + ":") != std::string::npos) continue;
    if (!path.empty()) path += ':';
    path += dir;
  }
  ::setenv("PATH", path.c_str(), 1);
}

SpawnAttributes::SpawnAttributes() {
  ok_ = ::posix_spawnattr_init(&attr_) == 0;
  if (!ok_) return;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ok_ = ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 && ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

bool SpawnAttributes::NewSession() {
  short flags = 0;
  return ok_ && ::posix_spawnattr_getflags(&attr_, &flags) == 0 &&
         ::posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSID)) == 0;
}

SpawnAttributes::~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }

}  // namespace kelvo::platform
