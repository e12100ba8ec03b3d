// The real whiptail in a real terminal: what the user sees and what each
// key answers.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace kelvo::whiptail {
namespace {

TEST(WhiptailInTmuxTest, YesNoBoxShowsRussianTextsAndKeysAnswer) {
  struct Case {
    std::vector<std::string> keys;
    std::string result;
  } cases[] = {
      {{"Enter"}, "true"},
      {{"Tab", "Enter"}, "false"},
      {{"Escape"}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.size() == 1 ? c.keys[0] : c.keys[0] + " " + c.keys[1]);
    testing::TempDir dir;
    testing::TmuxSession tmux({KELVO_WHIPTAIL_PROBE, dir.Sub("result"), "yesno", "Обновление Kelvo OS",
                               "Доступна версия 2.0.0-01.02.24", "Установить", "Пропустить"});
    ASSERT_EQ(tmux.StartError(), "");
    ASSERT_TRUE(tmux.WaitForText("Пропустить")) << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_NE(screen.find("Обновление Kelvo OS"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Доступна версия 2.0.0-01.02.24"), std::string::npos) << screen;
    EXPECT_NE(screen.find("<Установить>"), std::string::npos) << screen;
    EXPECT_NE(screen.find("<Пропустить>"), std::string::npos) << screen;

    ASSERT_TRUE(tmux.SendKeys(c.keys));
    EXPECT_EQ(testing::WaitForFile(dir.Sub("result")), c.result) << tmux.Capture();
  }
}

TEST(WhiptailInTmuxTest, MsgBoxClosedWithEscapeIsAnExitStatusError) {
  struct Case {
    std::string key;
    std::string result;
  } cases[] = {
      {"Enter", "ok"},
      {"Escape", "error: exit status 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    testing::TempDir dir;
    testing::TmuxSession tmux({KELVO_WHIPTAIL_PROBE, dir.Sub("result"), "msgbox", "Обновление",
                               "Установлена последняя версия"});
    ASSERT_EQ(tmux.StartError(), "");
    ASSERT_TRUE(tmux.WaitForText("Установлена последняя версия")) << tmux.Capture();
    ASSERT_TRUE(tmux.SendKeys({c.key}));
    EXPECT_EQ(testing::WaitForFile(dir.Sub("result")), c.result) << tmux.Capture();
  }
}

}  // namespace
}  // namespace kelvo::whiptail
