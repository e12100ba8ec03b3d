/*
 * Starts the checker as a child process with its two output streams redirected to files, waits for
 * it to end and only then reads the files back. With no pipe between them, a checker that prints a
 * lot cannot block on a full one.
 */
#include "support/checker_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

extern char** environ;

namespace kelvo::testing {

namespace {
// The unit tests' build defines where the checker was built.
const std::string kChecker = KELVO_BINARY_DIR "/kelvo-version-table-check";
}  // namespace

CheckerRun RunChecker(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(kChecker.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer; the others borrow the strings
  // of kChecker and args.
  argv.push_back(nullptr);
  const std::string out = dir.Sub("stdout"), err = dir.Sub("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  CheckerRun run;
  int rc = posix_spawn(&pid, kChecker.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << kChecker;
    return run;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Exit code 2 gives 2; a checker ended by a signal has no exit code and gives -1.
  run.Status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

}  // namespace kelvo::testing
