// The checker as a maker runs it: the real program, its output, its exit
// status for accepted, refused and unreadable tables and for bad usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace {

using kelvo::testing::ReadFile;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

const std::string kChecker = KELVO_BINARY_DIR "/kelvo-version-table-check";

struct CheckerRun {
  int status = -1;
  std::string out, err;
};

CheckerRun RunChecker(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(kChecker.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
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
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

const char kSmallTable[] =
    "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop{0}\n"
    "[v1.1.0_d01.02.24]\nTest = yes\nVersion = 1.1.0\n";

const char kSmallVersion[] =
    "v1.0.0_d01.01.24: version 1.0.0, date 01.01.2024\n"
    "  preinst  preinst\n"
    "  apt      htop (optional)\n"
    "  postinst postinst\n";

const char kRefusal[] =
    "Boards refuse the table and show:\n"
    "При получении списка версий произошла ошибка.\n"
    " Подробнее: parsing time \"\": expected a day as dd.mm.yy\n";

TEST(VersionTableCheckTool, BothModesHeadedRefusalExitsOne) {
  TempDir dir;
  WriteFile(dir.Sub("table"), kSmallTable);
  CheckerRun run = RunChecker(dir, {dir.Sub("table")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("== Normal mode ==\n") + kSmallVersion + "\n== Developer mode ==\n" + kRefusal);
  EXPECT_EQ(run.err, "");

  run = RunChecker(dir, {"--dev", dir.Sub("table")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("== Developer mode ==\n") + kRefusal);
}

TEST(VersionTableCheckTool, AcceptedTableExitsZero) {
  TempDir dir;
  WriteFile(dir.Sub("table"), "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop{0}\n");
  CheckerRun run = RunChecker(dir, {dir.Sub("table"), "--dev"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("== Developer mode ==\n") + kSmallVersion);

  // A section header without "]" is refused with its line, line feed included.
  WriteFile(dir.Sub("table"), "[v1\n");
  run = RunChecker(dir, {dir.Sub("table"), "--dev"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "== Developer mode ==\nBoards refuse the table and show:\n"
            "При получении списка версий произошла ошибка.\n Подробнее: unclosed section: [v1\n");
}

TEST(VersionTableCheckTool, UsageAndUnreadableFilesExitTwo) {
  TempDir dir;
  WriteFile(dir.Sub("table"), "");
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  } cases[] = {
      {{}, "kelvo-version-table-check: exactly one FILE is needed\nusage: "},
      {{dir.Sub("table"), dir.Sub("table")}, "kelvo-version-table-check: exactly one FILE is needed\nusage: "},
      {{"--devel", dir.Sub("table")}, "kelvo-version-table-check: unknown option --devel\nusage: "},
      {{dir.Sub("missing")}, "kelvo-version-table-check: open " + dir.Sub("missing") + ": No such file or directory\n"},
      {{dir.path()}, "kelvo-version-table-check: read " + dir.path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errStart);
    CheckerRun run = RunChecker(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
  }
}

}  // namespace
