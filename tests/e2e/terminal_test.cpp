// The main story as a person meets it: the real whiptail in a real terminal
// (tmux), answered with keys, with the progress lines on screen.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::TmuxSession;
using kelvo::testing::WaitForFile;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Terminal, MainStoryWithTheRealWhiptail) {
  BoardSandbox board;
  board.Options.ServerRate = 64 * 1024;  // a second per payload: the bar is seen moving
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Exec = setup-tool\nApt = htop{0}\n"));
  ServeScriptsOnly(board, kV110);
  board.ServeScript(kV110, "htop");
  board.ServeFile(
      kV110, "setup-tool",
      "#!/bin/sh\necho \"setup-tool $#\" >> /usr/local/trace\nexit 0\n" + std::string(64 * 1024, '#') + "\n");
  const std::string status = board.Path("status");

  // The pane stays after the program ends, so the screen it leaves can be read.
  std::vector<std::string> argv = {"sh", "-c", "\"$@\"; exec sleep 600", "sh"};
  for (const auto& a : board.Command(status)) argv.push_back(a);
  kelvo::testing::TmuxOptions terminal;
  terminal.Width = 100;
  terminal.Height = 30;
  TmuxSession tmux(argv, terminal);
  ASSERT_EQ(tmux.StartError(), "");

  ASSERT_TRUE(tmux.WaitForText("Доступна новая версия Kelvo OS: " + kV110)) << tmux.Capture();
  std::string screen = tmux.Capture();
  EXPECT_THAT(screen, HasSubstr("Обновление Kelvo OS"));
  EXPECT_THAT(screen, HasSubstr("Текущая версия Kelvo OS: " + kInstalled));
  EXPECT_THAT(screen, HasSubstr("<Установить>"));
  EXPECT_THAT(screen, HasSubstr("<Пропустить>"));
  tmux.SendKeys({"Enter"});

  ASSERT_TRUE(tmux.WaitForText("Устанавливать пакет htop?")) << tmux.Capture();
  EXPECT_THAT(tmux.Capture(), HasSubstr("Обновление Kelvo OS до " + kV110));
  tmux.SendKeys({"Enter"});

  ASSERT_TRUE(tmux.WaitForText("Скачивание setup-tool")) << tmux.Capture();

  ASSERT_TRUE(tmux.WaitForText("У вас установлена самая актуальная версия: " + kV110)) << tmux.Capture();
  tmux.SendKeys({"Enter"});

  ASSERT_EQ(WaitForFile(status), "0\n") << tmux.Capture();
  screen = tmux.Capture();
  // The finished bars stay on the terminal, one line each.
  EXPECT_THAT(screen, HasSubstr("Скачивание setup-tool 100% [=========================] ("));
  EXPECT_THAT(screen, HasSubstr("Скачивание preinst-скрипта для htop"));

  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "setup-tool 0", "htop 0", "apt -y install htop", "postinst 0",
                                         "wallpaper 0 " + kV110));
  EXPECT_THAT(board.Log(), HasSubstr("\"exec_name\":\"setup-tool\""));
}

// The real whiptail, when the user declines: the run still ends well, with
// the terminal types whose entries a minimal board has and tmux's own.
TEST(Terminal, SkippingTheOfferEndsWithExitStatusZero) {
  for (std::string term : {"", "xterm-256color", "screen"}) {
    SCOPED_TRACE(term.empty() ? "tmux's TERM" : term);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    board.WriteTable(Section(kV110, "1.1.0"));
    ServeScriptsOnly(board, kV110);
    if (!term.empty()) board.Options.Env = {"TERM=" + term};
    const std::string status = board.Path("status");

    std::vector<std::string> argv = {"sh", "-c", "\"$@\"; exec sleep 600", "sh"};
    for (const auto& a : board.Command(status)) argv.push_back(a);
    TmuxSession tmux(argv);
    ASSERT_EQ(tmux.StartError(), "");

    ASSERT_TRUE(tmux.WaitForText("<Пропустить>")) << tmux.Capture();
    tmux.SendKeys({"Tab", "Enter"});

    ASSERT_EQ(WaitForFile(status), "0\n") << tmux.Capture();
    EXPECT_EQ(board.InstalledVersion(), kInstalled);
    EXPECT_THAT(board.ServerRequests(), ElementsAre("GET /kelvo-os/kelvo-os-version-table 200"));
    EXPECT_EQ(board.Log(), "");
  }
}

// ssh without -t, cron, a unit, a pipe: whiptail could show nothing, and
// every offer would read as "Пропустить". The run ends loudly instead,
// before it asks the server anything; the lock and the log are taken as
// ever (the log stays empty).
TEST(Terminal, WithoutWhatTheBoxesNeedTheRunEndsBeforeAnyRequest) {
  const std::string run =
      "Запустите kelvo-os-update в терминале: по ssh — с ключом -t (ssh -t <плата> sudo kelvo-os-update), "
      "не из cron или службы и без перенаправления ввода и вывода (| tee, > файл).";
  const std::string knownTerm =
      "Задайте известный плате тип терминала, например TERM=xterm-256color (ssh -t <плата> sudo "
      "TERM=xterm-256color kelvo-os-update); больше описаний терминалов — в пакете ncurses-term (apt install "
      "ncurses-term).";
  struct Case {
    std::string Name;
    void (*Set)(BoardSandbox&);
    std::string Text;  // "{bin}": the stand-ins' directory
  } cases[] = {
      {"no terminal", [](BoardSandbox& b) { b.Options.Terminal = false; },
       "окна whiptail показать негде: стандартный ввод не является терминалом; стандартный вывод не является "
       "терминалом\n" +
           run},
      {"TERM unset", [](BoardSandbox& b) { b.Options.Term.reset(); },
       "окна whiptail показать негде: переменная окружения TERM не задана\n"
       "Задайте тип терминала в переменной TERM, например TERM=xterm."},
      // ssh passes the client's TERM on; a minimal board knows few of them.
      {"a TERM the board has no entry for", [](BoardSandbox& b) { b.Options.Term = "kelvo-no-such-term"; },
       "окна whiptail показать негде: тип терминала TERM=\"kelvo-no-such-term\" неизвестен на этой плате: "
       "описания terminfo для него нет\n" +
           knownTerm},
      {"TERM=dumb", [](BoardSandbox& b) { b.Options.Term = "dumb"; },
       "окна whiptail показать негде: терминал TERM=\"dumb\" не умеет очищать экран и ставить курсор\n" + knownTerm},
      {"no whiptail", [](BoardSandbox& b) { b.Options.Hidden = {"/usr/bin/whiptail"}; },
       "окна whiptail показать негде: программа whiptail не найдена в PATH "
       "({bin}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)\n"
       "Установите её: apt install whiptail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    board.WriteTable(Section(kV110, "1.1.0"));
    ServeScriptsOnly(board, kV110);
    c.Set(board);
    std::string text = c.Text;
    ReplaceAll(text, "{bin}", board.Path("bin"));
    ReplaceAll(text, "\n", "\n\t");  // the panic's continuation lines

    RunResult run = board.Run();

    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err, "panic: " + text + "\n\nkelvo-os-update: the dialogue has no terminal\n");
    EXPECT_EQ(run.Out, "");
    EXPECT_THAT(board.ServerRequests(), ::testing::IsEmpty());
    EXPECT_EQ(board.Log(), "");
    EXPECT_EQ(board.InstalledVersion(), kInstalled);
  }
}

// The non-empty rows of a captured screen, trailing blanks dropped.
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::string row = screen.substr(start, end - start);
    row.erase(row.find_last_not_of(' ') + 1);
    if (!row.empty()) rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

// A serial console of 80 columns: a progress line wider than that would wrap,
// and each redraw would leave its first row behind.
TEST(Terminal, DownloadLinesFitANarrowTerminalWithoutATrail) {
  BoardSandbox board;
  board.Options.ServerRate = 64 * 1024;  // about a second of redraws
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Exec = kelvo-welcome-assistant\n"));
  ServeScriptsOnly(board, kV110);
  board.ServeFile(kV110, "kelvo-welcome-assistant", "#!/bin/sh\nexit 0\n" + std::string(64 * 1024, '#') + "\n");
  const std::string status = board.Path("status");

  std::vector<std::string> argv = {"sh", "-c", "\"$@\"; exec sleep 600", "sh"};
  for (const auto& a : board.Command(status)) argv.push_back(a);
  kelvo::testing::TmuxOptions terminal;
  terminal.Width = 80;
  terminal.Height = 30;
  TmuxSession tmux(argv, terminal);
  ASSERT_EQ(tmux.StartError(), "");

  ASSERT_TRUE(tmux.WaitForText("<Установить>")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("У вас установлена самая актуальная версия: " + kV110, std::chrono::seconds(30)))
      << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_EQ(WaitForFile(status), "0\n") << tmux.Capture();

  // One finished line per file and nothing else: no row left by a redraw.
  const std::string screen = tmux.Capture();
  EXPECT_THAT(Rows(screen), ElementsAre(StartsWith("Скачивание preinst 100% [=========================] ("),
                                        AllOf(StartsWith("Скачивание kelvo-"),
                                              HasSubstr("… 100% [=========================] (65554/65554")),
                                        StartsWith("Скачивание postinst 100% [=========================] (")))
      << screen;
}

}  // namespace
}  // namespace kelvo::e2e
