#include "service/kelvo_update.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/version_adaptor.h"
#include "platform/log/go_quote.h"
#include "service/fakes_for_test.h"

namespace kelvo::service {
namespace {

using entity::Version;
using entity::VersionSection;
using platform::Error;
using testing::Box;
using testing::FakeInstaller;
using testing::FakeInteractiveBox;
using testing::FakeLocalStorage;
using testing::FakePackageManager;
using testing::FakeRemoteStorage;
using testing::Journal;

const std::string kGeneralTitle = "Обновление Kelvo OS";
const std::string kInstalled = "v1.0.0_d01.01.24";

std::string Ask(const std::string& current, const std::string& offered) {
  return "YesNoBox Текущая версия Kelvo OS: " + current + "\nДоступна новая версия Kelvo OS: " + offered;
}

// A board, a server and a user around one service.
struct World {
  explicit World(std::string installed = kInstalled) : local(journal, std::move(installed)) {}

  // A section whose two scripts record into the journal.
  VersionSection& Add(const std::string& name, Version version) {
    VersionSection section;
    section.Name = name;
    section.Version = version;
    section.Preinst = std::make_shared<FakeInstaller>(journal, "preinst", false);
    postinsts.push_back(std::make_shared<FakeInstaller>(journal, "postinst", false));
    section.Postisnt = postinsts.back();
    remote.sections.push_back(section);
    return remote.sections.back();
  }

  platform::Status Update() {
    KelvoUpdateService service = NewKelvoUpdateService(config::Config{}, logger, box, local, remote, packages);
    return service.Update();
  }

  Journal journal;
  FakeLocalStorage local;
  FakeRemoteStorage remote{journal};
  FakeInteractiveBox box{journal};
  FakePackageManager packages{journal};
  platform::Logger logger;
  std::vector<std::shared_ptr<FakeInstaller>> postinsts;  // one per section, in table order
};

void ExpectQuestion(const Box& b, const std::string& current, const std::string& offered) {
  EXPECT_TRUE(b.question);
  EXPECT_EQ(b.title, kGeneralTitle);
  EXPECT_EQ(b.text, "Текущая версия Kelvo OS: " + current + "\nДоступна новая версия Kelvo OS: " + offered);
  EXPECT_EQ(b.yesButtonText, "Установить");
  EXPECT_EQ(b.noButtonText, "Пропустить");
}

void ExpectMessage(const Box& b, const std::string& title, const std::string& text) {
  EXPECT_FALSE(b.question);
  EXPECT_EQ(b.title, title);
  EXPECT_EQ(b.text, text);
}

// The dialog tool always chooses the size.
void ExpectSizesLeftToTool(const std::vector<Box>& boxes) {
  for (const Box& b : boxes) {
    EXPECT_EQ(b.width, 0) << b.text;
    EXPECT_EQ(b.height, 0) << b.text;
  }
}

const std::string kName = "v1.1.0_d01.02.24";
const std::string kTitle = "Обновление Kelvo OS до v1.1.0_d01.02.24";
const std::string kDir = "/scratch/v1.1.0_d01.02.24";

// Every call of a successful run applying kName; `stale` when an earlier
// attempt left its scratch directory.
Journal HappyJournal(bool stale) {
  Journal j = {"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
               "GetCurrentVersion", Ask(kInstalled, kName),          "VersionDirExist " + kName};
  if (stale) j.push_back("RemoveVersionDir " + kName);
  for (const std::string& call : Journal{"CreateVersionDir " + kName, "Download preinst " + kDir,
                                         "Download postinst " + kDir, "MakeReadyToInstall", "Install preinst " + kDir,
                                         "Install postinst " + kDir, "SetCurrentVersion " + kName, "ChangeWallpaper",
                                         "RemoveVersionDir " + kName, "GetCurrentVersion", "MsgBox"})
    j.push_back(call);
  return j;
}

TEST(UpdateTest, AppliesAnAcceptedVersion) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale scratch directory" : "no scratch directory");
    World w;
    w.Add(kName, {1, 1, 0});
    if (stale) w.local.dirs.insert(kName);
    w.box.answers = {true};

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    // The stale directory goes before the fresh one is made.
    EXPECT_EQ(w.journal, HappyJournal(stale));
    EXPECT_EQ(w.local.current, kName);
    EXPECT_TRUE(w.local.dirs.empty());
    ASSERT_EQ(w.box.boxes.size(), 2u);
    ExpectQuestion(w.box.boxes[0], kInstalled, kName);
    ExpectMessage(w.box.boxes[1], kGeneralTitle, "У вас установлена самая актуальная версия: " + kName);
    ExpectSizesLeftToTool(w.box.boxes);
  }
}

// A run cut off after recording its version left that version's scratch
// directory, which no later run offers again: the next run clears it before
// it fetches anything, and one that will not go stops the run as a stale
// directory of an offered version does.
TEST(UpdateTest, ClearsTheScratchDirectoryTheInstalledVersionLeft) {
  const Error diskFault = Error::New("отказ диска");
  for (bool removalFails : {false, true}) {
    SCOPED_TRACE(removalFails ? "removal failing" : "removal succeeding");
    World w;
    w.local.dirs.insert(kInstalled);
    if (removalFails) w.local.FailOn("RemoveVersionDir", diskFault);

    auto r = w.Update();

    const Journal start = {"GetCurrentVersion", "VersionDirExist " + kInstalled, "RemoveVersionDir " + kInstalled};
    Journal journal = start;
    if (removalFails) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error() == diskFault) << r.error().Text();
      journal.push_back("MsgBox");
      EXPECT_EQ(w.journal, journal);
      ASSERT_EQ(w.box.boxes.size(), 1u);
      ExpectMessage(w.box.boxes[0], "Обновление Kelvo OS до " + kInstalled,
                    "При удалении директории для хранения файлов версии.\n Подробнее: отказ диска");
      EXPECT_EQ(w.local.dirs, std::set<std::string>{kInstalled});
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      journal.insert(journal.end(), {"GetVersionList", "GetCurrentVersion", "MsgBox"});
      EXPECT_EQ(w.journal, journal);
      EXPECT_TRUE(w.local.dirs.empty());
    }
    EXPECT_EQ(w.local.current, kInstalled);
  }
}

TEST(UpdateTest, ShowsEveryFailureAndReturnsItUnchanged) {
  const Error diskFault = Error::New("отказ диска");
  struct Row {
    std::string what;
    bool stale;
    // Arranges the failure; returns the error that must come back.
    std::function<Error(World&)> arrange;
    std::string failingCall;           // the run ends right after this entry of the journal...
    int occurrence;                    // ...counted so
    std::optional<std::string> title;  // of the message box; none for no box
    std::string text;
    std::string recorded;  // installed name afterwards
    std::set<std::string> dirs;
  } rows[] = {
      {"first read of the installed name",
       false,
       [&](World& w) {
         w.local.FailOn("GetCurrentVersion", diskFault, 1);
         return diskFault;
       },
       "GetCurrentVersion",
       1,
       kGeneralTitle,
       "При получении текущей версии произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"parsing the installed name",
       false,
       [&](World& w) {
         w.local.current = "1.0.0";
         return helpers::IncorrectSectionNameFormat;
       },
       "GetCurrentVersion",
       1,
       kGeneralTitle,
       "При преобразовании версии произошла ошибка.\n Подробнее: некорректный формат названия секции",
       "1.0.0",
       {}},
      {"fetching the list",
       false,
       [&](World& w) {
         w.remote.error = diskFault;
         return diskFault;
       },
       "GetVersionList",
       1,
       kGeneralTitle,
       "При получении списка версий произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"reading the installed name again",
       false,
       [&](World& w) {
         w.local.FailOn("GetCurrentVersion", diskFault, 2);
         return diskFault;
       },
       "GetCurrentVersion",
       2,
       kGeneralTitle,
       "При получении текущей версии произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"removing a stale scratch directory",
       true,
       [&](World& w) {
         w.local.FailOn("RemoveVersionDir", diskFault, 1);
         return diskFault;
       },
       "RemoveVersionDir " + kName,
       1,
       kTitle,
       "При удалении директории для хранения файлов версии.\n Подробнее: отказ диска",
       kInstalled,
       {kName}},
      {"creating the scratch directory",
       false,
       [&](World& w) {
         w.local.FailOn("CreateVersionDir", diskFault);
         return diskFault;
       },
       "CreateVersionDir " + kName,
       1,
       kTitle,
       "При создании директории для хранения файлов версии.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"the installation run",
       false,
       [&](World& w) {
         // The installer's own error, as its item words it.
         Error err = Error::New("во время скачивания скрипта postinst произошла ошибка: обрыв связи");
         w.postinsts[0]->downloadError = err;
         return err;
       },
       "Download postinst " + kDir,
       1,
       kTitle,
       "Во время обновления произошла ошибка.\n Подробнее: во время скачивания скрипта postinst произошла ошибка: "
       "обрыв связи",
       kInstalled,
       {kName}},
      {"readying the package tools",
       false,
       [&](World& w) {
         Error err = Error::New(
             "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID 812) "
             "держит блокировку /var/lib/dpkg/lock-frontend дольше 10 мин");
         w.packages.error = err;
         return err;
       },
       "MakeReadyToInstall",
       1,
       kTitle,
       "Во время обновления произошла ошибка.\n Подробнее: во время ожидания освобождения dpkg произошла ошибка: "
       "другой процесс (PID 812) держит блокировку /var/lib/dpkg/lock-frontend дольше 10 мин",
       kInstalled,
       {kName}},
      {"recording the name",
       false,
       [&](World& w) {
         w.local.FailOn("SetCurrentVersion", diskFault);
         return diskFault;
       },
       "SetCurrentVersion " + kName,
       1,
       kTitle,
       "Во время указания новой версии произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {kName}},
      {"the wallpaper script",
       false,
       [&](World& w) {
         Error err = Error::New("exit status 1");
         w.local.FailOn("ChangeWallpaper", err);
         return err;
       },
       "ChangeWallpaper",
       1,
       kTitle,
       "Во время обноавления версии на обоях рабочего стола произошла ошибка.\n Подробнее: exit status 1",
       kName,
       {kName}},
      {"removing the scratch directory",
       false,
       [&](World& w) {
         w.local.FailOn("RemoveVersionDir", diskFault, 1);
         return diskFault;
       },
       "RemoveVersionDir " + kName,
       1,
       kTitle,
       "При удалении директории для хранения файлов версии.\n Подробнее: отказ диска",
       kName,
       {kName}},
      {"final read of the installed name",
       false,
       [&](World& w) {
         w.local.FailOn("GetCurrentVersion", diskFault, 3);
         return diskFault;
       },
       "GetCurrentVersion",
       3,
       std::nullopt,
       "",
       kName,
       {}},
  };
  for (const Row& row : rows) {
    // A message box that cannot be shown changes nothing.
    for (bool msgBoxFails : {false, true}) {
      SCOPED_TRACE(row.what + (msgBoxFails ? ", message box failing" : ""));
      World w;
      w.Add(kName, {1, 1, 0});
      if (row.stale) w.local.dirs.insert(kName);
      w.box.answers = {true};
      if (msgBoxFails) w.box.msgBoxError = Error::New("exit status 255");
      Error expected = row.arrange(w);

      auto r = w.Update();

      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error() == expected) << r.error().Text();
      Journal journal;
      int seen = 0;
      for (const std::string& call : HappyJournal(row.stale)) {
        journal.push_back(call);
        if (call == row.failingCall && ++seen == row.occurrence) break;
      }
      if (row.title) journal.push_back("MsgBox");
      EXPECT_EQ(w.journal, journal);
      if (row.title) {
        ExpectMessage(w.box.boxes.back(), *row.title, row.text);
      } else {
        EXPECT_TRUE(w.box.boxes.back().question);
      }
      EXPECT_EQ(w.local.current, row.recorded);
      EXPECT_EQ(w.local.dirs, row.dirs);
      ExpectSizesLeftToTool(w.box.boxes);
    }
  }
}

TEST(UpdateTest, WithoutNewerVersionsOnlyTellsTheInstalledName) {
  struct Case {
    std::string what;
    std::vector<Version> versions;
  } cases[] = {
      {"empty list", {}},
      {"equal and older versions", {{1, 0, 0}, {0, 9, 9}, {0, 99, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const Version& v : c.versions) w.Add("v" + std::to_string(v.Minor), v);

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(w.journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "GetCurrentVersion", "MsgBox"}));
    ASSERT_EQ(w.box.boxes.size(), 1u);
    ExpectMessage(w.box.boxes[0], kGeneralTitle, "У вас установлена самая актуальная версия: " + kInstalled);
  }
}

TEST(UpdateTest, ShowsTheInstalledNameExactlyAsRead) {
  // An old-scheme name parses to 0.0.0; its trailing line feed stays in the texts.
  World w("Kelvo-OS-23.11.02\n");
  w.Add("v0.0.1_d01.01.24", {0, 0, 1});
  w.box.answers = {false};

  ASSERT_TRUE(w.Update());

  ASSERT_EQ(w.box.boxes.size(), 1u);
  ExpectQuestion(w.box.boxes[0], "Kelvo-OS-23.11.02\n", "v0.0.1_d01.01.24");
}

TEST(UpdateTest, WalksTheTableInItsOwnOrderAgainstTheFirstInstalledVersion) {
  World w;
  w.Add("v1.0.0_d01.01.24", {1, 0, 0});  // equal and older ones are passed over
  w.Add("v0.9.0_d01.12.23", {0, 9, 0});
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.Add("v1.1.0_d01.02.24", {1, 1, 0});
  w.Add("v1.0.1_d01.01.24", {0, 99, 99});  // the table's number counts, not the name
  w.box.answers = {true, true};

  ASSERT_TRUE(w.Update());

  // Both are newer than 1.0.0; the second question shows the name just recorded.
  ASSERT_EQ(w.box.boxes.size(), 3u);
  ExpectQuestion(w.box.boxes[0], kInstalled, "v1.2.0_d01.03.24");
  ExpectQuestion(w.box.boxes[1], "v1.2.0_d01.03.24", "v1.1.0_d01.02.24");
  ExpectMessage(w.box.boxes[2], kGeneralTitle, "У вас установлена самая актуальная версия: v1.1.0_d01.02.24");
  EXPECT_EQ(w.local.current, "v1.1.0_d01.02.24");
}

TEST(UpdateTest, DecliningEndsTheRunWithoutChange) {
  World w;
  w.Add(kName, {1, 1, 0});
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.box.answers = {false};

  auto r = w.Update();

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(w.journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                "GetCurrentVersion", Ask(kInstalled, kName)}));
  EXPECT_EQ(w.local.current, kInstalled);
}

TEST(UpdateTest, AcceptingTheFirstOfThreeAndDecliningTheSecondKeepsTheFirst) {
  World w;
  w.Add("v1.1.0_d01.02.24", {1, 1, 0});
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.Add("v1.3.0_d01.04.24", {1, 3, 0});
  w.box.answers = {true, false};

  auto r = w.Update();

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(w.local.current, "v1.1.0_d01.02.24");
  EXPECT_TRUE(w.local.dirs.empty());
  // No third question and no closing message.
  ASSERT_EQ(w.box.boxes.size(), 2u);
  ExpectQuestion(w.box.boxes[0], kInstalled, "v1.1.0_d01.02.24");
  ExpectQuestion(w.box.boxes[1], "v1.1.0_d01.02.24", "v1.2.0_d01.03.24");
  EXPECT_EQ(w.journal.back(), Ask("v1.1.0_d01.02.24", "v1.2.0_d01.03.24"));
}

// Names that the next run could not read back as the installed version, among
// them names of what /usr/local already holds.
TEST(UpdateTest, RefusesAnAcceptedVersionWhoseNameCannotBeReadBack) {
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"scripts", "некорректный формат названия секции"},
      {"bin", "некорректный формат названия секции"},
      {"kelvo-os-version", "некорректный формат названия секции"},
      {std::string(".\0", 2), "некорректный формат названия секции"},
      {"v1.1.0_d32.01.24", "parsing time \"32.01.24\": day out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    World w;
    w.Add(c.name, {9, 0, 0});
    w.local.dirs.insert(c.name);  // as if it were there: it must not be looked at
    w.box.answers = {true};

    auto r = w.Update();

    ASSERT_FALSE(r);
    const std::string text =
        "Версия " + platform::GoQuote(c.name) +
        " не будет установлена: её имя нельзя будет прочитать как установленную версию: " + c.reason;
    EXPECT_EQ(r.error().Text(), text);
    EXPECT_EQ(w.journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "GetCurrentVersion", Ask(kInstalled, c.name), "MsgBox"}));
    ASSERT_EQ(w.box.boxes.size(), 2u);
    ExpectMessage(w.box.boxes[1], "Обновление Kelvo OS до " + c.name, text);
    EXPECT_EQ(w.local.current, kInstalled);
    EXPECT_EQ(w.local.dirs, std::set<std::string>{c.name});
  }
}

TEST(UpdateTest, AFailingDialogToolEndsTheRunQuietly) {
  const Error missing = Error::New("exec: \"whiptail\": executable file not found in $PATH");
  {
    SCOPED_TRACE("a question that fails counts as declined");
    World w;
    w.Add(kName, {1, 1, 0});
    w.box.yesNoError = missing;
    w.box.msgBoxError = missing;

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(w.journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "GetCurrentVersion", Ask(kInstalled, kName)}));
    EXPECT_EQ(w.local.current, kInstalled);
  }
  {
    SCOPED_TRACE("a closing message that fails is ignored");
    World w;
    w.box.msgBoxError = missing;

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(w.journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "GetCurrentVersion", "MsgBox"}));
  }
}

}  // namespace
}  // namespace kelvo::service
