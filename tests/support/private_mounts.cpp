/*
 * Runs a test body in a forked child with its own mount namespace and carries the resulting text
 * back through a pipe. The exit code tells a skipped run from a completed one, and the text tells
 * success from failure. The remaining helpers are meant for that body: they create a read-only or
 * small file system, or fill one, and answer with an empty string on success.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::testing {
namespace {

// Reads errno, so it has to be called directly after the failing call.
std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> InPrivateMountNamespace(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Why("pipe");
  // The body works on a copy of the process: changes it makes to captured variables never reach
  // the parent.
  pid_t pid = ::fork();
  if (pid < 0) return Why("fork");
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    int code = 0;
    if (::unshare(CLONE_NEWNS) != 0) {
      // Only a run without root may go without: as root (so in CI) a
      // missing namespace would silently drop the tests that need one.
      if (::geteuid() == 0) {
        report = Why("unshare a mount namespace as root");
      } else {
        // Exit code 3 is the private sign for "skip", which the parent turns into nullopt.
        code = 3;
      }
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // Without private propagation, mounts made by the body could spread back to the namespace it
      // was split from.
      report = Why("make mounts private");
    } else {
      report = body();
    }
    // A pipe may accept only part of a long report, so writing resumes at the offset reached.
    for (size_t off = 0; off < report.size();) {
      ssize_t n = ::write(fds[1], report.data() + off, report.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  // The pipe is drained before waiting for the child. In the other order a report larger than the
  // pipe's buffer would block both processes.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  // Covers a signal as well as an unexpected exit code, with whatever text arrived before the end.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally: " + report;
  return report;
}

std::string BindReadOnly(const std::string& path) {
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return Why("bind " + path);
  // Two steps are needed because a plain bind mount ignores the read-only flag; only the remount
  // applies it.
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return Why("remount read-only " + path);
  }
  return "";
}

std::string MountTmpfs(const std::string& path, const std::string& size) {
  const std::string opts = "size=" + size;
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) != 0) return Why("mount tmpfs " + path);
  return "";
}

std::string FillUp(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Why("open " + path);
  char block[4096];
  std::memset(block, 'x', sizeof block);
  while (true) {
    ssize_t n = ::write(fd, block, sizeof block);
    // A short write still counts as progress; the next one meets the full disk.
    if (n > 0) continue;
    // Saved because close may change errno, and put back below for the failure text.
    const int err = errno;
    ::close(fd);
    if (n < 0 && err == ENOSPC) return "";
    errno = err;
    return Why("fill " + path);
  }
}

}  // namespace kelvo::testing
