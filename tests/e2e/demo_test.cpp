// scripts/demo driven through a real terminal the way a newcomer uses it,
// so the demo cannot break unnoticed. It reuses this build's programs
// (KELVO_DEMO_BUILD_DIR) instead of installing and building.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace kelvo::e2e {
namespace {

using ::testing::HasSubstr;
using kelvo::testing::TempDir;
using kelvo::testing::TmuxSession;
using kelvo::testing::WaitForFile;

TEST(Demo, NewcomerAnswersEveryBoxAndTheMachineStaysAsItWas) {
  TempDir scratch;   // the demo's throwaway files: empty again afterwards
  TempDir outside;   // the exit status file
  const std::string status = outside.Sub("status");
  kelvo::testing::TmuxOptions terminal;
  terminal.width = 200;
  terminal.height = 60;
  TmuxSession tmux({"sh", "-c", "\"$@\"; echo $? > '" + status + "'; exec sleep 600", "sh", "env",
                    "KELVO_DEMO_BUILD_DIR=" KELVO_BINARY_DIR, "TMPDIR=" + scratch.path(),
                    KELVO_SOURCE_DIR "/scripts/demo"},
                   terminal);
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
  ASSERT_TRUE(tmux.WaitForText("У вас установлена самая актуальная версия: v1.2.0_d01.03.24", wait))
      << tmux.Capture();
  tmux.SendKeys({"Enter"});

  ASSERT_EQ(WaitForFile(status, wait), "0\n") << tmux.Capture();
  const std::string screen = tmux.Capture();
  EXPECT_THAT(screen, HasSubstr("kelvo-os-update ended with exit status 0."));
  EXPECT_THAT(screen, HasSubstr("Installed version on the demo board: v1.2.0_d01.03.24"));
  EXPECT_THAT(screen, HasSubstr("apt -y install htop   (demo: nothing installed)"));
  EXPECT_THAT(screen, ::testing::Not(HasSubstr("kelvo-notes   (demo")));
  EXPECT_THAT(screen, HasSubstr("deb-postinst kelvo-demo-hello configure"));
  EXPECT_THAT(screen, HasSubstr("wallpaper now shows v1.2.0_d01.03.24"));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  EXPECT_FALSE(std::filesystem::exists("/usr/local/share/kelvo-demo-hello"));
}

}  // namespace
}  // namespace kelvo::e2e
