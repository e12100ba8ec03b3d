// A real dpkg that is not ready when a version is about to install: another
// dpkg still installing, or one that a power cut stopped half-way. The run
// waits for the first and repairs the second before the version's first
// install step, and the version installs. Another dpkg started between the
// version's own dpkg runs is kept out.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::ReadFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kHelloDeb = "kelvo-hello_1.0_all.deb";

// A version of a preinst, one deb and a postinst, on offer to a board with a
// copy of the real dpkg database, whose other dpkg run `mode` (see
// dpkg-elsewhere.sh) installs `otherPackage` just before the program starts.
void PrepareBoard(BoardSandbox& board, const std::string& mode, const std::string& otherPackage,
                  const std::string& holdIn = "postinst") {
  board.Options.RealDpkg = true;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + kHelloDeb + "\n"));
  ServeScriptsOnly(board, kV110);
  board.ServeTinyDeb(kV110, kHelloDeb, "kelvo-hello");
  board.Options.Wrapper = {std::string(KELVO_E2E_SCRIPTS) + "/dpkg-elsewhere.sh", mode,
                           board.MakeHeldDeb(otherPackage, holdIn)};
  board.ScriptWhiptail({0, 0});
}

std::string Installed(const std::string& package) { return "Package: " + package + "\nStatus: install ok installed\n"; }

// The messages of the log's events, in order.
std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("\"message\":\"");
    messages.push_back(at == std::string::npos ? line : line.substr(at + 11, line.size() - at - 11 - 2));
  }
  return messages;
}

TEST(DpkgReady, WaitsWhileAnotherDpkgInstallsThenInstallsTheVersion) {
  BoardSandbox board;
  PrepareBoard(board, "busy", "kelvo-busy");

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string pid = std::to_string(std::stoi(ReadFile(board.UsrLocal("other-dpkg.pid"))));
  const std::string waiting = "Ожидание: пакеты устанавливает другой процесс (PID " + pid + ")…\n";
  EXPECT_THAT(run.Err, HasSubstr(waiting));
  EXPECT_EQ(run.Err.find("Ожидание: "), run.Err.rfind("Ожидание: ")) << "one line for one holder:\n" << run.Err;
  // The version's preinst ran only once the other dpkg had finished.
  EXPECT_THAT(board.Trace(),
              ElementsAre("deb-postinst kelvo-busy configure", "deb-postinst kelvo-busy released", "preinst 0",
                          "deb-postinst kelvo-hello configure", "postinst 0", "wallpaper 0 " + kV110));
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-busy")));
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-hello")));
  // A dpkg that was only busy needs no repair.
  EXPECT_THAT(board.Log(), Not(HasSubstr("dpkg_journal")));
  EXPECT_THAT(run.Err, Not(HasSubstr("Восстановление")));
}

TEST(DpkgReady, RepairsADpkgKilledMidInstallThenInstallsTheVersion) {
  BoardSandbox board;
  PrepareBoard(board, "killed", "kelvo-stuck");

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  // The killed postinst, then the same postinst once more, run by
  // dpkg --configure -a, before anything of the version.
  EXPECT_THAT(board.Trace(), ElementsAre("deb-postinst kelvo-stuck configure", "deb-postinst kelvo-stuck configure",
                                         "deb-postinst kelvo-stuck released", "preinst 0",
                                         "deb-postinst kelvo-hello configure", "postinst 0", "wallpaper 0 " + kV110));
  EXPECT_THAT(run.Err, HasSubstr("Восстановление: установка пакетов была прервана, выполняется dpkg --configure -a\n"));
  EXPECT_THAT(run.Err, Not(HasSubstr("Ожидание: ")));
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-stuck")));
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-hello")));
  // The repair is logged after every download and before every installation.
  EXPECT_THAT(board.Log(), HasSubstr("{\"level\":\"info\",\"dpkg_journal\":\"/var/lib/dpkg/updates\",\"command\":"
                                     "\"dpkg --configure -a\",\"time\":"));
  EXPECT_THAT(LogMessages(board.Log()), ElementsAre("Скачивание", "Скачивание", "Скачивание", "Восстановление",
                                                    "Установка", "Установка", "Установка"));
}

// A power cut while dpkg unpacked leaves the package "must be reinstalled":
// dpkg --configure -a fails on it, and only the version's own install of that
// package mends it. The failed repair is said and the version goes on; had it
// stopped the version, every later run would have failed the same way.
TEST(DpkgReady, AFailedRepairLetsTheVersionReinstallWhatWasCutOff) {
  BoardSandbox board;
  PrepareBoard(board, "reinstreq", "kelvo-hello", "postrm");

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(run.Err, HasSubstr("Восстановление: установка пакетов была прервана, выполняется dpkg --configure -a\n"));
  EXPECT_THAT(run.Err, HasSubstr("Восстановление не удалось (exit status 1), установка продолжается\n"));
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-hello")));
  EXPECT_THAT(board.Log(), HasSubstr("{\"level\":\"info\",\"command\":\"dpkg --configure -a\",\"error\":\""));
  EXPECT_THAT(LogMessages(board.Log()),
              ElementsAre("Скачивание", "Скачивание", "Скачивание", "Восстановление", "Восстановление не удалось",
                          "Установка", "Установка", "Установка"));
}

// The moment between the version's two dpkg runs, held open
// (dpkg-between-debs.sh): another dpkg started then from outside meets the
// frontend lock that the program keeps from its first deb to its last. It
// fails at once without touching dpkg's database (dpkg does not wait for
// that lock), or, were it to wait, would get in only after the second deb;
// either way the version installs.
TEST(DpkgReady, AnotherDpkgBetweenTheVersionsDebsIsKeptOut) {
  BoardSandbox board;
  board.Options.RealDpkg = true;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = kelvo-first_1.0_all.deb, kelvo-second_1.0_all.deb\n"));
  ServeScriptsOnly(board, kV110);
  std::filesystem::copy_file(board.MakeHeldDeb("kelvo-first"), board.ServerPath(kV110 + "/kelvo-first_1.0_all.deb"));
  board.ServeTinyDeb(kV110, "kelvo-second_1.0_all.deb", "kelvo-second");
  board.Options.Wrapper = {std::string(KELVO_E2E_SCRIPTS) + "/dpkg-between-debs.sh", "kelvo-first",
                           board.MakeHeldDeb("kelvo-outside")};
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-first")));
  EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-second")));
  std::vector<std::string> trace = board.Trace();
  const auto outside = std::find_if(trace.begin(), trace.end(),
                                    [](const std::string& line) { return line.starts_with("outside-dpkg "); });
  ASSERT_NE(outside, trace.end()) << "the other dpkg did not end";
  const std::string outsideStatus = outside->substr(13);
  trace.erase(outside);
  if (outsideStatus != "0") {
    EXPECT_THAT(ReadFile(board.UsrLocal("outside-dpkg.out")), HasSubstr("dpkg frontend lock"));
    EXPECT_THAT(board.DpkgStatus(), Not(HasSubstr("Package: kelvo-outside\n")));
    EXPECT_THAT(trace,
                ElementsAre("preinst 0", "deb-postinst kelvo-first configure", "deb-postinst kelvo-first released",
                            "deb-postinst kelvo-second configure", "postinst 0", "wallpaper 0 " + kV110));
  } else {
    EXPECT_THAT(board.DpkgStatus(), HasSubstr(Installed("kelvo-outside")));
    EXPECT_THAT(trace,
                ElementsAre("preinst 0", "deb-postinst kelvo-first configure", "deb-postinst kelvo-first released",
                            "deb-postinst kelvo-second configure", "deb-postinst kelvo-outside configure",
                            "deb-postinst kelvo-outside released", "postinst 0", "wallpaper 0 " + kV110));
  }
}

}  // namespace
}  // namespace kelvo::e2e
