#include "whiptail/whiptail.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_state.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::whiptail {
namespace {

using Args = std::vector<std::string>;

// A stand-in `whiptail` first on PATH that records its arguments and ends
// as `body` says.
class WhiptailTest : public ::testing::Test {
 protected:
  void Tool(const std::string& body) { testing::WriteRecordingTool(dir.path(), "whiptail", body); }
  std::vector<Args> Calls() { return testing::RecordedCalls(dir.path(), "whiptail"); }

  testing::TempDir dir;
  testing::ScopedPathPrefix path{dir.path()};
  Whiptail box;
};

TEST_F(WhiptailTest, MsgBoxArgumentsPutHeightBeforeWidth) {
  Tool("exit 0");
  const std::string text = "Ошибка: \"x\"\n Подробнее: exit status 1";
  ASSERT_TRUE(box.ShowMsgBox("Обновление", text, 0, 0));
  ASSERT_TRUE(box.ShowMsgBox("t", "", 60, 10));
  EXPECT_EQ(Calls(), (std::vector<Args>{{"--title", "Обновление", "--msgbox", text, "0", "0"},
                                        {"--title", "t", "--msgbox", "", "10", "60"}}));
}

TEST_F(WhiptailTest, YesNoBoxArgumentsInTheToolsOrder) {
  Tool("exit 0");
  auto answer = box.ShowYesNoBox("Доступна новая версия", "Текущая версия: 1.0\nНовая: 2.0 'q' \"q\"",
                                 "Установить", "Пропустить", 9223372036854775807, 7);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(Calls(), (std::vector<Args>{{"--title", "Доступна новая версия", "--yes-button", "Установить",
                                         "--no-button", "Пропустить", "--yesno",
                                         "Текущая версия: 1.0\nНовая: 2.0 'q' \"q\"", "7",
                                         "9223372036854775807"}}));
}

TEST_F(WhiptailTest, HugeTitlesAndTextsAreCutSoThatTheBoxCanStillBeShown) {
  Tool("exit 0");
  // 10 MiB could not even be passed to the tool, and the cut never splits a
  // character.
  const std::string huge = "Подробнее: " + std::string(10 << 20, 'x');
  std::string letters = "x";
  while (letters.size() < 2 * kMaxBoxText) letters += "я";  // "я" is two bytes, from an odd offset
  const std::string exact(kMaxBoxText, 'e');
  ASSERT_TRUE(box.ShowMsgBox(huge, huge, 0, 0));
  ASSERT_TRUE(box.ShowYesNoBox(letters, exact, "Да", "Нет", 0, 0));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::string cut = huge.substr(0, kMaxBoxText) + "…";
  EXPECT_EQ(calls[0], (Args{"--title", cut, "--msgbox", cut, "0", "0"}));
  EXPECT_EQ(calls[1][1], letters.substr(0, kMaxBoxText - 1) + "…");
  EXPECT_EQ(calls[1][7], exact);
}

TEST_F(WhiptailTest, NegativeSizesAreRefusedBeforeAnythingStarts) {
  Tool("exit 0");
  struct Case {
    std::int64_t width, height;
    platform::Error err;
  } cases[] = {
      {-1, -1, NegativeValueWidth},
      {-1, 0, NegativeValueWidth},
      {0, -1, NegativeValueHeight},
      {INT64_MIN, 5, NegativeValueWidth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    auto msg = box.ShowMsgBox("t", "x", c.width, c.height);
    ASSERT_FALSE(msg);
    EXPECT_TRUE(msg.error() == c.err);
    auto yes = box.ShowYesNoBox("t", "x", "y", "n", c.width, c.height);
    ASSERT_FALSE(yes);
    EXPECT_TRUE(yes.error() == c.err);
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(NegativeValueWidth.Text(), "отрицательное значение ширины бокса");
  EXPECT_EQ(NegativeValueHeight.Text(), "отрицательное значение высоты бокса");
}

TEST_F(WhiptailTest, ExitStatusMeaning) {
  struct Case {
    std::string body;
    std::string msgError;  // "" for success
    bool yes;
  } cases[] = {
      {"exit 0", "", true},
      {"exit 1", "exit status 1", false},
      {"exit 255", "exit status 255", false},
      {"kill -TERM $$", "signal: terminated", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Tool(c.body);
    auto msg = box.ShowMsgBox("t", "x", 0, 0);
    if (c.msgError.empty()) {
      EXPECT_TRUE(msg);
    } else {
      ASSERT_FALSE(msg);
      EXPECT_EQ(msg.error().Text(), c.msgError);
    }
    auto answer = box.ShowYesNoBox("t", "x", "y", "n", 0, 0);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(*answer, c.yes);
  }
}

TEST(WhiptailMissingTest, AToolThatCannotStartIsAnErrorForBothBoxes) {
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path());
  Whiptail box;
  auto msg = box.ShowMsgBox("t", "x", 0, 0);
  auto answer = box.ShowYesNoBox("t", "x", "y", "n", 0, 0);

  const std::string notFound = "exec: \"whiptail\": executable file not found in $PATH";
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().Text(), notFound);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), notFound);
}

}  // namespace
}  // namespace kelvo::whiptail
