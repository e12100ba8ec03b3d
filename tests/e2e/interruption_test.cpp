// A run interrupted while a version installs, with the real dpkg on the
// terminal the program gives its children: a hang-up of the user's terminal
// lets the version finish, Ctrl-C (SIGINT) and a shutdown's SIGTERM stop it
// after the step in progress, and neither ever cuts a maintainer script
// short. Before the first install step a signal ends the run at once.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "fault_checks.h"
#include "service/interruption_texts.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kUserErrorLevel = 8 + 3;  // LOG_USER | LOG_ERR
const std::string kSlowDeb = "kelvo-slow_1.0_all.deb";

// A deb of `package` at `version` whose postinst is `postinst` (a shell
// script body run under `set -e`) and, when `conffile` is not empty, which
// ships /etc/kelvo-interrupt.conf with that text as a configuration file.
void MakeInterruptDeb(const std::string& out, const std::string& package, const std::string& version,
                      const std::string& postinst, const std::string& conffile = "") {
  kelvo::testing::TempDir root;
  std::filesystem::create_directories(root.Sub("DEBIAN"));
  ::chmod(root.Path().c_str(), 0755);
  WriteFile(root.Sub("DEBIAN/control"), "Package: " + package + "\nVersion: " + version +
                                            "\nArchitecture: all\nMaintainer: Kelvo OS test <test@kelvo.invalid>\n"
                                            "Description: package for the interruption tests\n");
  WriteFile(root.Sub("DEBIAN/postinst"), "#!/bin/sh\nset -e\n" + postinst, 0755);
  if (!conffile.empty()) {
    std::filesystem::create_directories(root.Sub("etc"));
    WriteFile(root.Sub("etc/kelvo-interrupt.conf"), conffile);
    WriteFile(root.Sub("DEBIAN/conffiles"), "/etc/kelvo-interrupt.conf\n");
  }
  const std::string cmd = "dpkg-deb --build --root-owner-group '" + root.Path() + "' '" + out + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A postinst that prints, notes "slow started" in the trace, waits until
// /usr/local/go exists (`signal`, when set, is first sent to the program:
// dpkg's parent), prints again and notes "slow done".
std::string SlowPostinst(const std::string& signal = "") {
  std::string script = "echo 'slow postinst: first line'\necho 'slow started' >> /usr/local/trace\n";
  if (!signal.empty()) {
    script += "kill -" + signal + " \"$(awk '{print $4}' /proc/$PPID/stat)\"\ntouch /usr/local/go\n";
  }
  script +=
      "while [ ! -e /usr/local/go ]; do sleep 0.05; done\n"
      "echo 'slow postinst: last line'\necho 'slow done' >> /usr/local/trace\n";
  return script;
}

// v1.1 with the slow deb and its own postinst script, then v1.2 with its
// scripts only.
void PrepareSlowBoard(BoardSandbox& board, const std::string& signal = "") {
  board.Options.RealDpkg = true;
  board.Options.SystemLog = true;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + kSlowDeb + "\n") + Section(kV120, "1.2.0"));
  std::filesystem::create_directories(board.ServerPath(kV110));
  MakeInterruptDeb(board.ServerPath(kV110 + "/" + kSlowDeb), "kelvo-slow", "1.0", SlowPostinst(signal));
  board.ServeScript(kV110, "postinst");
  ServeScriptsOnly(board, kV120);
  board.ScriptWhiptail({0, 0, 0, 0});
}

bool Traced(const BoardSandbox& board, const std::string& line) {
  for (const auto& l : board.Trace()) {
    if (l == line) return true;
  }
  return false;
}

TEST(Interruption, AHangUpLetsTheVersionFinishAndOffersNothingMore) {
  BoardSandbox board;
  PrepareSlowBoard(board);
  bool hungUp = false;

  RunResult run = board.Run([&](const std::string&, kelvo::testing::PseudoTerminal& user) {
    if (hungUp || !Traced(board, "slow started")) return;
    user.CloseMaster();  // the ssh client is gone
    hungUp = true;
    WriteFile(board.UsrLocal("go"), "");
  });

  ASSERT_TRUE(hungUp);
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_TRUE(Traced(board, "slow done"));
  EXPECT_TRUE(Traced(board, "postinst 0"));
  EXPECT_THAT(board.DpkgStatus(), HasSubstr("Package: kelvo-slow\nStatus: install ok installed\n"));
  EXPECT_EQ(board.InstalledVersion(), kV110);
  // The offer of v1.1 and nothing after it: no failure box, no v1.2.
  EXPECT_EQ(board.Boxes().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(board.UsrLocal(kV110)));
  const std::string lost = service::TerminalLostFinishedText(kV110);
  EXPECT_TRUE(PanicReports(run.Err, lost)) << run.Err;
  EXPECT_THAT(board.SystemLog(),
              Contains(SystemLogMessage{kUserErrorLevel, "kelvo-os-update", "Запуск завершился ошибкой: " + lost}));
  // What dpkg and the script printed after the hang-up still reached the
  // transcript.
  const std::string transcript = board.Transcript();
  EXPECT_THAT(transcript, HasSubstr("slow postinst: first line"));
  EXPECT_THAT(transcript, HasSubstr("slow postinst: last line"));
  EXPECT_THAT(transcript, HasSubstr(" " + kV110 + ": dpkg --install /usr/local/" + kV110 + "/" + kSlowDeb + " ==="));
  EXPECT_THAT(transcript, HasSubstr("Setting up kelvo-slow (1.0)"));
  struct stat st {};
  ASSERT_EQ(::stat(board.Path("var-log/kelvo-os-update/term.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A version that failed, and a hang-up while its box is up, as when a
// shutdown's SIGTERM killed dpkg and then sshd: the run ends with why the
// version failed, the terminal lost, never as if nothing had been installed.
TEST(Interruption, AHangUpWhileAFailureIsShownKeepsWhyTheVersionFailed) {
  const std::string deb = "kelvo-broken_1.0_all.deb";
  BoardSandbox board;
  board.Options.RealDpkg = true;
  board.Options.SystemLog = true;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + deb + "\n"));
  std::filesystem::create_directories(board.ServerPath(kV110));
  MakeInterruptDeb(board.ServerPath(kV110 + "/" + deb), "kelvo-broken", "1.0", "echo 'broken postinst'\nexit 1\n");
  // The offer is taken; the failure's box hangs up as the kernel does when
  // sshd is gone: SIGHUP to the program, whose box is its child, then the
  // box dies of it.
  board.ScriptWhiptail({0, 255}, "kill -HUP $PPID; sleep 0.5");

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_EQ(board.InstalledVersion(), kInstalled);
  EXPECT_EQ(board.Boxes().size(), 2u);
  const std::string lost = "терминал потерян во время установки версии " + kV110 + "; установка не удалась: ";
  EXPECT_THAT(run.Err, HasSubstr(lost));
  EXPECT_THAT(run.Err, HasSubstr("kelvo-broken"));
  const auto log = board.SystemLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0].Text, HasSubstr("Обновление до " + kV110 + " не удалось: " + lost));
  EXPECT_THAT(log[0].Text, Not(HasSubstr("до начала установки")));
}

TEST(Interruption, CtrlCStopsAfterTheStepInProgress) {
  BoardSandbox board;
  PrepareSlowBoard(board, "INT");

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  // The package finished, the version's postinst after it never ran.
  EXPECT_TRUE(Traced(board, "slow done"));
  EXPECT_FALSE(Traced(board, "postinst 0"));
  EXPECT_THAT(board.DpkgStatus(), HasSubstr("Package: kelvo-slow\nStatus: install ok installed\n"));
  EXPECT_EQ(board.InstalledVersion(), kInstalled);
  EXPECT_THAT(run.Out, HasSubstr("установка будет остановлена после текущего шага"));
  const std::string stopped = service::StoppedText(kV110, "SIGINT");
  EXPECT_TRUE(PanicReports(run.Err, stopped)) << run.Err;
  EXPECT_THAT(board.SystemLog(), Contains(SystemLogMessage{kUserErrorLevel, "kelvo-os-update",
                                                           "Обновление до " + kV110 + " не удалось: " + stopped}));
  EXPECT_TRUE(run.TerminalModeKept);
  // What dpkg printed, relayed to the user's terminal and kept.
  EXPECT_THAT(run.Out, HasSubstr("slow postinst: last line"));
  EXPECT_THAT(board.Transcript(), HasSubstr("slow postinst: last line"));
}

TEST(Interruption, SigtermDuringTheDownloadsEndsTheRunAtOnce) {
  constexpr std::size_t kDebBytes = 512 * 1024;
  BoardSandbox board;
  PrepareFaultBoard(board, kDebBytes);
  board.Options.SystemLog = true;
  board.Options.ServerRate = 128 * 1024;  // four seconds for the deb
  board.Options.Wrapper = {std::string(KELVO_E2E_SCRIPTS) + "/kill-mid-download.sh", kDebPath, "65536", "-TERM"};

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  const std::string interrupted = service::InterruptedBeforeInstallText("SIGTERM");
  EXPECT_TRUE(PanicReports(run.Err, interrupted)) << run.Err;
  EXPECT_THAT(board.SystemLog(),
              ElementsAre(SystemLogMessage{kUserErrorLevel, "kelvo-os-update",
                                           "Обновление до " + kV110 + " не удалось: " + interrupted}));
  // What a failure leaves: the part of the deb, nothing run, the old name.
  EXPECT_EQ(VersionFileState(board), "file:" + kInstalled);
  auto scratch = ScratchListing(board);
  ASSERT_TRUE(scratch.has_value());
  EXPECT_EQ(scratch->count(kDeb), 1u) << Describe(scratch);
  EXPECT_TRUE(board.Trace().empty());
}

// dpkg asks about a configuration file that both the user and the package
// changed: the question shows on the user's terminal, the answer typed there
// reaches dpkg.
TEST(Interruption, DpkgsQuestionAboutAConfigurationFileIsAnsweredFromTheUsersTerminal) {
  BoardSandbox board;
  board.Options.RealDpkg = true;
  board.SetInstalledVersion(kInstalled);
  const std::string postinst = "echo \"conf: $(cat /etc/kelvo-interrupt.conf)\" >> /usr/local/trace\n";
  board.WriteTable(Section(kV110, "1.1.0", "Debs = kelvo-conf_1.0_all.deb\n") +
                   Section(kV120, "1.2.0", "Debs = kelvo-conf_2.0_all.deb\n"));
  std::filesystem::create_directories(board.ServerPath(kV110));
  std::filesystem::create_directories(board.ServerPath(kV120));
  MakeInterruptDeb(board.ServerPath(kV110 + "/kelvo-conf_1.0_all.deb"), "kelvo-conf", "1.0", postinst, "first\n");
  MakeInterruptDeb(board.ServerPath(kV120 + "/kelvo-conf_2.0_all.deb"), "kelvo-conf", "2.0", postinst, "second\n");
  // The user's own change, made between the two versions; and the building
  // machine's own dpkg settings (force-confold in some images) dropped from
  // the sandbox's /etc, so that dpkg asks as on a board.
  board.ServeFile(kV110, "postinst",
                  "#!/bin/sh\necho mine > /etc/kelvo-interrupt.conf\n"
                  "sed -i '/^force-conf/d' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null || true\n");
  board.ScriptWhiptail({0, 0, 0});
  bool answered = false;

  RunResult run = board.Run([&](const std::string& shown, kelvo::testing::PseudoTerminal& user) {
    if (answered || shown.find("(Y/I/N/O/D/Z)") == std::string::npos) return;
    answered = user.Write("Y\r");
  });

  EXPECT_TRUE(answered) << run.Out;
  EXPECT_EQ(run.Status, 0) << run.Err;
  // "Y": the package's version replaces the user's.
  EXPECT_THAT(board.Trace(),
              ElementsAre("conf: first", "wallpaper 0 " + kV110, "conf: second", "wallpaper 0 " + kV120));
  EXPECT_EQ(board.InstalledVersion(), kV120);
  EXPECT_THAT(board.Transcript(), HasSubstr("kelvo-interrupt.conf (Y/I/N/O/D/Z)"));
}

// A postinst that leaves a daemon holding the terminal open: the step ends
// when the script does, not when the daemon lets go of the terminal.
TEST(Interruption, ADaemonThatKeepsTheTerminalOpenDoesNotHoldTheStep) {
  BoardSandbox board;
  board.Options.RealDpkg = true;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = kelvo-daemon_1.0_all.deb\n"));
  std::filesystem::create_directories(board.ServerPath(kV110));
  // Longer than the runner waits for a run at all.
  MakeInterruptDeb(board.ServerPath(kV110 + "/kelvo-daemon_1.0_all.deb"), "kelvo-daemon", "1.0",
                   "sleep 300 &\necho $! > /usr/local/daemon.pid\necho 'daemon started'\n");
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();
  const std::string pid = ReadFile(board.UsrLocal("daemon.pid"));
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);

  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(run.Out, HasSubstr("daemon started"));
}

}  // namespace
}  // namespace kelvo::e2e
