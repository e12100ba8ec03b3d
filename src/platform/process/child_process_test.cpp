/*
 * Runs real shell scripts and system tools through RunChild and compares the outcome, the error
 * text and the traces the child leaves behind. Those traces are recorded calls, files written by
 * the scripts, and text captured from the status pipe. CompleteSearchPath is tested here as well,
 * through the PATH it leaves in the environment. Several tests change state of the whole process,
 * such as the working directory, the signal mask or PATH, so they must not run side by side in one
 * process.
 */
#include "platform/process/child_process.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/spawn_setup.h"
#include "platform/text/go_quote.h"
#include "support/scoped_state.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// A shell in between would split, unquote or drop these arguments: a space, a newline, quotes and
// an empty string.
TEST(RunChildTest, BareNameIsFoundOnPathAndGetsArgumentsUnchanged) {
  TempDir dir;
  testing::WriteRecordingTool(dir.Path(), "tool");
  testing::ScopedPathPrefix path(dir.Path());

  ASSERT_TRUE(RunChild("tool", {"a b", "line\nbreak", "\"q\"", ""}));
  auto calls = testing::RecordedCalls(dir.Path(), "tool");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"a b", "line\nbreak", "\"q\"", ""}));
}

TEST(RunChildTest, OutcomesBecomeTheirErrorTexts) {
  TempDir dir;
  WriteFile(dir.Sub("exit3"), "#!/bin/sh\nexit 3\n", 0755);
  // "$$" is the shell's own pid, so the script dies by the signal instead of exiting with a code.
  WriteFile(dir.Sub("killed"), "#!/bin/sh\nkill -KILL $$\n", 0755);
  // Without "#!" the kernel refuses the file, and posix_spawn, unlike a shell, does not fall back
  // to /bin/sh.
  WriteFile(dir.Sub("noshebang"), "echo hi\n", 0755);
  // With no execute bit set at all, even root is refused.
  WriteFile(dir.Sub("notexec"), "#!/bin/sh\n", 0644);
  struct Case {
    std::string Program;
    std::string Text;
  } cases[] = {
      {dir.Sub("exit3"), "exit status 3"},
      {dir.Sub("killed"), "signal: killed"},
      {dir.Sub("missing"), "fork/exec " + dir.Sub("missing") + ": No such file or directory"},
      {dir.Sub("noshebang"), "fork/exec " + dir.Sub("noshebang") + ": Exec format error"},
      {dir.Sub("notexec"), "fork/exec " + dir.Sub("notexec") + ": Permission denied"},
      {"kelvo-no-such-tool", "exec: \"kelvo-no-such-tool\": executable file not found in $PATH"},
  };
  // The prefix shows where a start failed: "exec:" when the search found no file, "fork/exec" when
  // a path was there to be started and the spawn refused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    auto st = RunChild(c.Program, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.Text);
  }
}

TEST(RunChildTest, PathWithSlashIsNotSearchedAndSharesWorkingDirAndEnvironment) {
  TempDir dir;
  // One line of output proves both halves: OUT has to arrive through the environment for the file
  // to appear, and its content is the child's working directory.
  WriteFile(dir.Sub("probe"), "#!/bin/sh\npwd > \"$OUT\"\n", 0755);
  ScopedEnv out("OUT", dir.Sub("out"));
  ASSERT_TRUE(RunChild(dir.Sub("probe"), {}));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ReadFile(dir.Sub("out")), std::string(cwd) + "\n");
}

TEST(RunChildTest, NulByteInProgramOrArgumentIsAStartFailure) {
  using namespace std::string_literals;
  TempDir dir;
  testing::WriteRecordingTool(dir.Path(), "tool");
  // The "s" suffix matters: a plain literal converted to std::string would stop at its first NUL,
  // and the cases would test nothing. The last program, cut at its NUL, is the path of the
  // existing tool, so it would start if the check were gone.
  struct Case {
    std::string Program;
    std::vector<std::string> Args;
  } cases[] = {
      {dir.Sub("tool"), {"ok", "cut\0short"s}},
      {dir.Sub("tool"), {"\0"s}},
      {dir.Sub("tool") + "\0/../../x"s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Program) + " " + ::testing::PrintToString(c.Args));
    auto st = RunChild(c.Program, c.Args);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "fork/exec " + GoQuote(c.Program) + ": a NUL byte in the program or an argument");
  }
  // The refusal has to come before the spawn, so the tool must not have recorded a single call.
  EXPECT_TRUE(testing::RecordedCalls(dir.Path(), "tool").empty());
}

TEST(RunChildTest, PathSearchTakesOnlyAbsoluteEntriesAndExecutableFiles) {
  TempDir dir;
  // The working directory holds a "tool" that an empty or relative entry
  // would find; it must never run.
  WriteFile(dir.Sub("tool"), "#!/bin/sh\ntouch " + dir.Sub("cwd-tool-ran") + "\n", 0755);
  ::mkdir(dir.Sub("rel").c_str(), 0755);
  WriteFile(dir.Sub("rel/tool"), "#!/bin/sh\ntouch " + dir.Sub("rel-tool-ran") + "\n", 0755);
  ::mkdir(dir.Sub("plain").c_str(), 0755);
  WriteFile(dir.Sub("plain/tool"), "#!/bin/sh\nexit 0\n", 0644);  // not executable: passed over
  ::mkdir(dir.Sub("bin").c_str(), 0755);
  testing::WriteRecordingTool(dir.Sub("bin"), "tool");

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Moving here makes the traps real: an empty entry and "." now lead to the first script, and
  // "rel" to the second.
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  {
    // Back to where the suite was, however this block ends.
    struct BackTo {
      const char* Dir;
      // A destructor, so that a failed ASSERT, which returns from the test, still restores the
      // directory. The "!" quiets the warning about an ignored result, which a cast to void alone
      // does not do in GCC.
      ~BackTo() { (void)!::chdir(Dir); }
    } back{cwd};
    // Reads as "", ".", "rel", plain, "", bin. Only plain and bin are absolute, and the file in
    // plain lacks its execute bit, so the search has to go on to the last entry.
    const std::string search = ":.:rel:" + dir.Sub("plain") + "::" + dir.Sub("bin");
    ScopedEnv path("PATH", search);
    EXPECT_TRUE(RunChild("tool", {"x"}));
    ScopedEnv onlyRelative("PATH", ".:rel:");
    auto st = RunChild("tool", {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "exec: \"tool\": executable file not found in $PATH");
  }
  // Exactly one call: the second run, with no absolute entry in PATH, must not have reached the
  // tool.
  EXPECT_EQ(testing::RecordedCalls(dir.Sub("bin"), "tool"), (std::vector<std::vector<std::string>>{{"x"}}));
  EXPECT_FALSE(testing::Exists(dir.Sub("cwd-tool-ran")));
  EXPECT_FALSE(testing::Exists(dir.Sub("rel-tool-ran")));
}

TEST(RunChildTest, UnsetOrEmptyPathSearchesTheSystemDirectories) {
  // No value stands for an unset PATH. Both cases must fall back to the default directories, where
  // "true" is found.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    ScopedEnv path("PATH", value);
    EXPECT_TRUE(RunChild("true", {}));
  }
}

// cron's PATH, su without "-", env -i: dpkg then lacks ldconfig and
// start-stop-daemon from the sbin directories; a stray ":" must not add the
// working directory.
TEST(CompleteSearchPathTest, AppendsTheMissingSystemDirectoriesInOrder) {
  // Each expected value is the absolute entries given, followed by whatever part of this list they
  // lack. For "/opt/tools:/sbin" the two stay in front and five directories follow, so /sbin keeps
  // its early place and is not repeated.
  const std::string all = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  const struct {
    std::optional<std::string> Before;
    std::string After;
  } cases[] = {
      {std::nullopt, all},
      {"", all},
      {"/usr/bin:/bin", "/usr/bin:/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/sbin"},
      {"/opt/tools:/sbin", "/opt/tools:/sbin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/bin"},
      {all, all},
      // No working directory, however it is spelled, ever reaches a child.
      {"/usr/bin:", "/usr/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/sbin:/bin"},
      {":/opt/x::.:bin:./sbin:/sbin", "/opt/x:/sbin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/bin"},
      {".", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Before.value_or("(unset)"));
    ScopedEnv path("PATH", c.Before);
    CompleteSearchPath();
    EXPECT_STREQ(std::getenv("PATH"), c.After.c_str());
  }
}

TEST(RunChildTest, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  TempDir dir;
  struct sigaction ignore {
  }, oldPipe{};
  // An ignored signal and a blocked one both survive exec, so the child starts clean only if
  // SpawnAttributes resets them.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask), 0);

  const std::string out = dir.Sub("status");
  // The process reading /proc/self/status is grep, which inherits its signal state from the shell.
  // The result is only kept here and asserted after our own signal state is restored, since a
  // failed ASSERT would leave the test early.
  auto st = RunChild("/bin/sh", {"-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status > " + out});

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(st) << st.error().Text();
  const std::string status = ReadFile(out);
  // Starting with all bits set makes a value that was never parsed fail the checks below.
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  // Signal n is bit n-1 in these masks: a SIGUSR1 (10) still blocked would show as 0x200, a
  // SIGPIPE (13) still ignored as 0x1000. The mask 0x7fffffff covers signals 1 to 31.
  ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << status;
  EXPECT_EQ(blocked, 0u);
  // The C library keeps two real-time signals of its own ignored; the
  // classic signals (1-31) must all be at their defaults.
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << status;
}

TEST(RunChildOptionsTest, StatusPipeEnvironmentAndQuietStreams) {
  TempDir dir;
  ScopedEnv keep("KELVO_CHILD_TEST", "inherited");
  std::string status;
  ChildOptions options;
  // The first entry replaces an inherited variable, the second adds a new one.
  options.SetEnv = {"KELVO_CHILD_TEST=set", "KELVO_CHILD_NEW=new"};
  options.Quiet = true;
  options.StatusFd = 3;
  options.StatusText = &status;
  // Descriptors above the status one are closed; standard output is /dev/null.
  const std::string script =
      "echo \"$KELVO_CHILD_TEST $KELVO_CHILD_NEW\" >&3; echo noise; "
      "ls /proc/self/fd > " +
      dir.Sub("fds");
  ASSERT_TRUE(RunChild("/bin/sh", {"-c", script}, options));
  // "noise" went to standard output and therefore to /dev/null; only what was written to
  // descriptor 3 arrives.
  EXPECT_EQ(status, "set new\n");
  // 4 is the directory ls itself opens to list them.
  EXPECT_EQ(ReadFile(dir.Sub("fds")), "0\n1\n2\n3\n4\n");
  // SetEnv works on a copy, so our own environment keeps its value.
  EXPECT_STREQ(std::getenv("KELVO_CHILD_TEST"), "inherited");
}

TEST(RunChildOptionsTest, StandardOutputCapturedWithTheOtherStreamsQuiet) {
  TempDir dir;
  std::string out;
  ChildOptions options;
  options.Quiet = true;
  // Quiet also puts /dev/null on standard output, so this passes only while the pipe is laid over
  // it afterwards.
  options.StatusFd = STDOUT_FILENO;
  options.StatusText = &out;
  // readlink and ls write to files of their own, which leaves "printed" as the only text for the
  // pipe.
  const std::string script = "echo printed; echo complaint >&2; readlink /proc/self/fd/0 /proc/self/fd/2 > " +
                             dir.Sub("streams") + "; ls /proc/self/fd > " + dir.Sub("fds");
  ASSERT_TRUE(RunChild("/bin/sh", {"-c", script}, options));
  EXPECT_EQ(out, "printed\n");
  EXPECT_EQ(ReadFile(dir.Sub("streams")), "/dev/null\n/dev/null\n");
  // Nothing above the standard streams but the directory ls opens.
  EXPECT_EQ(ReadFile(dir.Sub("fds")), "0\n1\n2\n3\n");
}

TEST(RunChildOptionsTest, StatusTextStopsAtItsLimitWhileTheChildIsDrained) {
  std::string status;
  ChildOptions options;
  options.StatusFd = 3;
  options.StatusText = &status;
  options.StatusLimit = 10;
  // A million bytes is far more than a pipe holds by default. If reading stopped at the limit, the
  // child would block in its write and, with no TimeLimit set, the run would never end.
  ASSERT_TRUE(RunChild("/bin/sh", {"-c", "head -c 1000000 /dev/zero >&3"}, options));
  // The bytes are NULs, so this also shows that the text is appended by length and not as a C
  // string.
  EXPECT_EQ(status, std::string(10, '\0'));
}

TEST(RunChildOptionsTest, AChildPastItsTimeIsKilledAndTheRunFails) {
  ChildOptions options;
  options.TimeLimit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  // Left alone, the child would sleep for 30 s. The bound of 10 s below is wide enough for a slow
  // machine and still proves that it was killed.
  auto st = RunChild("/bin/sleep", {"30"}, options);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "/bin/sleep: time limit of 0.3 s exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Within its time, the outcome is the usual one.
  EXPECT_EQ(RunChild("/bin/sh", {"-c", "exit 4"}, options).error().Text(), "exit status 4");
  EXPECT_TRUE(RunChild("/bin/true", {}, options));
}

}  // namespace
}  // namespace kelvo::platform
