/*
 * Runs one program to its end and turns each way it can fail into an error text. Control passes
 * through four stages: refuse NUL bytes, resolve the name, spawn, wait. The first failure returns,
 * so a child exists only once the spawn has reported 0, and the wait then reaps it.
 */
#include "platform/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/go_quote.h"
#include "platform/spawn_setup.h"

extern char** environ;

namespace kelvo::platform {
namespace {

std::string SignalText(int sig) {
  const char* d = ::strsignal(sig);
  std::string text = d ? d : fmt::format("signal {}", sig);
  // strsignal capitalises its text: "Killed" becomes "killed", so the error reads "signal:
  // killed".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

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

  // The two extra slots hold argv[0], which stays the name as given even when a path was looked
  // up, and the closing null. The pointers borrow from program and args, which outlive the spawn.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ok()) return Fail(Error::New(fmt::format("fork/exec {}: cannot prepare the child", path)));
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv.data(), environ);
  // posix_spawn returns the error number itself; errno need not hold it.
  if (rc != 0) return Fail(Error::New(fmt::format("fork/exec {}: {}", path, std::strerror(rc))));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler may interrupt the wait; giving up there would leave the child unreaped.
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
