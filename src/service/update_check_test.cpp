/*
 * Checks the search for an update, and the notice made from it, against fakes that need no board
 * or server. CheckWorld turns a short table into the remote's sections, runs the search and
 * reduces its result to a name, while the shared journal shows which reads were made and in what
 * order. The failure cases compare whole sentences, or their fixed beginning where the refusal's
 * reason may differ. The notice is tested as a pair: the text written by one function is what the
 * other has to read.
 */
#include "service/update_check.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/fakes_for_test.h"

namespace kelvo::service {
namespace {

using entity::Version;
using platform::Error;
using testing::FakeLocalStorage;
using testing::FakeRemoteStorage;
using testing::Journal;

// Installed version 1.0.0 is the baseline for the tables below: 0.9.0 is older and 1.1.0 newer.
const std::string kBoardVersion = "v1.0.0_d01.01.24";

struct Listed {
  std::string Name;
  Version Number;
};

struct CheckWorld {
  explicit CheckWorld(const std::vector<Listed>& table, std::string installed = kBoardVersion)
      : Local(Calls, std::move(installed)) {
    for (const Listed& l : table) {
      entity::VersionSection section;
      section.Name = l.Name;
      section.Version = l.Number;
      Remote.Sections.push_back(section);
    }
  }
  // Keeps the three outcomes apart: an error, success with no update, and success with a name.
  platform::Result<std::optional<std::string>> Find() {
    auto found = FindUpdate(config::Config{}, Local, Remote);
    if (!found) return platform::Fail(found.error());
    if (!*found) return std::nullopt;
    return (*found)->Name;
  }

  // Declared before both fakes because members are initialised in this order and each fake is
  // built with it.
  Journal Calls;
  FakeLocalStorage Local;
  FakeRemoteStorage Remote{Calls};
};

// The name the dialogue would offer last: table order, by the table's number.
TEST(FindUpdateTest, NamesTheLastVersionTheDialogueWouldOffer) {
  struct Case {
    std::string What;
    std::vector<Listed> Table;
    std::optional<std::string> Want;
  } cases[] = {
      {"empty table", {}, std::nullopt},
      {"equal and older only", {{"v1.0.0_d01.01.24", {1, 0, 0}}, {"v0.9.0_d01.12.23", {0, 9, 0}}}, std::nullopt},
      {"one newer", {{"v0.9.0_d01.12.23", {0, 9, 0}}, {"v1.1.0_d01.02.24", {1, 1, 0}}}, "v1.1.0_d01.02.24"},
      {"the last newer in table order, not the highest",
       {{"v1.2.0_d01.03.24", {1, 2, 0}}, {"v1.1.0_d01.02.24", {1, 1, 0}}, {"v0.9.0_d01.12.23", {0, 9, 0}}},
       "v1.1.0_d01.02.24"},
      {"the table's number counts, not the name", {{"v9.9.9_d01.01.24", {0, 9, 0}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CheckWorld w(c.Table);

    auto found = w.Find();

    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, c.Want);
    // Read only: nothing on the board is looked at but the installed name.
    EXPECT_EQ(w.Calls, (Journal{"GetCurrentVersion", "GetVersionList"}));
    // Requests for sums are not written to the journal, so they need a check of their own.
    EXPECT_TRUE(w.Remote.SumsAskedFor.empty());
  }
}

// Failures carry the dialogue's sentences; a newer version the dialogue would
// refuse by its name is a failure too, so that no notice names it.
TEST(FindUpdateTest, FailsWithTheDialoguesSentences) {
  const Error diskFault = Error::New("отказ диска");
  const Error offline = Error::New("сервер недоступен");
  {
    CheckWorld w({{"v1.1.0_d01.02.24", {1, 1, 0}}});
    w.Local.FailOn("GetCurrentVersion", diskFault);
    auto found = w.Find();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), "При получении текущей версии произошла ошибка.\n Подробнее: отказ диска");
  }
  {
    CheckWorld w({}, "no version here");
    auto found = w.Find();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(),
              "При преобразовании версии произошла ошибка.\n Подробнее: некорректный формат названия секции");
    // The installed name is parsed before the list is requested, so a name that does not read
    // costs no remote call.
    EXPECT_EQ(w.Calls, (Journal{"GetCurrentVersion"}));
  }
  {
    CheckWorld w({});
    w.Remote.Error = offline;
    auto found = w.Find();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), "При получении списка версий произошла ошибка.\n Подробнее: сервер недоступен");
  }
  // The refused 9.0.0 entry stands between two newer ones with good names. The search has to fail
  // there, neither falling back to 1.1.0 nor going on to 1.2.0. The second name has a well-formed
  // version name inside a path, which must not be enough.
  for (const std::string name : {"scripts", "sbin/v9.9.9_d01.01.24/.."}) {
    SCOPED_TRACE(name);
    CheckWorld w({{"v1.1.0_d01.02.24", {1, 1, 0}}, {name, {9, 0, 0}}, {"v1.2.0_d01.03.24", {1, 2, 0}}});
    auto found = w.Find();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text().rfind("Версия \"" + name + "\" не будет установлена: её имя ", 0), 0u)
        << found.error().Text();
  }
  {
    SCOPED_TRACE("an older version's name is not the dialogue's concern");
    // 0.1.0 is below the installed 1.0.0, so the entry is skipped before its name is checked.
    CheckWorld w({{"scripts", {0, 1, 0}}});
    auto found = w.Find();
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, std::nullopt);
  }
}

}  // namespace
}  // namespace kelvo::service

namespace kelvo::service {
namespace {

// The login line's rule: the notice's number against the installed name,
// read by the dialogue's own parser; anything that does not read is no.
TEST(NoticeNamesANewerVersionTest, ComparesTheNoticesNumberWithTheInstalledVersion) {
  const std::string notice = UpdateNoticeText({"v1.1.0_d01.02.24", {1, 1, 0}});
  EXPECT_EQ(notice, "v1.1.0_d01.02.24\n1.1.0\n");
  // Against the notice's 1.1.0, installed 1.0.9 gives yes, while 1.1.0 and 1.2.0 give no. The name
  // with 23.11.01 counts as 0.0.0, so its digits do not make it the later one. The last two rows
  // have a readable installed name, so their no comes from the notice's number: empty in one,
  // 1.x.0 in the other.
  struct Case {
    std::string Notice, Installed;
    bool Want;
  } cases[] = {
      {notice, "v1.0.9_d01.01.24", true},
      {notice, "Kelvo-OS-23.11.01", true},
      {notice, "v1.1.0_d01.02.24", false},
      {notice, "v1.2.0_d01.03.24", false},
      {notice, "not a version name", false},
      {"v1.1.0_d01.02.24\n", "v1.0.0_d01.01.24", false},
      {"v1.1.0_d01.02.24\n1.x.0\n", "v1.0.0_d01.01.24", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoticeNamesANewerVersion(c.Notice, c.Installed), c.Want) << c.Installed;
}

}  // namespace
}  // namespace kelvo::service
