#include "service/kelvo_update.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/version_adaptor.h"
#include "platform/text/go_quote.h"
#include "service/fakes_for_test.h"
#include "service/interruption_texts.h"
#include "support/download_fixture.h"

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

// Title of the questions and of messages that concern no particular version; messages about one
// version append " до " and its name.
const std::string kUpdateTitle = "Обновление Kelvo OS";
// Parses to 1.0.0, the reference the tests' section numbers are chosen around: {1, 1, 0} is
// offered, {0, 99, 0} is passed over.
const std::string kInstalled = "v1.0.0_d01.01.24";

// The journal entry FakeInteractiveBox writes for an offer: its "YesNoBox " prefix and the
// question's text. Title and buttons are not part of the entry, so ExpectQuestion checks those
// from the recorded box.
std::string Ask(const std::string& current, const std::string& offered) {
  return "YesNoBox Текущая версия Kelvo OS: " + current + "\nДоступна новая версия Kelvo OS: " + offered;
}

// A board, a server and a user around one service.
struct World {
  // The name Journal here is the member, not the type. Local receives a reference to it, which is
  // why the member is declared ahead of the fakes.
  explicit World(std::string installed = kInstalled) : Local(Journal, std::move(installed)) {}

  // A section whose two scripts record into the journal.
  VersionSection& Add(const std::string& name, Version version) {
    // The version number is given apart from the name and nothing ties the two together, so a test
    // can make them disagree or use a name that does not parse.
    VersionSection section;
    section.Name = name;
    section.Version = version;
    section.Preinst = std::make_shared<FakeInstaller>(Journal, "preinst", false);
    // The same object is held here and in the section, so a test can still set DownloadError on it
    // after the section has been copied into the table.
    Postinsts.push_back(std::make_shared<FakeInstaller>(Journal, "postinst", false));
    section.Postisnt = Postinsts.back();
    Remote.Sections.push_back(section);
    // Lets a test fill in further fields, such as Sums, on the stored section rather than on the
    // local copy. The next Add may reallocate the vector, so the reference must not be used past
    // it.
    return Remote.Sections.back();
  }

  platform::Status Update() {
    KelvoUpdateService service = NewKelvoUpdateService(Cfg, Logger, Box, Local, Remote, Packages, Report, Session);
    return service.Update();
  }

  config::Config Cfg;  // no keyring: a build that checks nothing

  testing::Journal Journal;
  FakeLocalStorage Local;
  FakeRemoteStorage Remote{Journal};
  FakeInteractiveBox Box{Journal};
  FakePackageManager Packages{Journal};
  testing::FakeRunReport Report;
  testing::FakeInstallSession Session;
  platform::Logger Logger;
  std::vector<std::shared_ptr<FakeInstaller>> Postinsts;  // one per section, in table order
};

// Checks an offer completely, including the two captions that the journal does not carry.
// `current` is the name read just before the question, which differs from the one at the start
// once a version has been applied.
void ExpectQuestion(const Box& b, const std::string& current, const std::string& offered) {
  EXPECT_TRUE(b.Question);
  EXPECT_EQ(b.Title, kUpdateTitle);
  EXPECT_EQ(b.Text, "Текущая версия Kelvo OS: " + current + "\nДоступна новая версия Kelvo OS: " + offered);
  EXPECT_EQ(b.YesButtonText, "Установить");
  EXPECT_EQ(b.NoButtonText, "Пропустить");
}

// Works for closing messages and for failures alike, since both go through ShowMsgBox.
void ExpectMessage(const Box& b, const std::string& title, const std::string& text) {
  EXPECT_FALSE(b.Question);
  EXPECT_EQ(b.Title, title);
  EXPECT_EQ(b.Text, text);
}

// The dialog tool always chooses the size.
void ExpectSizesLeftToTool(const std::vector<Box>& boxes) {
  // Update passes 0 for both sizes. A Box field left unset would hold -1, so it could not be
  // mistaken for that value.
  for (const Box& b : boxes) {
    EXPECT_EQ(b.Width, 0) << b.Text;
    EXPECT_EQ(b.Height, 0) << b.Text;
  }
}

// Newer than kInstalled and readable as an installed name, so it passes both the comparison and
// the name check in Update.
const std::string kName = "v1.1.0_d01.02.24";
const std::string kTitle = "Обновление Kelvo OS до v1.1.0_d01.02.24";
// The path FakeLocalStorage gives for kName, "/scratch/" plus the version, whether the directory
// is created or kept. The installers' journal entries end with it, which shows that the path
// reached them.
const std::string kDir = "/scratch/v1.1.0_d01.02.24";

// Every call of a successful run applying kName; `stale` when an earlier
// attempt left its scratch directory.
Journal HappyJournal(bool stale) {
  Journal j = {"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
               "GetCurrentVersion", Ask(kInstalled, kName),          "VersionDirExist " + kName};
  if (stale) j.push_back("RemoveVersionDir " + kName);
  for (const std::string& call : Journal{
           "CreateVersionDir " + kName, "Download preinst " + kDir, "Download postinst " + kDir, "MakeReadyToInstall",
           "Install preinst " + kDir, "Install postinst " + kDir, "SetCurrentVersion " + kName, "ChangeWallpaper",
           "RemoveVersionDir " + kName, "RemoveUpdateNotice", "GetCurrentVersion", "MsgBox", "RebootRequired"})
    j.push_back(call);
  return j;
}

TEST(UpdateTest, AppliesAnAcceptedVersion) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale scratch directory" : "no scratch directory");
    World w;
    w.Add(kName, {1, 1, 0});
    if (stale) w.Local.Dirs.insert(kName);
    w.Box.Answers = {true};

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    // The stale directory goes before the fresh one is made.
    EXPECT_EQ(w.Journal, HappyJournal(stale));
    EXPECT_EQ(w.Local.Current, kName);
    // Both variants end without a directory: the stale one was replaced, and the replacement is
    // removed once the version is recorded.
    EXPECT_TRUE(w.Local.Dirs.empty());
    ASSERT_EQ(w.Box.Boxes.size(), 2u);
    ExpectQuestion(w.Box.Boxes[0], kInstalled, kName);
    ExpectMessage(w.Box.Boxes[1], kUpdateTitle, "У вас установлена самая актуальная версия: " + kName);
    ExpectSizesLeftToTool(w.Box.Boxes);
  }
}

// A signed build keeps the scratch directory of a failed attempt for the
// next attempt at the same release, which its record names; any other
// directory goes as before, and a new one gets its record before its first
// download. A record that cannot be written costs only the next attempt's
// head start.
TEST(UpdateTest, ASignedBuildKeepsTheDirectoryOfAnAttemptAtTheSameRelease) {
  const std::string kSums = std::string(64, 'a');
  const Journal head = {"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                        "GetCurrentVersion", Ask(kInstalled, kName),          "VersionDirExist " + kName};
  const Journal tail = {"Download preinst " + kDir,
                        "Download postinst " + kDir,
                        "MakeReadyToInstall",
                        "Install preinst " + kDir,
                        "Install postinst " + kDir,
                        "SetCurrentVersion " + kName,
                        "ChangeWallpaper",
                        "RemoveVersionDir " + kName,
                        "RemoveUpdateNotice",
                        "GetCurrentVersion",
                        "MsgBox",
                        "RebootRequired"};
  const Journal fresh = {"CreateVersionDir " + kName, "RecordKeptVersion " + kName + " " + kSums};
  const struct {
    std::string Name;
    bool Signed;
    bool Dir;
    std::optional<std::string> Record;  // the Sums the directory's record names
    bool RecordFails;
    Journal Middle;
  } cases[] = {
      {"same release", true, true, kSums, false, {"KeptVersionDir " + kName + " " + kSums}},
      {"another release",
       true,
       true,
       std::string(64, 'b'),
       false,
       {"KeptVersionDir " + kName + " " + kSums, "RemoveVersionDir " + kName, fresh[0], fresh[1]}},
      {"no record",
       true,
       true,
       std::nullopt,
       false,
       {"KeptVersionDir " + kName + " " + kSums, "RemoveVersionDir " + kName, fresh[0], fresh[1]}},
      {"no directory", true, false, kSums, false, fresh},
      {"record not written", true, false, std::nullopt, true, fresh},
      {"unsigned build", false, true, kSums, false, {"RemoveVersionDir " + kName, "CreateVersionDir " + kName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    World w;
    if (c.Signed) w.Cfg.ReleaseKeyring = "/usr/share/keyrings/kelvo-os.gpg";
    VersionSection& section = w.Add(kName, {1, 1, 0});
    section.Sums = kSums;
    if (c.Dir) w.Local.Dirs.insert(kName);
    if (c.Record) w.Local.Records[kName] = *c.Record;
    if (c.RecordFails) w.Local.FailOn("RecordKeptVersion", Error::New("отказ диска"));
    w.Box.Answers = {true};

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    Journal want = head;
    want.insert(want.end(), c.Middle.begin(), c.Middle.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(w.Journal, want);
    EXPECT_EQ(w.Local.Current, kName);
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
    // No section is added, so the table is empty and the removal can come only from the clean-up
    // of the installed version's directory.
    w.Local.Dirs.insert(kInstalled);
    if (removalFails) w.Local.FailOn("RemoveVersionDir", diskFault);

    auto r = w.Update();

    // The shared beginning of both outcomes. GetVersionList is absent on purpose: when the removal
    // fails, the server must not have been asked.
    const Journal start = {"GetCurrentVersion", "VersionDirExist " + kInstalled, "RemoveVersionDir " + kInstalled};
    Journal journal = start;
    if (removalFails) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error() == diskFault) << r.error().Text();
      journal.push_back("MsgBox");
      EXPECT_EQ(w.Journal, journal);
      ASSERT_EQ(w.Box.Boxes.size(), 1u);
      ExpectMessage(w.Box.Boxes[0], "Обновление Kelvo OS до " + kInstalled,
                    "При удалении директории для хранения файлов версии.\n Подробнее: отказ диска");
      EXPECT_EQ(w.Local.Dirs, std::set<std::string>{kInstalled});
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      // After a successful removal the run goes on as one with nothing to offer: no question, the
      // login notice removed, then the closing message.
      journal.insert(journal.end(), {"GetVersionList", "RemoveUpdateNotice", "GetCurrentVersion", "MsgBox"});
      EXPECT_EQ(w.Journal, journal);
      EXPECT_TRUE(w.Local.Dirs.empty());
    }
    EXPECT_EQ(w.Local.Current, kInstalled);
  }
}

// Each row breaks one step of the run that applies kName. The expected journal is HappyJournal cut
// off after the broken step, with one message box added if the row expects one, so the rows also
// show that nothing else runs after a failure.
TEST(UpdateTest, ShowsEveryFailureAndReturnsItUnchanged) {
  const Error diskFault = Error::New("отказ диска");
  struct Row {
    std::string What;
    bool Stale;
    // Arranges the failure; returns the error that must come back.
    std::function<Error(World&)> Arrange;
    // Matched against whole journal entries, arguments included, while FailOn takes the bare
    // operation name. The two therefore have to be chosen to point at the same call.
    std::string FailingCall;           // the run ends right after this entry of the journal...
    int Occurrence;                    // ...counted so
    std::optional<std::string> Title;  // of the message box; none for no box
    std::string Text;
    // Equals kName in the rows that fail after SetCurrentVersion: a later failure does not take
    // the record back. In the parsing row it is the unreadable name the row itself put in place.
    std::string Recorded;  // installed name afterwards
    // A failure between creating the directory and removing it leaves it behind. For a version not
    // yet recorded the next attempt deals with it; for a recorded one, the clean-up at the start
    // of the next run does.
    std::set<std::string> Dirs;
  } rows[] = {
      {"first read of the installed name",
       false,
       [&](World& w) {
         w.Local.FailOn("GetCurrentVersion", diskFault, 1);
         return diskFault;
       },
       "GetCurrentVersion",
       1,
       kUpdateTitle,
       "При получении текущей версии произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"parsing the installed name",
       false,
       [&](World& w) {
         // The read itself succeeds and its text is refused by the parser, so the journal ends
         // after the same entry as in the row above while the message differs.
         w.Local.Current = "1.0.0";
         return helpers::IncorrectSectionNameFormat;
       },
       "GetCurrentVersion",
       1,
       kUpdateTitle,
       "При преобразовании версии произошла ошибка.\n Подробнее: некорректный формат названия секции",
       "1.0.0",
       {}},
      {"fetching the list",
       false,
       [&](World& w) {
         w.Remote.Error = diskFault;
         return diskFault;
       },
       "GetVersionList",
       1,
       kUpdateTitle,
       "При получении списка версий произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"reading the installed name again",
       false,
       [&](World& w) {
         // The second read happens inside the walk, after the list has arrived and before the
         // question, so the user is never asked.
         w.Local.FailOn("GetCurrentVersion", diskFault, 2);
         return diskFault;
       },
       "GetCurrentVersion",
       2,
       kUpdateTitle,
       "При получении текущей версии произошла ошибка.\n Подробнее: отказ диска",
       kInstalled,
       {}},
      {"removing a stale scratch directory",
       true,
       [&](World& w) {
         // With a stale directory present, the first removal is the one before CreateVersionDir.
         // The later row without a stale directory also fails the first removal, but there it is
         // the clean-up after installing.
         w.Local.FailOn("RemoveVersionDir", diskFault, 1);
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
         w.Local.FailOn("CreateVersionDir", diskFault);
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
         // Set on the installer already in the table, through the pointer that Postinsts shares
         // with it. The preinst download has succeeded by then, and neither script gets installed.
         w.Postinsts[0]->DownloadError = err;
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
         w.Packages.Error = err;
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
         w.Local.FailOn("SetCurrentVersion", diskFault);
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
         // Fails after the name has been recorded, so the board counts as updated although Update
         // returns an error, and the scratch directory stays.
         w.Local.FailOn("ChangeWallpaper", err);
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
         w.Local.FailOn("RemoveVersionDir", diskFault, 1);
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
         // The third read is the one for the closing message. Its error is returned without a box,
         // so the last box on record is still the question.
         w.Local.FailOn("GetCurrentVersion", diskFault, 3);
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
      // The fake records a box before refusing it, so the journal and the recorded boxes are the
      // same in both passes, and the original error has to come back rather than the box's "exit
      // status 255".
      SCOPED_TRACE(row.What + (msgBoxFails ? ", message box failing" : ""));
      World w;
      w.Add(kName, {1, 1, 0});
      if (row.Stale) w.Local.Dirs.insert(kName);
      w.Box.Answers = {true};
      if (msgBoxFails) w.Box.MsgBoxError = Error::New("exit status 255");
      // Comes after Add because one arrangement reaches into Postinsts[0], which does not exist
      // before it.
      Error expected = row.Arrange(w);

      auto r = w.Update();

      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error() == expected) << r.error().Text();
      Journal journal;
      int seen = 0;
      // Copies the successful run up to and including the failing entry. For "GetCurrentVersion"
      // with occurrence 2 that is four entries: the first read, VersionDirExist, GetVersionList
      // and the second read; the box then makes the fifth.
      for (const std::string& call : HappyJournal(row.Stale)) {
        journal.push_back(call);
        if (call == row.FailingCall && ++seen == row.Occurrence) break;
      }
      if (row.Title) journal.push_back("MsgBox");
      EXPECT_EQ(w.Journal, journal);
      if (row.Title) {
        ExpectMessage(w.Box.Boxes.back(), *row.Title, row.Text);
      } else {
        // With no failure box expected, the last box must be the offer itself.
        EXPECT_TRUE(w.Box.Boxes.back().Question);
      }
      EXPECT_EQ(w.Local.Current, row.Recorded);
      EXPECT_EQ(w.Local.Dirs, row.Dirs);
      ExpectSizesLeftToTool(w.Box.Boxes);
    }
  }
}

TEST(UpdateTest, WithoutNewerVersionsOnlyTellsTheInstalledName) {
  struct Case {
    std::string What;
    // 0.99.0 is older than 1.0.0 because the major number is compared first; an equal version is
    // not offered either.
    std::vector<Version> Versions;
  } cases[] = {
      {"empty list", {}},
      {"equal and older versions", {{1, 0, 0}, {0, 9, 9}, {0, 99, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    World w;
    // Produces names such as "v99" that could not be installed. They do no harm here: passed-over
    // sections never reach the name check.
    for (const Version& v : c.Versions) w.Add("v" + std::to_string(v.Minor), v);

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(w.Journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "RemoveUpdateNotice", "GetCurrentVersion", "MsgBox"}));
    ASSERT_EQ(w.Box.Boxes.size(), 1u);
    ExpectMessage(w.Box.Boxes[0], kUpdateTitle, "У вас установлена самая актуальная версия: " + kInstalled);
  }
}

TEST(UpdateTest, ShowsTheInstalledNameExactlyAsRead) {
  // An old-scheme name parses to 0.0.0; its trailing line feed stays in the texts.
  World w("Kelvo-OS-23.11.02\n");
  w.Add("v0.0.1_d01.01.24", {0, 0, 1});
  w.Box.Answers = {false};

  // Declined, so the run ends after the one question and without a closing message.
  ASSERT_TRUE(w.Update());

  ASSERT_EQ(w.Box.Boxes.size(), 1u);
  ExpectQuestion(w.Box.Boxes[0], "Kelvo-OS-23.11.02\n", "v0.0.1_d01.01.24");
}

TEST(UpdateTest, WalksTheTableInItsOwnOrderAgainstTheFirstInstalledVersion) {
  // The reference stays 1.0.0 for the whole walk. That is why 1.1.0 is still offered after 1.2.0
  // has been installed, and why accepting both leaves the board on 1.1.0.
  World w;
  w.Add("v1.0.0_d01.01.24", {1, 0, 0});  // equal and older ones are passed over
  w.Add("v0.9.0_d01.12.23", {0, 9, 0});
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.Add("v1.1.0_d01.02.24", {1, 1, 0});
  w.Add("v1.0.1_d01.01.24", {0, 99, 99});  // the table's number counts, not the name
  // Exactly as many answers as expected questions: with the queue empty, FakeInteractiveBox
  // reports a test failure, so a passed-over version that was offered would be noticed.
  w.Box.Answers = {true, true};

  ASSERT_TRUE(w.Update());

  // Both are newer than 1.0.0; the second question shows the name just recorded.
  ASSERT_EQ(w.Box.Boxes.size(), 3u);
  ExpectQuestion(w.Box.Boxes[0], kInstalled, "v1.2.0_d01.03.24");
  ExpectQuestion(w.Box.Boxes[1], "v1.2.0_d01.03.24", "v1.1.0_d01.02.24");
  ExpectMessage(w.Box.Boxes[2], kUpdateTitle, "У вас установлена самая актуальная версия: v1.1.0_d01.02.24");
  EXPECT_EQ(w.Local.Current, "v1.1.0_d01.02.24");
}

// The login notice of a newer version goes once the walk reaches the end of
// the table (HappyJournal), and only then: a declined version is still newer
// than the board (DecliningEndsTheRunWithoutChange). A notice that will not
// go is logged; the version is installed all the same.
TEST(UpdateTest, ALoginNoticeThatWillNotGoIsLogged) {
  World w;
  // Shared with the logger, so the lines can be read after the run. It has to be put into the
  // World before Update, which copies the logger into the service.
  auto output = std::make_shared<kelvo::testing::RecordingOutput>();
  w.Logger = platform::Logger(output);
  w.Add(kName, {1, 1, 0});
  w.Box.Answers = {true};
  w.Local.FailOn("RemoveUpdateNotice", Error::New("unlink /run/kelvo-os-update/available: Read-only file system"));

  auto r = w.Update();

  ASSERT_TRUE(r) << r.error().Text();
  // The failed removal is still in the journal, since the fake notes the call first. The list thus
  // equals that of a successful run, closing message included.
  EXPECT_EQ(w.Journal, HappyJournal(false));
  EXPECT_EQ(w.Local.Current, kName);
  ASSERT_EQ(output->Lines.size(), 1u);
  // Matches the two ends of the line and leaves what the logger puts between the error and the
  // message unchecked.
  EXPECT_THAT(output->Lines[0], ::testing::StartsWith("{\"level\":\"info\",\"error\":\"unlink "
                                                      "/run/kelvo-os-update/available: Read-only file system\","));
  EXPECT_THAT(output->Lines[0], ::testing::EndsWith(",\"message\":\"Уведомление о новой версии не удалено\"}\n"));
}

TEST(UpdateTest, DecliningEndsTheRunWithoutChange) {
  World w;
  w.Add(kName, {1, 1, 0});
  // Also newer than the board, yet never offered: declining ends the whole walk instead of moving
  // to the next section.
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.Box.Answers = {false};

  auto r = w.Update();

  ASSERT_TRUE(r) << r.error().Text();
  // Stops at the question. RemoveUpdateNotice is absent, so the login notice stays, and there is
  // no closing message.
  EXPECT_EQ(w.Journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                "GetCurrentVersion", Ask(kInstalled, kName)}));
  EXPECT_EQ(w.Local.Current, kInstalled);
}

TEST(UpdateTest, AcceptingTheFirstOfThreeAndDecliningTheSecondKeepsTheFirst) {
  World w;
  w.Add("v1.1.0_d01.02.24", {1, 1, 0});
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.Add("v1.3.0_d01.04.24", {1, 3, 0});
  // The third version gets no answer queued; being asked about it would fail the test.
  w.Box.Answers = {true, false};

  auto r = w.Update();

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(w.Local.Current, "v1.1.0_d01.02.24");
  EXPECT_TRUE(w.Local.Dirs.empty());
  // No third question and no closing message.
  ASSERT_EQ(w.Box.Boxes.size(), 2u);
  ExpectQuestion(w.Box.Boxes[0], kInstalled, "v1.1.0_d01.02.24");
  ExpectQuestion(w.Box.Boxes[1], "v1.1.0_d01.02.24", "v1.2.0_d01.03.24");
  // The run's last act is the second question, which already names the version applied a moment
  // before as the installed one.
  EXPECT_EQ(w.Journal.back(), Ask("v1.1.0_d01.02.24", "v1.2.0_d01.03.24"));
}

// Names that the next run could not read back as the installed version, among
// them names of what /usr/local already holds.
TEST(UpdateTest, RefusesAnAcceptedVersionWhoseNameCannotBeReadBack) {
  // The first four names do not have the form of a version name. The last one has it but carries
  // day 32, so its reason comes from reading the date.
  struct Case {
    std::string Name;
    std::string Reason;
  } cases[] = {
      {"scripts", "некорректный формат названия секции"},
      {"bin", "некорректный формат названия секции"},
      {"kelvo-os-version", "некорректный формат названия секции"},
      {std::string(".\0", 2), "некорректный формат названия секции"},
      {"v1.1.0_d32.01.24", "parsing time \"32.01.24\": day out of range"},
  };
  for (const auto& c : cases) {
    // Prints the name escaped, which keeps the zero byte in one of them visible in a failure
    // report.
    SCOPED_TRACE(::testing::PrintToString(c.Name));
    World w;
    // 9.0.0 is newer than the board, so the version is offered and accepted; the refusal then
    // comes from its name alone.
    w.Add(c.Name, {9, 0, 0});
    w.Local.Dirs.insert(c.Name);  // as if it were there: it must not be looked at
    w.Box.Answers = {true};

    auto r = w.Update();

    ASSERT_FALSE(r);
    // The box shows this text as it is, without the general sentence and "Подробнее" that other
    // failures get, because Update uses the form of stop that takes just the refusal. The name is
    // quoted here but stands unquoted in the title.
    const std::string text =
        "Версия " + platform::GoQuote(c.Name) +
        " не будет установлена: её имя нельзя будет прочитать как установленную версию: " + c.Reason;
    EXPECT_EQ(r.error().Text(), text);
    // After the answer comes nothing but the box. Neither VersionDirExist nor RemoveVersionDir is
    // called with the refused name, so an existing directory of that name is left alone.
    EXPECT_EQ(w.Journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "GetCurrentVersion", Ask(kInstalled, c.Name), "MsgBox"}));
    ASSERT_EQ(w.Box.Boxes.size(), 2u);
    ExpectMessage(w.Box.Boxes[1], "Обновление Kelvo OS до " + c.Name, text);
    EXPECT_EQ(w.Local.Current, kInstalled);
    EXPECT_EQ(w.Local.Dirs, std::set<std::string>{c.Name});
  }
}

TEST(UpdateTest, AFailingDialogToolEndsTheRunQuietly) {
  const Error missing = Error::New("exec: \"whiptail\": executable file not found in $PATH");
  {
    SCOPED_TRACE("a question that fails counts as declined");
    World w;
    w.Add(kName, {1, 1, 0});
    // The user never saw the offer, so nothing may be installed. Update returns no error and does
    // not try a message box either, which the journal below confirms.
    w.Box.YesNoError = missing;
    w.Box.MsgBoxError = missing;

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(w.Journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "GetCurrentVersion", Ask(kInstalled, kName)}));
    EXPECT_EQ(w.Local.Current, kInstalled);
  }
  {
    SCOPED_TRACE("a closing message that fails is ignored");
    World w;
    w.Box.MsgBoxError = missing;

    auto r = w.Update();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(w.Journal, (Journal{"GetCurrentVersion", "VersionDirExist " + kInstalled, "GetVersionList",
                                  "RemoveUpdateNotice", "GetCurrentVersion", "MsgBox"}));
  }
}

// The system log names the version a failed run was installing, and each
// version recorded: the report hears of an accepted version before its first
// step, of its recording right after it, and that none is in progress once
// its scratch directory is gone.
TEST(UpdateTest, TellsTheRunReportWhichVersionIsInProgressAndWhichIsRecorded) {
  const Error diskFault = Error::New("отказ диска");
  const std::string v2 = "v1.2.0_d01.03.24";
  struct Case {
    std::string What;
    std::deque<bool> Answers;
    // Called after both sections are added and the answers queued. The default is an empty
    // function, not a null one, because the loop calls it without checking.
    std::function<void(World&)> Break;
    std::vector<std::string> Events;
  } cases[] = {
      {"two versions installed",
       {true, true},
       [](World&) {},
       {"in progress " + kName, "recorded " + kName, "in progress ", "in progress " + v2, "recorded " + v2,
        "in progress "}},
      {"the first declined", {false}, [](World&) {}, {}},
      {"the first fails before it is recorded",
       {true},
       [&](World& w) { w.Local.FailOn("CreateVersionDir", diskFault); },
       {"in progress " + kName}},
      {"the first fails after it is recorded",
       {true},
       [&](World& w) { w.Local.FailOn("ChangeWallpaper", diskFault); },
       {"in progress " + kName, "recorded " + kName}},
      {"the last read fails once both are done",
       {true, true},
       [&](World& w) { w.Local.FailOn("GetCurrentVersion", diskFault, 4); },
       {"in progress " + kName, "recorded " + kName, "in progress ", "in progress " + v2, "recorded " + v2,
        "in progress "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    World w;
    w.Add(kName, {1, 1, 0});
    w.Add(v2, {1, 2, 0});
    w.Box.Answers = c.Answers;
    c.Break(w);

    (void)w.Update();

    EXPECT_EQ(w.Report.Events, c.Events);
  }
}

}  // namespace
}  // namespace kelvo::service

namespace kelvo::service {
namespace {

bool InterruptedJournalHas(const Journal& journal, const std::string& entry) {
  return std::find(journal.begin(), journal.end(), entry) != journal.end();
}

// Ctrl-C or SIGTERM during the install steps: the step in progress ends,
// no later step runs, the version is not recorded, and the run fails with
// why; the session, begun before the first install step, is over before
// the box, its signals held until the run has ended with that failure.
TEST(InterruptedUpdateTest, AStopAskedDuringAStepEndsTheRunAfterIt) {
  World w;
  w.Add(kName, {1, 1, 0});
  w.Add("v1.2.0_d01.03.24", {1, 2, 0});
  w.Box.Answers = {true, true};
  w.Session.Stop = [&]() -> std::optional<std::string> {
    if (InterruptedJournalHas(w.Journal, "Install preinst " + kDir)) return "SIGTERM";
    return std::nullopt;
  };

  auto r = w.Update();

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), StoppedText(kName, "SIGTERM"));
  EXPECT_FALSE(InterruptedJournalHas(w.Journal, "Install postinst " + kDir));
  EXPECT_FALSE(InterruptedJournalHas(w.Journal, "SetCurrentVersion " + kName));
  EXPECT_EQ(w.Session.Events, (std::vector<std::string>{"begin " + kName, "end, failed"}));
  ASSERT_EQ(w.Box.Boxes.size(), 2u);
  ExpectMessage(w.Box.Boxes[1], kTitle, "Во время обновления произошла ошибка.\n Подробнее: " + r.error().Text());
}

// A hang-up during the install steps: the version is finished, recorded
// and cleared as usual, then the run ends with no box and nothing more
// offered; a version that fails after it shows no box either.
TEST(InterruptedUpdateTest, AHangUpFinishesTheVersionAndShowsNothingMore) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the version fails" : "the version installs");
    World w;
    w.Add(kName, {1, 1, 0});
    w.Add("v1.2.0_d01.03.24", {1, 2, 0});
    w.Box.Answers = {true, true};
    w.Session.Lost = true;
    if (fails) w.Postinsts[0]->InstallError = platform::Error::New("exit status 1");

    auto r = w.Update();

    ASSERT_FALSE(r);
    EXPECT_EQ(w.Box.Boxes.size(), 1u) << "the offer of the first version only";
    if (fails) {
      EXPECT_EQ(r.error().Text(), TerminalLostFailedText(kName, "exit status 1"));
      EXPECT_EQ(w.Local.Current, kInstalled);
    } else {
      EXPECT_EQ(r.error().Text(), TerminalLostFinishedText(kName));
      EXPECT_EQ(w.Local.Current, kName);
      EXPECT_TRUE(InterruptedJournalHas(w.Journal, "ChangeWallpaper"));
      EXPECT_TRUE(w.Local.Dirs.empty());
      EXPECT_EQ(w.Report.Events.back(), "in progress ");
    }
  }
}

// A version's package asked for a reboot the Debian way: a yes/no box after
// the closing one names the packages; "Перезагрузить" is for the caller to
// act on once the log is closed. No box when the run installed nothing or
// the board does not ask.
TEST(UpdateTest, ARebootTheBoardAsksForIsOfferedAfterTheClosingBox) {
  struct Case {
    std::string Name;
    std::optional<std::vector<std::string>> Reboot;
    std::deque<bool> Answers;
    bool Box, Asked;
  } cases[] = {
      {"reboot", std::vector<std::string>{"linux-image-arm64", "dbus"}, {true, true}, true, true},
      {"later", std::vector<std::string>{}, {true, false}, true, false},
      {"not asked for", std::nullopt, {true}, false, false},
      {"nothing installed", std::vector<std::string>{"dbus"}, {false}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    World w;
    w.Add(kName, {1, 1, 0});
    w.Local.Reboot = c.Reboot;
    w.Box.Answers = c.Answers;
    KelvoUpdateService service =
        NewKelvoUpdateService(w.Cfg, w.Logger, w.Box, w.Local, w.Remote, w.Packages, w.Report, w.Session);

    ASSERT_TRUE(service.Update());

    EXPECT_EQ(service.RebootAsked(), c.Asked);
    if (!c.Box) {
      for (const Box& b : w.Box.Boxes) EXPECT_NE(b.YesButtonText, "Перезагрузить");
      continue;
    }
    ASSERT_EQ(w.Box.Boxes.size(), 3u);
    const Box& b = w.Box.Boxes[2];
    EXPECT_TRUE(b.Question);
    EXPECT_EQ(b.Title, kUpdateTitle);
    EXPECT_EQ(b.YesButtonText, "Перезагрузить");
    EXPECT_EQ(b.NoButtonText, "Позже");
    EXPECT_EQ(b.Text, c.Reboot->empty() ? "Чтобы завершить обновление, плату нужно перезагрузить."
                                        : "Чтобы завершить обновление, плату нужно перезагрузить.\n"
                                          "Перезагрузки ждут пакеты: linux-image-arm64 dbus");
  }
}

}  // namespace
}  // namespace kelvo::service
