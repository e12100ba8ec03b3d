// The real whiptail in a real terminal: what the user sees and what each
// key answers.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace kelvo::whiptail {
namespace {

TEST(WhiptailInTmuxTest, YesNoBoxShowsRussianTextsAndKeysAnswer) {
  struct Case {
    std::vector<std::string> Keys;
    std::string Result;
  } cases[] = {
      {{"Enter"}, "true"},
      {{"Tab", "Enter"}, "false"},
      {{"Escape"}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys.size() == 1 ? c.Keys[0] : c.Keys[0] + " " + c.Keys[1]);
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

    ASSERT_TRUE(tmux.SendKeys(c.Keys));
    EXPECT_EQ(testing::WaitForFile(dir.Sub("result")), c.Result) << tmux.Capture();
  }
}

TEST(WhiptailInTmuxTest, MsgBoxClosedWithEscapeIsAnExitStatusError) {
  struct Case {
    std::string Key;
    std::string Result;
  } cases[] = {
      {"Enter", "ok"},
      {"Escape", "error: exit status 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    testing::TempDir dir;
    testing::TmuxSession tmux(
        {KELVO_WHIPTAIL_PROBE, dir.Sub("result"), "msgbox", "Обновление", "Установлена последняя версия"});
    ASSERT_EQ(tmux.StartError(), "");
    ASSERT_TRUE(tmux.WaitForText("Установлена последняя версия")) << tmux.Capture();
    ASSERT_TRUE(tmux.SendKeys({c.Key}));
    EXPECT_EQ(testing::WaitForFile(dir.Sub("result")), c.Result) << tmux.Capture();
  }
}

// The first box of a run as the real whiptail draws it when the program's
// environment names no locale but `locale` ("NAME=value" entries).
std::string FirstBoxScreen(const std::vector<std::string>& locale) {
  testing::TempDir dir;
  std::vector<std::string> argv = {"env"};
  for (const char* name :
       {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES",
        "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
    argv.insert(argv.end(), {"-u", name});
  }
  argv.insert(argv.end(), locale.begin(), locale.end());
  argv.insert(argv.end(), {KELVO_WHIPTAIL_PROBE, dir.Sub("result"), "yesno", "Обновление Kelvo OS",
                           "Текущая версия Kelvo OS: v1.0.0_d01.01.24\n"
                           "Доступна новая версия Kelvo OS: v1.1.0_d01.02.24",
                           "Установить", "Пропустить"});
  // tmux itself keeps its UTF-8 locale, so the screen is read the same way.
  testing::TmuxSession tmux(argv);
  if (!tmux.StartError().empty()) return tmux.StartError();
  // A garbled box never shows the button: then the screen is read as it is.
  tmux.WaitForText("<Пропустить>", std::chrono::seconds(5));
  std::string screen = tmux.Capture();
  for (int i = 0; i < 20; ++i) {  // until the drawing has settled
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string again = tmux.Capture();
    if (again == screen) break;
    screen = std::move(again);
  }
  return screen;
}

TEST(WhiptailInTmuxTest, BoxesReadTheSameWhateverTheLocale) {
  const std::string utf8 = FirstBoxScreen({"LANG=C.UTF-8"});
  for (const char* text : {"┤ Обновление Kelvo OS ├", "Текущая версия Kelvo OS: v1.0.0_d01.01.24",
                           "Доступна новая версия Kelvo OS: v1.1.0_d01.02.24", "<Установить>", "<Пропустить>"}) {
    ASSERT_NE(utf8.find(text), std::string::npos) << text << "\n" << utf8;
  }
  // ru_RU.UTF-8 is not generated on a fresh board image; where it is, the
  // box must read the same all the same.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"LANG=C"},
      {"LANG=ru_RU.UTF-8"},
      {"LANG=C.UTF-8", "LC_TIME=ru_RU.UTF-8"},
  };
  for (const auto& locale : cases) {
    SCOPED_TRACE(::testing::PrintToString(locale));
    EXPECT_EQ(FirstBoxScreen(locale), utf8);
  }
}

}  // namespace
}  // namespace kelvo::whiptail
