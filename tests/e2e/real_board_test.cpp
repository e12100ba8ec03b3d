// Boards set up the way real ones are: other local users who take the
// world-writable lock directory or plant a log, names in the table that are
// paths, an environment that names no sbin directory.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"
#include "support/stand_in.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::WriteFile;
using ::testing::ElementsAre;

constexpr uid_t kNobody = 65534;

void PrepareBoard(BoardSandbox& board) {
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));
  ServeScriptsOnly(board, kV110);
  board.ScriptWhiptail({0, 0});
}

// /run/lock is world-writable: a user holding the lock there once stopped
// every run as root until the next reboot.
TEST(RealBoard, AnotherUsersLockInRunLockDoesNotStopARun) {
  BoardSandbox board;
  PrepareBoard(board);
  // The other user notes in the lock directory that it holds the lock.
  kelvo::testing::WriteRecordingTool(
      board.Path("bin"), "hold-user-lock",
      "setpriv --reuid=65534 --regid=65534 --clear-groups flock -n /run/lock/kelvo-os-update.lock "
      "sh -c ': > /run/lock/held; sleep 60' &\nholder=$!\n"
      "for i in $(seq 100); do [ -e /run/lock/held ] && break; sleep 0.05; done\n"
      "\"$@\"\nrc=$?\nkill $holder\nexit $rc");
  board.Options.Wrapper = {board.Path("bin/hold-user-lock")};

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(kelvo::testing::Exists(board.Path("run/lock/held"))) << "the other user never held the lock";
  EXPECT_EQ(board.InstalledVersion(), kV110);
}

TEST(RealBoard, ALockFileThatRootDoesNotOwnIsRefusedBeforeAnyBox) {
  BoardSandbox board;
  PrepareBoard(board);
  const std::string lock = board.Path("run/kelvo-os-update.lock");
  WriteFile(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2);
  EXPECT_TRUE(PanicReports(run.Err,
                           "блокировка /run/kelvo-os-update.lock не принята: её владелец — пользователь "
                           "65534, а не root; этот файл создал не kelvo-os-update, удалите его"))
      << run.Err;
  EXPECT_TRUE(board.Boxes().empty());
  EXPECT_EQ(board.InstalledVersion(), kInstalled);
}

// A log planted by another user in the working directory would let them
// forge or erase the record of what root installed.
TEST(RealBoard, ALogOwnedByAnotherUserIsRefusedBeforeAnyBox) {
  BoardSandbox board;
  PrepareBoard(board);
  const std::string log = board.WorkDir() + "/kelvo-os-update.log";
  WriteFile(log, "planted\n");
  ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2);
  EXPECT_TRUE(PanicReports(run.Err,
                           "журнал kelvo-os-update.log не принят: его владелец — пользователь 65534, а не "
                           "тот, кто запустил программу, и не владелец директории; удалите или "
                           "переименуйте его, либо запустите kelvo-os-update в другой директории"))
      << run.Err;
  EXPECT_TRUE(board.Boxes().empty());
  EXPECT_EQ(board.Log(), "planted\n");
  EXPECT_EQ(board.InstalledVersion(), kInstalled);
}

// The name reader finds a version anywhere in a name: these two read as
// v9.9.9, yet they are paths, and the first one is /usr/local/sbin.
TEST(RealBoard, ASectionNameThatIsAPathLeavesUsrLocalAsItWas) {
  for (const std::string name : {"sbin/v9.9.9_d01.01.24/..", "x/../v9.9.9_d01.01.24"}) {
    SCOPED_TRACE(name);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    std::filesystem::create_directories(board.UsrLocal("sbin"));
    WriteFile(board.UsrLocal("sbin/board-tool"), "#!/bin/sh\n", 0755);
    board.WriteTable(Section(name, "9.9.9"));
    board.ScriptWhiptail({0, 0});
    const auto before = Snapshot(board);

    RunResult run = board.Run();

    const std::string text = "Версия \"" + name +
                             "\" не будет установлена: её имя не может быть именем директории версии: имя \"" + name +
                             "\" недопустимо: в имени директории не может быть \"/\"";
    EXPECT_EQ(run.Status, 2);
    EXPECT_TRUE(PanicReports(run.Err, text)) << run.Err;
    EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, name), MsgBox(VersionTitle(name), text)));
    EXPECT_THAT(board.ServerRequests(), ElementsAre("GET /kelvo-os/kelvo-os-version-table 200"));
    EXPECT_EQ(Snapshot(board), before);
  }
}

// A run clears the scratch directory its installed version may have left;
// an installed name that reads as a version yet is a path names no scratch
// directory, and /usr/local/sbin stays.
TEST(RealBoard, AnInstalledNameThatIsAPathLeavesUsrLocalAsItWas) {
  const std::string name = "sbin/v1.0.0_d01.01.24/..";
  BoardSandbox board;
  board.SetInstalledVersion(name);
  std::filesystem::create_directories(board.UsrLocal("sbin"));
  WriteFile(board.UsrLocal("sbin/board-tool"), "#!/bin/sh\n", 0755);
  board.WriteTable(Section("v0.9.0_d01.12.23", "0.9.0"));
  board.ScriptWhiptail({0});
  const auto before = Snapshot(board);

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Boxes(), ElementsAre(NewestBox(name)));
  EXPECT_EQ(Snapshot(board), before);
}

// cron's PATH and su without "-" name no sbin directory: dpkg needs
// ldconfig and start-stop-daemon from there.
TEST(RealBoard, ARunWhosePathLacksTheSbinDirectoriesInstallsADeb) {
  BoardSandbox board;
  board.Options.RealDpkg = true;
  board.Options.Wrapper = {"env", "-i", "TERM=xterm", "PATH=" + board.Path("bin") + ":/usr/bin:/bin"};
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = kelvo-hello_1.0_all.deb\n"));
  board.ServeTinyDeb(kV110, "kelvo-hello_1.0_all.deb", "kelvo-hello");
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Trace(), ::testing::Contains("deb-postinst kelvo-hello configure"));
  EXPECT_THAT(board.DpkgStatus(), ::testing::HasSubstr("Package: kelvo-hello\nStatus: install ok installed\n"));
  EXPECT_EQ(board.InstalledVersion(), kV110);
}

// A stray ":" in the caller's PATH names the working directory: no child,
// a version's script or dpkg's maintainer scripts, may take a tool from there.
TEST(RealBoard, AnEmptyPathEntryNeverRunsAToolFromTheWorkingDirectory) {
  BoardSandbox board;
  board.Options.Wrapper = {"env", "PATH=" + board.Path("bin") + ":"};
  kelvo::testing::WriteFile(board.WorkDir() + "/ldconfig",
                            "#!/bin/sh\necho 'ldconfig of the working directory' >> /usr/local/trace\n", 0755);
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", ""));
  board.ServeFile(kV110, "preinst",
                  "#!/bin/sh\nldconfig -p > /dev/null && echo \"ldconfig $(command -v ldconfig)\" >> "
                  "/usr/local/trace\n");
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Trace(), ::testing::Contains(::testing::MatchesRegex("ldconfig /(usr/)?s?bin/ldconfig")));
  EXPECT_THAT(board.Trace(), ::testing::Not(::testing::Contains("ldconfig of the working directory")));
}

}  // namespace
}  // namespace kelvo::e2e
