// The checker as a maker runs it: the real program, its output, its exit
// status for accepted, refused and unreadable tables and for bad usage.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/checker_run.h"
#include "support/temp_dir.h"

namespace {

using kelvo::testing::CheckerRun;
using kelvo::testing::RunChecker;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

// The second version is a test version without a Date. Normal mode skips it and accepts the table,
// while developer mode reads it and fails, so one table covers both outcomes.
const char kSmallTable[] =
    "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop{0}\n"
    "[v1.1.0_d01.02.24]\nTest = yes\nVersion = 1.1.0\n";

// The preinst and postinst rows appear although the table names no scripts, and "{0}" after htop
// becomes "(optional)".
const char kSmallVersion[] =
    "v1.0.0_d01.01.24: version 1.0.0, date 01.01.2024\n"
    "  preinst  preinst\n"
    "  apt      htop (optional)\n"
    "  postinst postinst\n";

// The day that cannot be parsed is the Date missing from v1.1.0.
const char kRefusal[] =
    "Boards refuse the table and show:\n"
    "При получении списка версий произошла ошибка.\n"
    " Подробнее: parsing time \"\": expected a day as dd.mm.yy\n";

// One refused mode is enough for status 1, even though the normal block lists its version. A
// refusal belongs to the report, so it goes to standard output and standard error stays empty.
TEST(VersionTableCheckTool, BothModesHeadedRefusalExitsOne) {
  TempDir dir;
  WriteFile(dir.Sub("table"), kSmallTable);
  CheckerRun run = RunChecker(dir, {dir.Sub("table")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, std::string("== Normal mode ==\n") + kSmallVersion + "\n== Developer mode ==\n" + kRefusal);
  EXPECT_EQ(run.Err, "");

  // With --dev the normal block and the blank line after it are gone. The option precedes the file
  // here and follows it in the next test, as both orders must work.
  run = RunChecker(dir, {"--dev", dir.Sub("table")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, std::string("== Developer mode ==\n") + kRefusal);
}

TEST(VersionTableCheckTool, AcceptedTableExitsZero) {
  TempDir dir;
  WriteFile(dir.Sub("table"), "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop{0}\n");
  CheckerRun run = RunChecker(dir, {dir.Sub("table"), "--dev"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, std::string("== Developer mode ==\n") + kSmallVersion);

  // A section header without "]" is refused with its line, line feed included.
  WriteFile(dir.Sub("table"), "[v1\n");
  // The error already ends in the line feed of the faulty line, so the expected text has one line
  // feed at its end, not two.
  run = RunChecker(dir, {dir.Sub("table"), "--dev"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out,
            "== Developer mode ==\nBoards refuse the table and show:\n"
            "При получении списка версий произошла ошибка.\n Подробнее: unclosed section: [v1\n");
}

// Covers both ways to status 2: bad arguments, which add the usage text, and a path that cannot be
// read, which does not. A missing file fails at open, whereas a directory opens for reading and
// fails at the first read.
TEST(VersionTableCheckTool, UsageAndUnreadableFilesExitTwo) {
  TempDir dir;
  WriteFile(dir.Sub("table"), "");
  struct Case {
    std::vector<std::string> Args;
    std::string ErrStart;
  } cases[] = {
      {{}, "kelvo-version-table-check: exactly one FILE is needed\nusage: "},
      {{dir.Sub("table"), dir.Sub("table")}, "kelvo-version-table-check: exactly one FILE is needed\nusage: "},
      {{"--devel", dir.Sub("table")}, "kelvo-version-table-check: unknown option --devel\nusage: "},
      {{dir.Sub("missing")}, "kelvo-version-table-check: open " + dir.Sub("missing") + ": No such file or directory\n"},
      {{dir.Path()}, "kelvo-version-table-check: read " + dir.Path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ErrStart);
    CheckerRun run = RunChecker(dir, c.Args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    // Just the start is compared, so the cases need not repeat the long usage text.
    EXPECT_EQ(run.Err.substr(0, c.ErrStart.size()), c.ErrStart);
  }
}

}  // namespace
