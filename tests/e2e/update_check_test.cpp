// The check behind the login notice (check-for-update, as its timer starts
// it) and the login script that shows the notice: the real programs in the
// sandbox, against the signed update server. The check leaves the name of
// the newest version the updater would offer in /run/kelvo-os-update/available
// or removes it, and on any failure leaves it as it was; it writes nothing
// else, and a person's run of the updater goes on beside it undisturbed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_held_run.h"
#include "fault_checks.h"
#include "signed_board.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::Exists;
using kelvo::testing::GpgKey;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kNoticeFile = "run/kelvo-os-update/available";  // below the case directory
const std::string kLoginScript = std::string(KELVO_SOURCE_DIR) + "/debian/update-motd.d/90-kelvo-os-update";

const GpgKey& CheckKey() {
  static const GpgKey key("Kelvo OS check releases <check@example.test>");
  return key;
}

// A signed board whose table offers `table` (sections), signed now, with
// the check as the program to run.
void PrepareCheck(BoardSandbox& board, const std::string& table) {
  PrepareSignedBoard(board, CheckKey());
  board.WriteTable(table);
  SignTree(board, CheckKey());
  board.Options.Program = KELVO_E2E_CHECK_PROGRAM;
}

std::string Notice(const BoardSandbox& board) {
  return Exists(board.Path(kNoticeFile)) ? ReadFile(board.Path(kNoticeFile)) : "(none)";
}

// Every file the board's runs may write (/usr/local, /var/lib/kelvo-os-update,
// /run, the working directory where the updater logs) with its content,
// but the notice and its directory, and the /run/lock the sandbox makes.
std::map<std::string, std::string> BoardFiles(const BoardSandbox& board) {
  std::map<std::string, std::string> files;
  for (const std::string dir : {"usr-local", "state", "run", "work"}) {
    for (const auto& e : fs::recursive_directory_iterator(board.Path(dir))) {
      const std::string rel = e.path().string().substr(board.Path("").size());
      if (rel == kNoticeFile || rel == "run/kelvo-os-update" || rel == "run/lock") {
        continue;
      }
      files[rel] = e.is_directory() ? "dir" : ReadFile(e.path().string());
    }
  }
  return files;
}

TEST(UpdateCheck, NamesTheLastNewerVersionAndWritesNothingElse) {
  struct Case {
    std::string What;
    std::string DevMode;  // kelvo-test-sandbox --dev-mode
    std::string Want;
  } cases[] = {
      {"the last newer in table order", "none", kV110 + "\n1.1.0\n"},
      {"a test version in developer mode", "file", kV130 + "\n1.3.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BoardSandbox board;
    board.Options.DevMode = c.DevMode;
    PrepareCheck(board, Section(kInstalled, "1.0.0") + Section(kV120, "1.2.0") + Section(kV110, "1.1.0") +
                            Section(kV130, "1.3.0", "", /*test=*/true));
    const auto before = BoardFiles(board);

    RunResult run = board.Run();

    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Notice(board), c.Want);
    EXPECT_EQ(fs::status(board.Path("run/kelvo-os-update")).permissions(), fs::perms(0755));
    // No run lock, no signature time, no log, nothing in /usr/local.
    EXPECT_EQ(BoardFiles(board), before);
    EXPECT_THAT(board.ServerRequests(), ElementsAre("GET /kelvo-os/kelvo-os-version-table 200",
                                                    "GET /kelvo-os/kelvo-os-version-table.sig 200"));
    EXPECT_TRUE(board.Boxes().empty());
    EXPECT_THAT(run.Err, HasSubstr("\"fingerprint\":\"" + CheckKey().Fingerprint() + "\""));
    EXPECT_THAT(run.Err, HasSubstr("\"version\":\"" + c.Want.substr(0, c.Want.find('\n')) +
                                   "\",\"file\":\"/run/kelvo-os-update/available\""));
    EXPECT_EQ(run.Out, "");
  }
}

TEST(UpdateCheck, NoNewerVersionRemovesTheNotice) {
  BoardSandbox board;
  PrepareCheck(board, Section(kInstalled, "1.0.0"));
  fs::create_directories(board.Path("run/kelvo-os-update"));
  WriteFile(board.Path(kNoticeFile), kV110 + "\n");

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Notice(board), "(none)");
  EXPECT_THAT(run.Err, HasSubstr("\"message\":\"Новых версий нет\""));
}

// A board offline by design fails every check: the notice keeps what the
// last good check found, and nothing the updater relies on changes.
TEST(UpdateCheck, AFailureLeavesTheNoticeAsItWas) {
  struct Case {
    std::string What;
    std::function<void(BoardSandbox&)> Spoil;
    std::string Error;
  } cases[] = {
      {"a table changed after signing",
       [](BoardSandbox& b) {
         WriteFile(b.ServerPath("kelvo-os-version-table"),
                   ReadFile(b.ServerPath("kelvo-os-version-table")) + Section(kV130, "1.3.0"));
       },
       "подпись списка версий " + kTableUrl + " не прошла проверку: "},
      {"a table older than one the updater accepted",
       [](BoardSandbox& b) {
         WriteFile(b.State("table-signatures"),
                   CheckKey().Fingerprint() + " " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::days(1))
                                          .count()) +
                       "\n");
       },
       ": сервер отдаёт устаревший список"},
      {"an unreachable server", [](BoardSandbox& b) { b.Options.Server = false; }, "Couldn't connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BoardSandbox board;
    PrepareCheck(board, Section(kV120, "1.2.0"));
    fs::create_directories(board.Path("run/kelvo-os-update"));
    WriteFile(board.Path(kNoticeFile), kV110 + "\n");
    c.Spoil(board);
    const auto before = BoardFiles(board);

    RunResult run = board.Run();

    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(Notice(board), kV110 + "\n");
    EXPECT_EQ(BoardFiles(board), before);
    EXPECT_THAT(run.Err, HasSubstr("\"message\":\"Проверка новых версий не удалась\""));
    EXPECT_THAT(run.Err, HasSubstr("При получении списка версий произошла ошибка.\\n Подробнее: "));
    EXPECT_THAT(run.Err, HasSubstr(c.Error));
  }
}

// A person's run waits in its offer while the timer's check runs: the check
// neither waits for the run nor stands in its way (it takes no lock, so a run
// started meanwhile would not end as "another run in progress"), nor does it
// touch the signature time the run recorded; the run then installs the
// version and, at the end of the table, removes the notice.
TEST(UpdateCheck, ARunInProgressGoesOnUndisturbed) {
  BoardSandbox board;
  PrepareSignedBoard(board, CheckKey());
  SignTree(board, CheckKey());
  HeldRun updaterRun(board);
  ASSERT_TRUE(updaterRun.Holding()) << "the updater never showed its offer";
  const std::string remembered = ReadFile(board.State("table-signatures"));
  ASSERT_FALSE(remembered.empty());

  board.Options.Program = KELVO_E2E_CHECK_PROGRAM;
  RunResult check = board.Run();
  const std::string noticeDuringRun = Notice(board);
  const std::string rememberedAfterCheck = ReadFile(board.State("table-signatures"));
  board.Options.Program.clear();
  const RunResult first = updaterRun.Release();

  EXPECT_EQ(check.Status, 0) << check.Err;
  EXPECT_EQ(noticeDuringRun, kV110 + "\n1.1.0\n");
  EXPECT_EQ(rememberedAfterCheck, remembered);
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.Trace(),
              ElementsAre("preinst 0", "dpkg --install " + kDebPath, "postinst 0", "wallpaper 0 " + kV110));
  EXPECT_EQ(Notice(board), "(none)");
}

// The login script as pam_motd runs it: one line when the notice names a
// version other than the installed one, nothing otherwise.
// The line names a version only while its number is newer than the
// installed one's, read by the updater's rule (the check program compares):
// never an older version, as after a run that installed past the notice.
TEST(LoginNotice, ALineOnlyForAVersionNewerThanTheInstalledOne) {
  const std::string line =
      "Доступна новая версия Kelvo OS: " + kV110 + ". Чтобы установить её, выполните: sudo kelvo-os-update\n";
  const std::string reboot = "Чтобы завершить обновление Kelvo OS, перезагрузите плату: sudo systemctl reboot\n";
  const std::string notice = kV110 + "\n1.1.0\n";
  struct Case {
    std::string What;
    std::optional<std::string> Notice;  // nullopt: no file
    std::string Installed;
    std::string Want;
    bool RebootRequired = false;
  } cases[] = {
      {"a newer version", notice, kInstalled, line},
      {"installed in the old naming scheme (0.0.0)", notice, "Kelvo-OS-23.11.01", line},
      {"no notice", std::nullopt, kInstalled, ""},
      {"the installed version, as the updater records it", notice, kV110, ""},
      {"a newer version installed since the check", notice, kV120, ""},
      {"an older check's notice, without a number", kV110 + "\n", kInstalled, ""},
      {"an installed name the updater cannot read", notice, "garbage", ""},
      {"a name a terminal would act on", "v1.1.0_d01.02.24\033]0;x\007\n1.1.0\n", kInstalled, ""},
      {"a reboot asked for", std::nullopt, kV110, reboot, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BoardSandbox board;
    board.Options.Server = false;
    board.Options.Program = kLoginScript;
    board.Options.CheckProgramInstalled = true;
    board.SetInstalledVersion(c.Installed);
    if (c.Notice) {
      fs::create_directories(board.Path("run/kelvo-os-update"));
      WriteFile(board.Path(kNoticeFile), *c.Notice);
    }
    if (c.RebootRequired) WriteFile(board.Path("run/reboot-required"), "");

    RunResult run = board.Run();

    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Want);
    EXPECT_EQ(run.Err, "");
  }
}

}  // namespace
}  // namespace kelvo::e2e
