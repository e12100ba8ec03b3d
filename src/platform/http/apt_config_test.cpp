/*
 * Checks the reading of apt's configuration at two levels. The first test feeds a fixed dump to
 * the parser alone and queries the result through Find. The second goes through a child process:
 * it puts a directory first on PATH, writes a script named apt-config there and rewrites it
 * between steps, so their order matters.
 */
#include "platform/http/apt_config.h"

#include <gtest/gtest.h>

#include "support/scoped_state.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::ScopedEnv;
using kelvo::testing::ScopedPathPrefix;
using kelvo::testing::TempDir;
using kelvo::testing::WriteRecordingTool;

// What `apt-config dump` printed on a board, cut down, with lines of other
// forms among them.
constexpr const char* kDump =
    "APT \"\";\n"
    "APT::Architecture \"arm64\";\n"
    "Acquire::HTTPS::proxy \"\";\n"
    "Acquire::HTTPS::proxy::Updates.Kelvo.Test \"http://u:p@h:1/\";\n"
    "Acquire::http::Proxy \"http://proxy.lan:3128/\";\n"
    "Acquire::y \"a\"b\";c\";\n"
    "DPkg::Pre-Invoke:: \"echo one\";\n"
    "not a setting\n"
    "Unfinished \"value\n"
    " \"no key\";\n"
    "Last \"no newline\";";

TEST(AptConfigTest, ReadsTheLinesOfItsDump) {
  const AptConfig apt = ParseAptConfigDump(kDump);

  std::string written;
  // The lookup ignores case, while the key handed back keeps the spelling of the dump.
  EXPECT_EQ(apt.Find("acquire::HTTP::proxy", &written), "http://proxy.lan:3128/");
  EXPECT_EQ(written, "Acquire::http::Proxy");
  // Set but empty differs from absent: the text `"";` is three characters long, the least the
  // parser takes, and yields an empty string.
  EXPECT_EQ(apt.Find("Acquire::https::Proxy"), "");
  EXPECT_EQ(apt.Find("Acquire::https::Proxy::updates.kelvo.test"), "http://u:p@h:1/");
  // Only the final `";` closes a value. Of the nine characters after the blank, the first and the
  // last two are dropped, which leaves the six of a"b";c.
  EXPECT_EQ(apt.Find("Acquire::y"), "a\"b\";c");
  EXPECT_EQ(apt.Find("DPkg::Pre-Invoke::"), "echo one");
  EXPECT_EQ(apt.Find("Last"), "no newline");
  EXPECT_EQ(apt.Find("Unfinished"), std::nullopt);
  EXPECT_EQ(apt.Find("not"), std::nullopt);
  EXPECT_EQ(apt.Find("Acquire::ftp::Proxy"), std::nullopt);
}

TEST(AptConfigTest, RunsAptConfigAndTakesNothingFromAFailure) {
  TempDir dir;
  ScopedPathPrefix path(dir.Path());
  // Only standard output is read; apt's complaints go nowhere.
  WriteRecordingTool(dir.Path(), "apt-config",
                     "echo 'W: warning' >&2\necho 'Acquire::http::Proxy \"http://proxy.lan:3128/\";'");
  EXPECT_EQ(ReadAptConfig().Find("Acquire::http::Proxy"), "http://proxy.lan:3128/");
  EXPECT_EQ(kelvo::testing::RecordedCalls(dir.Path(), "apt-config"), (std::vector<std::vector<std::string>>{{"dump"}}));

  // A syntax error in apt's files: what came before it is not taken.
  WriteRecordingTool(dir.Path(), "apt-config",
                     "echo 'Acquire::http::Proxy \"http://proxy.lan:3128/\";'\necho 'E: Syntax error' >&2\nexit 100");
  EXPECT_EQ(ReadAptConfig().Find("Acquire::http::Proxy"), std::nullopt);

  // No apt-config at all.
  ScopedEnv onlyHere("PATH", dir.Sub("empty"));
  // PATH no longer leads to the script written above, so the child cannot start and the
  // configuration is empty.
  EXPECT_EQ(ReadAptConfig().Find("Acquire::http::Proxy"), std::nullopt);
}

}  // namespace
}  // namespace kelvo::platform
