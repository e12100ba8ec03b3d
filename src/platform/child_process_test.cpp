/*
 * Drives RunChild with small shell scripts written into temporary directories. What a child
 * received and how it ended is judged from outside: by a recorded call, a file it wrote or the
 * returned error text.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(RunChildTest, BareNameIsFoundOnPathAndGetsArgumentsUnchanged) {
  TempDir dir;
  testing::WriteRecordingTool(dir.path(), "tool");
  testing::ScopedPathPrefix path(dir.path());

  // The blank, the newline, the quotes and the empty string would be split, altered or dropped if
  // a shell stood in between.
  ASSERT_TRUE(RunChild("tool", {"a b", "line\nbreak", "\"q\"", ""}));
  auto calls = testing::RecordedCalls(dir.path(), "tool");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"a b", "line\nbreak", "\"q\"", ""}));
}

TEST(RunChildTest, OutcomesBecomeTheirErrorTexts) {
  TempDir dir;
  WriteFile(dir.Sub("exit3"), "#!/bin/sh\nexit 3\n", 0755);
  WriteFile(dir.Sub("killed"), "#!/bin/sh\nkill -KILL $$\n", 0755);
  // Executable but without a "#!" line: a shell would run it as a script, the kernel refuses it,
  // so the error shows that no shell is tried.
  WriteFile(dir.Sub("noshebang"), "echo hi\n", 0755);
  WriteFile(dir.Sub("notexec"), "#!/bin/sh\n", 0644);
  struct Case {
    std::string program;
    std::string text;
  } cases[] = {
      {dir.Sub("exit3"), "exit status 3"},
      {dir.Sub("killed"), "signal: killed"},
      {dir.Sub("missing"), "fork/exec " + dir.Sub("missing") + ": No such file or directory"},
      {dir.Sub("noshebang"), "fork/exec " + dir.Sub("noshebang") + ": Exec format error"},
      {dir.Sub("notexec"), "fork/exec " + dir.Sub("notexec") + ": Permission denied"},
      {"kelvo-no-such-tool", "exec: \"kelvo-no-such-tool\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto st = RunChild(c.program, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.text);
  }
}

TEST(RunChildTest, PathWithSlashIsNotSearchedAndSharesWorkingDirAndEnvironment) {
  TempDir dir;
  // The child learns the output path only from OUT, so the file appears only if the environment is
  // passed on; the line from pwd then shows the directory.
  WriteFile(dir.Sub("probe"), "#!/bin/sh\npwd > \"$OUT\"\n", 0755);
  ::setenv("OUT", dir.Sub("out").c_str(), 1);
  ASSERT_TRUE(RunChild(dir.Sub("probe"), {}));
  ::unsetenv("OUT");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ReadFile(dir.Sub("out")), std::string(cwd) + "\n");
}

}  // namespace
}  // namespace kelvo::platform
