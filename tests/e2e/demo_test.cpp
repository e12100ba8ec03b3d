// scripts/demo driven through a real terminal the way a newcomer uses it,
// so the demo cannot break unnoticed. It reuses this build's programs
// (KELVO_DEMO_BUILD_DIR) instead of installing and building.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::TmuxSession;
using kelvo::testing::WaitForFile;
using ::testing::HasSubstr;

// Runs scripts/demo with `flags` in a terminal of `height` lines, answers
// every box as a newcomer would, and checks what every demo run shows; the
// screen at the end goes to `*screen` for the checks of the flags.
void AnswerEveryBox(const std::vector<std::string>& flags, int height, std::string* screen) {
  TempDir scratch;  // the demo's throwaway files: empty again afterwards
  TempDir outside;  // the exit status file
  const std::string status = outside.Sub("status");
  kelvo::testing::TmuxOptions terminal;
  terminal.Width = 200;
  terminal.Height = height;
  std::vector<std::string> command = {"sh",
                                      "-c",
                                      "\"$@\"; echo $? > '" + status + "'; exec sleep 600",
                                      "sh",
                                      "env",
                                      "KELVO_DEMO_BUILD_DIR=" KELVO_BINARY_DIR,
                                      "TMPDIR=" + scratch.Path(),
                                      KELVO_SOURCE_DIR "/scripts/demo"};
  command.insert(command.end(), flags.begin(), flags.end());
  TmuxSession tmux(command, terminal);
  ASSERT_EQ(tmux.StartError(), "");

  const auto wait = std::chrono::seconds(20);
  ASSERT_TRUE(tmux.WaitForText("Доступна новая версия Kelvo OS: v1.1.0_d01.02.24", wait)) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Устанавливать пакет kelvo-notes?", wait)) << tmux.Capture();
  tmux.SendKeys({"Tab", "Enter"});
  ASSERT_TRUE(tmux.WaitForText("Устанавливать пакет htop?", wait)) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Текущая версия Kelvo OS: v1.1.0_d01.02.24", wait)) << tmux.Capture();
  EXPECT_THAT(tmux.Capture(), HasSubstr("Доступна новая версия Kelvo OS: v1.2.0_d01.03.24"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("У вас установлена самая актуальная версия: v1.2.0_d01.03.24", wait)) << tmux.Capture();
  tmux.SendKeys({"Enter"});

  ASSERT_EQ(WaitForFile(status, wait), "0\n") << tmux.Capture();
  *screen = tmux.Capture();
  EXPECT_THAT(*screen, HasSubstr("kelvo-os-update ended with exit status 0."));
  EXPECT_THAT(*screen, HasSubstr("Installed version on the demo board: v1.2.0_d01.03.24"));
  EXPECT_THAT(*screen, HasSubstr("apt -y install htop   (demo: nothing installed)"));
  EXPECT_THAT(*screen, ::testing::Not(HasSubstr("kelvo-notes   (demo")));
  EXPECT_THAT(*screen, HasSubstr("deb-postinst kelvo-demo-hello configure"));
  EXPECT_THAT(*screen, HasSubstr("wallpaper now shows v1.2.0_d01.03.24"));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
  EXPECT_FALSE(std::filesystem::exists("/usr/local/share/kelvo-demo-hello"));
}

TEST(Demo, NewcomerAnswersEveryBoxAndTheMachineStaysAsItWas) {
  std::string screen;
  AnswerEveryBox({}, 60, &screen);
}

// The signed demo: the same dialogue, the release signed by scripts/sign-release
// with a key made on the fly. The log, printed last, shows the table's good
// signature and each installed version's list of sums checked against the
// table; then the signature time the board now remembers.
TEST(Demo, SignedReleaseIsCheckedAndTheMachineStaysAsItWas) {
  std::string screen;
  ASSERT_NO_FATAL_FAILURE(AnswerEveryBox({"--signed"}, 100, &screen));
  // Log lines wider than the terminal wrap; joined again they read whole.
  std::erase(screen, '\n');
  EXPECT_THAT(screen, HasSubstr("kelvo-os-version-table\",\"fingerprint\":\""));
  EXPECT_THAT(screen, HasSubstr("\"message\":\"Подпись проверена\"}"));
  for (const char* version : {"v1.1.0_d01.02.24", "v1.2.0_d01.03.24"}) {
    EXPECT_THAT(screen, HasSubstr(std::string(version) + "/SHA256SUMS\",\"sha256\":\"")) << version;
  }
  EXPECT_THAT(screen, HasSubstr("\"message\":\"Список контрольных сумм проверен\"}"));
  EXPECT_THAT(screen, ::testing::ContainsRegex("an older table is refused from now on\\):   [0-9A-F]{40} [0-9]+ "
                                               "\\(20[0-9-]+T[0-9:]+Z\\) *=="));
}

// A maker's own tree, served as it is, with a deb that installs below
// /usr/share: the version installs on the sandboxed board with the real
// dpkg, the demo says what went where, and this machine's /usr/share stays
// as it was.
TEST(Demo, AMakersTreeInstallsOnASandboxedBoardAndNotHere) {
  const std::string package = "kelvo-demo-tree-test", version = "v1.0.0_d01.02.24";
  ASSERT_FALSE(std::filesystem::exists("/usr/share/" + package));
  TempDir work, scratch, outside;
  const std::string root = work.Sub("pkg"), tree = work.Sub("tree");
  std::filesystem::create_directories(root + "/DEBIAN");
  std::filesystem::create_directories(root + "/usr/share/" + package);
  std::filesystem::create_directories(tree + "/" + version);
  kelvo::testing::WriteFile(root + "/DEBIAN/control", "Package: " + package +
                                                          "\nVersion: 1.0\nArchitecture: all\nMaintainer: T "
                                                          "<t@example.test>\nDescription: a maker's deb\n test\n");
  kelvo::testing::WriteFile(root + "/usr/share/" + package + "/hello.txt", "hello\n");
  const std::string deb = tree + "/" + version + "/" + package + "_1.0_all.deb";
  ASSERT_EQ(std::system(("dpkg-deb --build --root-owner-group '" + root + "' '" + deb + "' > /dev/null").c_str()), 0);
  kelvo::testing::WriteFile(tree + "/" + version + "/preinst", "#!/bin/sh\necho preinst ran >> /usr/local/trace\n",
                            0755);
  kelvo::testing::WriteFile(tree + "/kelvo-os-version-table", "[" + version +
                                                                  "]\nTest = no\nDate = 01.02.24\nVersion = "
                                                                  "1.0.0\nDebs = " +
                                                                  package + "_1.0_all.deb\nApt = htop{1}\n");

  const std::string status = outside.Sub("status");
  kelvo::testing::TmuxOptions terminal;
  terminal.Width = 200;
  terminal.Height = 80;
  TmuxSession tmux({"sh", "-c", "\"$@\"; echo $? > '" + status + "'; exec sleep 600", "sh", "env",
                    "KELVO_DEMO_BUILD_DIR=" KELVO_BINARY_DIR, "TMPDIR=" + scratch.Path(),
                    KELVO_SOURCE_DIR "/scripts/demo", "--tree", tree},
                   terminal);
  ASSERT_EQ(tmux.StartError(), "");
  const auto wait = std::chrono::seconds(20);
  ASSERT_TRUE(tmux.WaitForText("Доступна новая версия Kelvo OS: " + version, wait)) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("У вас установлена самая актуальная версия: " + version, wait)) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_EQ(WaitForFile(status, wait), "0\n") << tmux.Capture();
  const std::string screen = tmux.Capture();
  EXPECT_THAT(screen, HasSubstr("Installed version on the board: " + version));
  EXPECT_THAT(screen, HasSubstr(package + " 1.0:"));
  EXPECT_THAT(screen, HasSubstr("     /usr/share/" + package + "/hello.txt"));
  EXPECT_THAT(screen, HasSubstr("apt -y install htop   (demo: nothing installed)"));
  EXPECT_THAT(screen, HasSubstr("preinst ran"));
  EXPECT_FALSE(std::filesystem::exists("/usr/share/" + package));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

}  // namespace
}  // namespace kelvo::e2e
