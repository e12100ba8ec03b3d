/*
 * Drives the planning and the run of one version against fakes, several of which write to one
 * journal, so that the order of questions, downloads, package tool calls and installs can be
 * compared as a single list. The fixture holds a section with two scripts; a test adds packages,
 * plants answers or errors, then calls the service through the peer. Requests for sums, kept files
 * and room go into lists of their own, so an empty journal means the run ended before its first
 * question or download. A test that runs the service again has to clear the records it compares
 * next.
 */
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/fakes_for_test.h"
#include "service/kelvo_update.h"

namespace kelvo::service {

// Reaches the plan and the run of one version without the dialogue around them.
class KelvoUpdateServicePeer {
 public:
  // Builds the plan alone: the questions are asked, but no sums are requested, no room is measured
  // and nothing is downloaded.
  static std::vector<entity::InstallerPtr> getInstallers(KelvoUpdateService& s, const entity::VersionSection& v) {
    return s.getInstallers(v);
  }
  static platform::Status updateVersion(KelvoUpdateService& s, const entity::VersionSection& v,
                                        const std::string& dir) {
    return s.updateVersion(v, dir);
  }
};

namespace {

using entity::InstallerPtr;
using entity::VersionSection;
using platform::Error;
using testing::Box;
using testing::FakeInstaller;
using testing::FakeInstallSession;
using testing::FakeInteractiveBox;
using testing::FakeLocalStorage;
using testing::FakePackageManager;
using testing::FakeRemoteStorage;
using testing::FakeRunReport;
using testing::Journal;

const std::string kVersionName = "v1.4.0_d15.03.24";
// Handed to updateVersion as it stands. The fake items end their Download and Install entries with
// it, which shows that both phases work in the same directory.
const std::string kVersionDir = "/usr/local/v1.4.0_d15.03.24";

class UpdateVersionTest : public ::testing::Test {
 protected:
  UpdateVersionTest() {
    section_.Name = kVersionName;
    section_.Version = {1, 4, 0};
    // The two scripts are the first and last items of a plan, so a test that adds no packages
    // still has a plan of two.
    section_.Preinst = Item("preinst", false);
    section_.Postisnt = Item("postinst", false);
  }

  // The section and items_ share ownership of one object, so an error set through items_ reaches
  // the very item the service runs. Each element of `children` stands for one child process the
  // item starts while it is installed, with the use it makes of the package tools.
  std::shared_ptr<FakeInstaller> Item(const std::string& name, bool optional,
                                      std::vector<entity::PackageUse> children = {}) {
    auto item = std::make_shared<FakeInstaller>(journal_, name, optional, std::move(children));
    // A second item of the same name takes the first one's place here, so a test that rebuilds the
    // section finds the new one by name.
    items_[name] = item;
    return item;
  }

  // Every kind of item, with optional and mandatory packages mixed.
  void AddEveryKind() {
    // Up to eleven items with the scripts. Three are optional, snap1, snap3 and apt1, so a plan
    // made from these lists asks three questions.
    section_.ExecList = {Item("exec1", false), Item("exec2", false)};
    section_.DebList = {Item("deb1", false), Item("deb2", false)};
    section_.SnapList = {Item("snap1", true), Item("snap2", false), Item("snap3", true)};
    section_.AptList = {Item("apt1", true), Item("apt2", false)};
  }

  std::vector<std::string> Names(const std::vector<InstallerPtr>& plan) {
    std::vector<std::string> names;
    for (const InstallerPtr& item : plan) names.push_back(item->GetName());
    return names;
  }

  // "Download"/"Install" entries for the named items, in the given order.
  Journal Steps(const std::string& step, const std::vector<std::string>& names) {
    // Steps("Install", {"deb1"}) gives the one entry "Install deb1 /usr/local/v1.4.0_d15.03.24".
    Journal j;
    for (const std::string& name : names) j.push_back(step + " " + name + " " + kVersionDir);
    return j;
  }

  // Has to stay above the fakes, which are built with it: members are initialised in the order
  // they are declared.
  Journal journal_;
  FakeLocalStorage local_{journal_, "v1.0.0_d01.01.24"};
  FakeRemoteStorage remote_{journal_};
  FakeInteractiveBox box_{journal_};
  FakePackageManager packages_{journal_};
  FakeRunReport report_;
  FakeInstallSession session_;
  platform::Logger logger_;
  // Comes after the logger and the fakes for the same reason: all of them are passed to it here.
  KelvoUpdateService service_ =
      NewKelvoUpdateService(config::Config{}, logger_, box_, local_, remote_, packages_, report_, session_);
  VersionSection section_;
  std::map<std::string, std::shared_ptr<FakeInstaller>> items_;
};

TEST_F(UpdateVersionTest, PlansScriptsExecsDebsThenChosenSnapsAndApts) {
  AddEveryKind();
  box_.Answers = {true, false, true};  // snap1 yes, snap3 no, apt1 yes

  auto plan = KelvoUpdateServicePeer::getInstallers(service_, section_);

  EXPECT_EQ(Names(plan), (std::vector<std::string>{"preinst", "exec1", "exec2", "deb1", "deb2", "snap1", "snap2",
                                                   "apt1", "apt2", "postinst"}));
  // Only optional packages are asked about, snaps first, nothing fetched yet.
  EXPECT_EQ(journal_, (Journal{"YesNoBox Устанавливать пакет snap1?", "YesNoBox Устанавливать пакет snap3?",
                               "YesNoBox Устанавливать пакет apt1?"}));
  // Whatever the package, the box has the version in its title, installing as its yes button and
  // both sizes passed as 0.
  for (const Box& b : box_.Boxes) {
    SCOPED_TRACE(b.Text);
    EXPECT_TRUE(b.Question);
    EXPECT_EQ(b.Title, "Обновление Kelvo OS до v1.4.0_d15.03.24");
    EXPECT_EQ(b.YesButtonText, "Установить");
    EXPECT_EQ(b.NoButtonText, "Пропустить");
    EXPECT_EQ(b.Width, 0);
    EXPECT_EQ(b.Height, 0);
  }
}

TEST_F(UpdateVersionTest, AFailedQuestionLeavesOnlyTheOptionalPackageOut) {
  AddEveryKind();
  // A question that fails counts as a no for that package alone, and planning goes on with the
  // next item. So snap1, snap3 and apt1 drop out, while the mandatory snap2 and apt2 stay.
  box_.YesNoError = Error::New("exit status 255");

  auto plan = KelvoUpdateServicePeer::getInstallers(service_, section_);

  EXPECT_EQ(Names(plan),
            (std::vector<std::string>{"preinst", "exec1", "exec2", "deb1", "deb2", "snap2", "apt2", "postinst"}));
}

TEST_F(UpdateVersionTest, DownloadsEverythingBeforeInstallingAnything) {
  AddEveryKind();
  box_.Answers = {false, true, false};  // only snap3 of the optional ones

  auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);

  ASSERT_TRUE(r) << r.error().Text();
  // One list serves both phases: what was chosen is downloaded and installed in the same order,
  // with the package tools readied once in between.
  const std::vector<std::string> chosen = {"preinst", "exec1", "exec2", "deb1",    "deb2",
                                           "snap2",   "snap3", "apt2",  "postinst"};
  Journal expected = {"YesNoBox Устанавливать пакет snap1?", "YesNoBox Устанавливать пакет snap3?",
                      "YesNoBox Устанавливать пакет apt1?"};
  for (const Journal& part : {Steps("Download", chosen), Journal{"MakeReadyToInstall"}, Steps("Install", chosen)})
    expected.insert(expected.end(), part.begin(), part.end());
  // The declined snap1 and apt1 leave no trace beyond their questions.
  EXPECT_EQ(journal_, expected);
}

TEST_F(UpdateVersionTest, AVersionOfScriptsAloneRunsBothScripts) {
  // With no optional item this call writes nothing to the journal, so the run below can be
  // compared without clearing it.
  auto plan = KelvoUpdateServicePeer::getInstallers(service_, section_);
  EXPECT_EQ(Names(plan), (std::vector<std::string>{"preinst", "postinst"}));

  ASSERT_TRUE(KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir));
  Journal expected = Steps("Download", {"preinst", "postinst"});
  expected.push_back("MakeReadyToInstall");
  for (const std::string& s : Steps("Install", {"preinst", "postinst"})) expected.push_back(s);
  EXPECT_EQ(journal_, expected);
  EXPECT_TRUE(box_.Boxes.empty());
}

TEST_F(UpdateVersionTest, TheFirstFailedStepEndsTheRun) {
  // `Item` names the fake that gets the error, and `InDownload` picks the phase it fails in. The
  // failing step is itself in the expected journal, because the fake writes its entry before it
  // returns the error.
  struct Case {
    std::string What;
    std::string Item;
    bool InDownload;
    Journal Expected;
  } cases[] = {
      {"the third download: nothing installed", "exec2", true, Steps("Download", {"preinst", "exec1", "exec2"})},
      {"an executable's installation: only the pre-install script ran", "exec1", false,
       [&] {
         Journal j = Steps("Download", {"preinst", "exec1", "exec2", "deb1", "postinst"});
         j.push_back("MakeReadyToInstall");
         for (const std::string& s : Steps("Install", {"preinst", "exec1"})) j.push_back(s);
         return j;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The cases share one fixture, so the journal is emptied and the items are made anew;
    // otherwise the error planted by the first case would still be there in the second.
    journal_.clear();
    items_.clear();
    section_.Preinst = Item("preinst", false);
    section_.Postisnt = Item("postinst", false);
    section_.ExecList = {Item("exec1", false), Item("exec2", false)};
    section_.DebList = {Item("deb1", false)};
    Error err = Error::New("во время скачивания " + c.Item + " произошла ошибка: exit status 1");
    (c.InDownload ? items_[c.Item]->DownloadError : items_[c.Item]->InstallError) = err;

    auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);

    ASSERT_FALSE(r);
    // The step's error comes back as it is, with no sentence added around it.
    EXPECT_TRUE(r.error() == err) << r.error().Text();
    EXPECT_EQ(journal_, c.Expected);
  }
}

// Package tools that cannot be readied (another process kept dpkg's lock too
// long, an interrupted dpkg could not be repaired) stop the version with
// every file fetched and nothing installed, not even the preinst script.
TEST_F(UpdateVersionTest, PackageToolsThatCannotBeReadiedStopTheVersionBeforeItsFirstInstallStep) {
  AddEveryKind();
  // With three yes answers the plan has all its eleven items, so the journal below shows that
  // every one was fetched before the tools were tried.
  box_.Answers = {true, true, true};
  const Error held = Error::New(
      "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID 812) "
      "держит блокировку /var/lib/dpkg/lock-frontend дольше 10 мин");
  packages_.Error = held;

  auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == held) << r.error().Text();
  Journal expected = {"YesNoBox Устанавливать пакет snap1?", "YesNoBox Устанавливать пакет snap3?",
                      "YesNoBox Устанавливать пакет apt1?"};
  for (const std::string& s : Steps("Download", {"preinst", "exec1", "exec2", "deb1", "deb2", "snap1", "snap2", "snap3",
                                                 "apt1", "apt2", "postinst"}))
    expected.push_back(s);
  expected.push_back("MakeReadyToInstall");
  EXPECT_EQ(journal_, expected);
}

// dpkg's lock is taken before the first deb's dpkg and kept until the last
// one's ends: no other front end gets in between them. Every other child
// starts with it let go of and without its variable, apt after a fresh wait.
TEST_F(UpdateVersionTest, DpkgsLockIsHeldFromTheFirstDebToTheLastAndForNothingElse) {
  using Use = entity::PackageUse;
  // kNone marks a child that must start with the lock let go of, kDpkg one that runs under the
  // held lock, and kApt one that needs a fresh wait first.
  section_.Preinst = Item("preinst", false, {Use::kNone});
  section_.Postisnt = Item("postinst", false, {Use::kNone});
  section_.ExecList = {Item("exec1", false, {Use::kNone})};
  section_.DebList = {Item("deb1", false, {Use::kDpkg}), Item("deb2", false, {Use::kDpkg})};
  // Two children, but one release: the lock is let go of before the first, and the second finds
  // nothing held.
  section_.SnapList = {Item("snap1", false, {Use::kNone, Use::kNone})};
  // The wait belongs to the child and not to the item: apt1 waits only before its second child,
  // and apt2 waits again for its own.
  section_.AptList = {Item("apt1", false, {Use::kNone, Use::kApt}), Item("apt2", false, {Use::kApt})};

  ASSERT_TRUE(KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir));

  // In the entries below the lock is taken once, after deb1's install begins and before its child
  // starts, and deb2 runs under the same hold. ReleaseLock comes after "Install snap1" and not
  // before it, because the lock changes hands when a child is about to start, not when an item
  // begins.
  Journal expected = Steps("Download", {"preinst", "exec1", "deb1", "deb2", "snap1", "apt1", "apt2", "postinst"});
  for (const std::string& s : Journal{"MakeReadyToInstall",
                                      "Install preinst " + kVersionDir,
                                      "Run preinst",
                                      "Install exec1 " + kVersionDir,
                                      "Run exec1",
                                      "Install deb1 " + kVersionDir,
                                      "HoldLock",
                                      "Run deb1 DPKG_FRONTEND_LOCKED=1",
                                      "Install deb2 " + kVersionDir,
                                      "Run deb2 DPKG_FRONTEND_LOCKED=1",
                                      "Install snap1 " + kVersionDir,
                                      "ReleaseLock",
                                      "Run snap1",
                                      "Run snap1",
                                      "Install apt1 " + kVersionDir,
                                      "Run apt1",
                                      "WaitForLock",
                                      "Run apt1",
                                      "Install apt2 " + kVersionDir,
                                      "WaitForLock",
                                      "Run apt2",
                                      "Install postinst " + kVersionDir,
                                      "Run postinst"})
    expected.push_back(s);
  EXPECT_EQ(journal_, expected);
}

// However the steps end, the lock is let go of, and a wait that fails stops
// the version before the child it was for, with the wait's own error.
TEST_F(UpdateVersionTest, DpkgsLockIsLetGoOfOnEveryWayOut) {
  using Use = entity::PackageUse;
  const Error failed = Error::New("во время установки deb-пакета deb2 произошла ошибка: exit status 1");
  const Error held = Error::New(
      "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID 812) "
      "держит блокировку /var/lib/dpkg/lock-frontend дольше 10 мин");
  const std::string installDeb1 = "Install deb1 " + kVersionDir, installDeb2 = "Install deb2 " + kVersionDir,
                    installApt1 = "Install apt1 " + kVersionDir, installPostinst = "Install postinst " + kVersionDir;
  // An empty `Outcome` means the run must succeed. In the first case the postinst script starts no
  // child, so the release comes only as updateVersion returns; a failing deb2 ends the same way.
  // When HoldLock itself fails, nothing is held and no release follows. When apt's wait fails, the
  // lock was already let go of before apt1's first child, so there is no second release at the
  // end.
  struct Case {
    std::string What;
    std::function<void()> Arrange;
    std::optional<Error> Outcome;
    Journal InstallSteps;  // after the preinst script's, which was not stored
  } cases[] = {
      {"no child after the debs (the postinst script was not stored)",
       [] {},
       std::nullopt,
       {installDeb1, "HoldLock", "Run deb1 DPKG_FRONTEND_LOCKED=1", installDeb2, "Run deb2 DPKG_FRONTEND_LOCKED=1",
        installPostinst, "ReleaseLock"}},
      {"the last deb fails",
       [&] { items_["deb2"]->InstallError = failed; },
       failed,
       {installDeb1, "HoldLock", "Run deb1 DPKG_FRONTEND_LOCKED=1", installDeb2, "Run deb2 DPKG_FRONTEND_LOCKED=1",
        "ReleaseLock"}},
      {"the lock is kept from us", [&] { packages_.HoldError = held; }, held, {installDeb1, "HoldLock"}},
      {"apt's wait fails",
       [&] {
         section_.AptList = {Item("apt1", false, {Use::kNone, Use::kApt})};
         packages_.WaitError = held;
       },
       held,
       {installDeb1, "HoldLock", "Run deb1 DPKG_FRONTEND_LOCKED=1", installDeb2, "Run deb2 DPKG_FRONTEND_LOCKED=1",
        installApt1, "ReleaseLock", "Run apt1", "WaitForLock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    journal_.clear();
    items_.clear();
    // Errors planted in the package manager outlive a case, unlike those in the items, which are
    // rebuilt below.
    packages_.HoldError.reset();
    packages_.WaitError.reset();
    // Made without children, so each script leaves its Install entry and no Run entry.
    section_.Preinst = Item("preinst", false);
    section_.Postisnt = Item("postinst", false);
    section_.DebList = {Item("deb1", false, {Use::kDpkg}), Item("deb2", false, {Use::kDpkg})};
    section_.AptList.clear();
    // Has to run after the section is rebuilt: it looks up deb2 among the new items, or fills the
    // AptList that was just cleared.
    c.Arrange();

    auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);

    ASSERT_EQ(r.has_value(), !c.Outcome);
    if (c.Outcome) {
      EXPECT_TRUE(r.error() == *c.Outcome) << r.error().Text();
    }
    Journal expected = Steps("Download", {"preinst", "deb1", "deb2"});
    // Only the case about apt's wait adds apt1. Downloads follow the plan, so its entry belongs
    // between deb2 and the postinst script.
    if (!section_.AptList.empty()) expected.push_back("Download apt1 " + kVersionDir);
    expected.insert(expected.end(),
                    {"Download postinst " + kVersionDir, "MakeReadyToInstall", "Install preinst " + kVersionDir});
    expected.insert(expected.end(), c.InstallSteps.begin(), c.InstallSteps.end());
    EXPECT_EQ(journal_, expected);
  }
}

// The version's verified list reaches every download; a list that is refused
// ends the run before a question is asked or anything is fetched.
TEST_F(UpdateVersionTest, TheVersionsListOfSumsComesBeforeEveryDownload) {
  section_.SnapList = {Item("snap1", true)};
  box_.Answers = {true};
  // The list names preinst alone, yet each of the three items must see it whole: a download is
  // handed the version's full list, not just an entry of its own.
  remote_.Sums = entity::VersionFiles{.Sums = platform::Sha256Sums{{"preinst", std::string(64, 'a')}}, .Size = 1};
  ASSERT_TRUE(KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir));
  EXPECT_EQ(remote_.SumsAskedFor, std::vector<std::string>{kVersionName});
  for (const std::string name : {"preinst", "snap1", "postinst"}) {
    EXPECT_EQ(items_[name]->SumsSeen, remote_.Sums.Sums) << name;
  }

  // The run above succeeded with the same section, so the refused list is the only thing that can
  // end the next one.
  journal_.clear();
  box_.Boxes.clear();
  const Error refused = Error::New("список контрольных сумм не прошёл проверку");
  remote_.SumsError = refused;
  auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == refused) << r.error().Text();
  // No entry at all: neither a question nor a download was made, and the package tools were not
  // touched.
  EXPECT_EQ(journal_, Journal{});
  EXPECT_TRUE(box_.Boxes.empty());
}

// In a signed build the files an earlier attempt left are hashed before the
// room is measured, so only what is still to fetch must fit; the downloads
// get them. A build that checks nothing looks for none.
TEST_F(UpdateVersionTest, KeptFilesAreFoundBeforeTheRoomIsMeasured) {
  // One whole file of 300 bytes and one part file of 700 make 1000 bytes already stored.
  local_.KeptInDir = {{"preinst", {.Bytes = 300, .Whole = true}}, {"deb1", {.Bytes = 700}}};
  // Without sums there is nothing to check old files against, so they are not looked for and the
  // full 5000 bytes must fit.
  remote_.Sums = entity::VersionFiles{.Sums = std::nullopt, .Size = 5000};
  ASSERT_TRUE(KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir));
  EXPECT_TRUE(local_.KeptAskedFor.empty());
  EXPECT_EQ(local_.RoomAskedFor, (std::vector<std::pair<std::string, std::int64_t>>{{kVersionDir, 5000}}));

  local_.RoomAskedFor.clear();
  // With sums present the kept files count: 5000 - (300 + 700) leaves 4000 bytes to ask room for.
  // The part file's 700 bytes are subtracted as well, although it is not whole.
  remote_.Sums.Sums = platform::Sha256Sums{{"preinst", std::string(64, 'a')}};
  ASSERT_TRUE(KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir));
  EXPECT_EQ(local_.KeptAskedFor, std::vector<std::string>{kVersionDir});
  EXPECT_EQ(local_.RoomAskedFor, (std::vector<std::pair<std::string, std::int64_t>>{{kVersionDir, 4000}}));
  // The section has no deb1, yet its name arrives too: each download gets all that was found, not
  // only its own file.
  EXPECT_EQ(items_["preinst"]->KeptSeen, (std::set<std::string>{"deb1", "preinst"}));

  journal_.clear();
  const Error unreadable = Error::New("remove /usr/local/v1.4.0_d15.03.24/deb1: Read-only file system");
  // Failing to go through the kept files ends the run with that same error, before any question or
  // download.
  local_.KeptError = unreadable;
  auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == unreadable) << r.error().Text();
  EXPECT_EQ(journal_, Journal{});
}

// A version whose Size does not fit fails before its first question and
// download; one without Size is not measured at all.
TEST_F(UpdateVersionTest, AVersionThatCannotFitFailsBeforeItsFirstQuestion) {
  section_.SnapList = {Item("snap1", true)};
  box_.Answers = {true};
  // The fake's list carries no Size here, so the run succeeds without asking for room.
  ASSERT_TRUE(KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir));
  EXPECT_TRUE(local_.RoomAskedFor.empty());

  journal_.clear();
  // 5 << 20 is 5242880 bytes. As there are no sums, nothing is taken off for kept files and the
  // whole size is asked for.
  remote_.Sums = entity::VersionFiles{.Sums = std::nullopt, .Size = 5 << 20};
  const Error full = Error::New("недостаточно места");
  local_.RoomError = full;
  auto r = KelvoUpdateServicePeer::updateVersion(service_, section_, kVersionDir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == full) << r.error().Text();
  EXPECT_EQ(local_.RoomAskedFor, (std::vector<std::pair<std::string, std::int64_t>>{{kVersionDir, 5 << 20}}));
  // The answer planted for snap1 does not matter here: the room check comes before the plan is
  // made, so the question is not reached.
  EXPECT_EQ(journal_, Journal{});
}

}  // namespace
}  // namespace kelvo::service
