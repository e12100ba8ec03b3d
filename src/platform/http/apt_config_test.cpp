#include "platform/http/apt_config.h"

#include <filesystem>
#include <map>
#include <string>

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
  // A configuration of its own, which could name a proxy whatever the
  // machine's /etc/apt holds.
  ScopedEnv ownConfig("APT_CONFIG", dir.Sub("apt.conf"));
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
  EXPECT_EQ(ReadAptConfig().Find("Acquire::http::Proxy"), std::nullopt);
}

}  // namespace
}  // namespace kelvo::platform

namespace kelvo::platform {
namespace {

// Where apt's files could not name a proxy, apt-config is not run at all;
// anything that could (an include, a Dir::Etc setting, APT_CONFIG) is left
// to apt-config itself.
TEST(AptConfigMayNameProxyTest, OnlyFilesThatCouldNameOneCostAnAptConfigRun) {
  struct Case {
    std::string Name;
    std::map<std::string, std::string> Files;  // below etc/apt
    bool AptConfigSet;
    bool Want;
  } cases[] = {
      {"no apt at all", {}, false, false},
      {"Debian's own files",
       {{"apt.conf.d/01autoremove", "APT::NeverAutoRemove { \"^linux-image.*\"; };\n"}},
       false,
       false},
      {"APT_CONFIG", {}, true, true},
      {"a proxy in apt.conf.d", {{"apt.conf.d/90proxy", "Acquire::https::Proxy \"http://p:3128/\";\n"}}, false, true},
      {"a proxy in apt.conf", {{"apt.conf", "ACQUIRE::HTTP::PROXY \"http://p:3128/\";\n"}}, false, true},
      {"an include", {{"apt.conf.d/50site", "#include \"/srv/apt/site.conf\";\n"}}, false, true},
      {"Dir::Etc::main", {{"apt.conf.d/50dir", "Dir::Etc::main \"/srv/apt/main.conf\";\n"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempDir dir;
    for (const auto& [rel, text] : c.Files) {
      std::filesystem::create_directories(std::filesystem::path(dir.Sub(rel)).parent_path());
      testing::WriteFile(dir.Sub(rel), text);
    }
    EXPECT_EQ(AptConfigMayNameProxy(dir.Path(), c.AptConfigSet), c.Want);
  }
}

}  // namespace
}  // namespace kelvo::platform
