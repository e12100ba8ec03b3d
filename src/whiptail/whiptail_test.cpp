/*
 * Runs both boxes against a recording script put first on PATH, so the tests see the exact
 * arguments and environment without a real terminal. A test writes the script with Tool, calls a
 * box and then compares Calls with the expected lists. The locale tests change the environment
 * around construction, because that is when a Whiptail value picks its locale. The last test
 * leaves the tool out altogether.
 */
#include "whiptail/whiptail.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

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
  // `body` is shell code, and its exit status or signal is what the box call has to interpret.
  void Tool(const std::string& body) { testing::WriteRecordingTool(dir_.Path(), "whiptail", body); }
  std::vector<Args> Calls() { return testing::RecordedCalls(dir_.Path(), "whiptail"); }

  testing::TempDir dir_;
  // Declared after dir_ because its initialiser reads dir_.Path(); members are built in
  // declaration order and destroyed in reverse, so the PATH entry goes before the directory does.
  testing::ScopedPathPrefix path_{dir_.Path()};
  Whiptail box_;
};

TEST_F(WhiptailTest, MsgBoxArgumentsPutHeightBeforeWidth) {
  Tool("exit 0");
  const std::string text = "Ошибка: \"x\"\n Подробнее: exit status 1";
  ASSERT_TRUE(box_.ShowMsgBox("Обновление", text, 0, 0));
  // Width 60 and height 10 must come out as "10", "60"; unequal sizes show a swap that 0, 0 would
  // hide. The empty text must still take up an argument of its own.
  ASSERT_TRUE(box_.ShowMsgBox("t", "", 60, 10));
  EXPECT_EQ(Calls(), (std::vector<Args>{{"--title", "Обновление", "--msgbox", text, "0", "0"},
                                        {"--title", "t", "--msgbox", "", "10", "60"}}));
}

TEST_F(WhiptailTest, YesNoBoxArgumentsInTheToolsOrder) {
  Tool("exit 0");
  // The largest 64-bit width has to arrive digit for digit: sizes have no upper limit here.
  auto answer = box_.ShowYesNoBox("Доступна новая версия", "Текущая версия: 1.0\nНовая: 2.0 'q' \"q\"", "Установить",
                                  "Пропустить", 9223372036854775807, 7);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(Calls(), (std::vector<Args>{{"--title", "Доступна новая версия", "--yes-button", "Установить",
                                         "--no-button", "Пропустить", "--yesno",
                                         "Текущая версия: 1.0\nНовая: 2.0 'q' \"q\"", "7", "9223372036854775807"}}));
}

TEST_F(WhiptailTest, HugeTitlesAndTextsAreCutSoThatTheBoxCanStillBeShown) {
  Tool("exit 0");
  // 10 MiB could not even be passed to the tool, and the cut never splits a
  // character.
  const std::string huge = "Подробнее: " + std::string(10 << 20, 'x');
  // After the one-byte "x" each "я" starts at an odd offset, so the one at 4095 straddles the
  // limit of 4096. The cut steps back to 4095, which is the kMaxBoxText - 1 expected below.
  std::string letters = "x";
  while (letters.size() < 2 * kMaxBoxText) letters += "я";  // "я" is two bytes, from an odd offset
  // Exactly at the limit, so it must pass whole and without the "…".
  const std::string exact(kMaxBoxText, 'e');
  ASSERT_TRUE(box_.ShowMsgBox(huge, huge, 0, 0));
  ASSERT_TRUE(box_.ShowYesNoBox(letters, exact, "Да", "Нет", 0, 0));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The Cyrillic prefix ends long before the limit and an ASCII "x" stands there, so this cut
  // keeps the full 4096 bytes.
  const std::string cut = huge.substr(0, kMaxBoxText) + "…";
  EXPECT_EQ(calls[0], (Args{"--title", cut, "--msgbox", cut, "0", "0"}));
  // In a yes/no call index 1 is the title and index 7 the text, after the two button options and
  // "--yesno".
  EXPECT_EQ(calls[1][1], letters.substr(0, kMaxBoxText - 1) + "…");
  EXPECT_EQ(calls[1][7], exact);
}

TEST_F(WhiptailTest, NegativeSizesAreRefusedBeforeAnythingStarts) {
  Tool("exit 0");
  struct Case {
    std::int64_t Width, Height;
    platform::Error Err;
  } cases[] = {
      {-1, -1, NegativeValueWidth},
      {-1, 0, NegativeValueWidth},
      {0, -1, NegativeValueHeight},
      {INT64_MIN, 5, NegativeValueWidth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Width << "x" << c.Height);
    auto msg = box_.ShowMsgBox("t", "x", c.Width, c.Height);
    ASSERT_FALSE(msg);
    // Compares the error itself and not its text, as callers do to tell the two apart.
    EXPECT_TRUE(msg.error() == c.Err);
    auto yes = box_.ShowYesNoBox("t", "x", "y", "n", c.Width, c.Height);
    ASSERT_FALSE(yes);
    EXPECT_TRUE(yes.error() == c.Err);
  }
  // Checked once after the loop: a single start by either box in any case would leave a record.
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(NegativeValueWidth.Text(), "отрицательное значение ширины бокса");
  EXPECT_EQ(NegativeValueHeight.Text(), "отрицательное значение высоты бокса");
}

TEST_F(WhiptailTest, ExitStatusMeaning) {
  // The same ending is read in two ways: a message box reports every non-zero status or signal as
  // an error, while a yes/no box turns it into a plain "no".
  struct Case {
    std::string Body;
    std::string MsgError;  // "" for success
    bool Yes;
  } cases[] = {
      {"exit 0", "", true},
      {"exit 1", "exit status 1", false},
      {"exit 255", "exit status 255", false},
      {"kill -TERM $$", "signal: terminated", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    Tool(c.Body);
    auto msg = box_.ShowMsgBox("t", "x", 0, 0);
    if (c.MsgError.empty()) {
      EXPECT_TRUE(msg);
    } else {
      ASSERT_FALSE(msg);
      EXPECT_EQ(msg.error().Text(), c.MsgError);
    }
    auto answer = box_.ShowYesNoBox("t", "x", "y", "n", 0, 0);
    // Must hold for the signal case too, since being killed counts as a refusal and not as a
    // failure to start.
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(*answer, c.Yes);
  }
}

// Every variable that names a locale, cleared, then `set` ("NAME=value").
class ScopedLocaleEnv {
 public:
  explicit ScopedLocaleEnv(const std::vector<std::string>& set) {
    for (const char* name :
         {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG"}) {
      vars_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
    for (const auto& kv : set) {
      // Splits at the first '=', so a value may itself contain that sign.
      const auto eq = kv.find('=');
      vars_.push_back(std::make_unique<testing::ScopedEnv>(kv.substr(0, eq), kv.substr(eq + 1)));
    }
  }

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> vars_;
};

// xx_XX is generated on no machine; C.UTF-8 on every Debian one (libc-bin).
TEST(BoxLocaleTest, WhiptailGetsCUtf8UnlessTheWholeLocaleIsUtf8) {
  struct Case {
    std::vector<std::string> Env;
    std::optional<std::string> Codeset;
    // True when whiptail must be given LC_ALL=C.UTF-8, false when it inherits the locale
    // untouched.
    bool Forced;
  } cases[] = {
      {{}, "ANSI_X3.4-1968", true},
      {{"LANG=C"}, "ANSI_X3.4-1968", true},
      {{"LANG=xx_XX.UTF-8"}, std::nullopt, true},
      {{"LANG=C.UTF-8", "LC_TIME=xx_XX.UTF-8"}, std::nullopt, true},  // one bad category fails them all
      {{"LANG=C.UTF-8", "LC_CTYPE=C"}, "ANSI_X3.4-1968", true},
      {{"LANG=C.UTF-8"}, "UTF-8", false},
      {{"LANG=C.utf8"}, "UTF-8", false},
      {{"LANG=xx_XX.UTF-8", "LC_ALL=C.UTF-8"}, "UTF-8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Env));
    ScopedLocaleEnv env(c.Env);
    const auto codeset = ProbeLocaleCodeset();
    EXPECT_EQ(codeset, c.Codeset);
    EXPECT_EQ(BoxLocaleEnv(codeset), c.Forced ? Args{"LC_ALL=C.UTF-8"} : Args{});
  }
  // Other spellings of UTF-8 are UTF-8 too; any other codeset is not.
  EXPECT_EQ(BoxLocaleEnv("utf8"), Args{});
  EXPECT_EQ(BoxLocaleEnv("ISO-8859-5"), Args{"LC_ALL=C.UTF-8"});
  EXPECT_EQ(BoxLocaleEnv("KOI8-R"), Args{"LC_ALL=C.UTF-8"});
}

TEST_F(WhiptailTest, BoxesGetTheLocaleChosenAtConstructionAndTheRestOfTheEnvironment) {
  // ${NAME-unset} prints "unset" only for a variable that is absent, so an empty LC_ALL would look
  // different. Each start appends one line to a file beside the script.
  Tool("echo \"${LC_ALL-unset} ${LANG-unset} $KELVO_MARK\" >> \"$(dirname \"$0\")/env\"");
  testing::ScopedEnv mark("KELVO_MARK", "kept");
  // Optional, so that the value can be built inside the inner scope and still be used after that
  // locale is gone.
  std::optional<Whiptail> forced;
  {
    ScopedLocaleEnv env({"LANG=xx_XX.UTF-8"});
    forced.emplace();
  }
  // The locale mended after construction: the value keeps what it probed.
  ScopedLocaleEnv env({"LANG=C.UTF-8"});
  ASSERT_TRUE(forced->ShowMsgBox("t", "x", 0, 0));
  ASSERT_TRUE(forced->ShowYesNoBox("t", "x", "y", "n", 0, 0));
  Whiptail unchanged;
  ASSERT_TRUE(unchanged.ShowMsgBox("t", "x", 0, 0));
  // The first two lines come from `forced`, which still adds LC_ALL although the locale is now
  // good. The third comes from `unchanged`, which adds nothing. LANG is C.UTF-8 in all three
  // because it is inherited at the time of the call, as is the mark.
  EXPECT_EQ(testing::ReadFile(dir_.Sub("env")), "C.UTF-8 C.UTF-8 kept\nC.UTF-8 C.UTF-8 kept\nunset C.UTF-8 kept\n");
}

TEST(WhiptailMissingTest, AToolThatCannotStartIsAnErrorForBothBoxes) {
  testing::TempDir empty;
  // Replaces PATH instead of prefixing it, so a whiptail installed on the machine can't be found.
  testing::ScopedEnv path("PATH", empty.Path());
  Whiptail box;
  auto msg = box.ShowMsgBox("t", "x", 0, 0);
  // The start error begins with "exec: ", not "exit status " or "signal: ", so it isn't taken for
  // a refusal.
  auto answer = box.ShowYesNoBox("t", "x", "y", "n", 0, 0);

  const std::string notFound = "exec: \"whiptail\": executable file not found in $PATH";
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().Text(), notFound);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), notFound);
}

}  // namespace
}  // namespace kelvo::whiptail
