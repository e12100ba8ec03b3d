// What the board's system log keeps of a run: one message at level error
// for a run that ends abnormally (naming the version it was installing and
// the error), one at level info for each version recorded. Received by a
// socket at the sandbox's own /dev/log; every other case runs with none, as
// in a container, and must see nothing change.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"

namespace kelvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kUserError = 8 + 3;  // LOG_USER | LOG_ERR
constexpr int kUserInfo = 8 + 6;   // LOG_USER | LOG_INFO

// The operation log with its times blanked: two runs differ in nothing else.
std::string WithoutTimes(std::string log) {
  RE2::GlobalReplace(&log, R"("time":"[^"]*")", R"("time":"")");
  return log;
}

// From "panic: " to the end: progress lines before it show rates that vary.
std::string PanicPart(const std::string& err) {
  const auto at = err.find("panic: ");
  return at == std::string::npos ? "" : err.substr(at);
}

TEST(SystemLog, AFailedRunNamesItsVersionAndErrorARecordedVersionItsName) {
  struct Case {
    std::string Name;
    bool PreinstFails;
    int Status;
    std::vector<SystemLogMessage> Messages;
  } cases[] = {
      {"preinst fails",
       true,
       2,
       {{kUserError, "kelvo-os-update",
         "Обновление до " + kV110 +
             " не удалось: во время выполнения preinst-скрипта preinst произошла ошибка: " + "exit status 3"}}},
      {"the version is recorded", false, 0, {{kUserInfo, "kelvo-os-update", "Установлена версия " + kV110}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same run with the system log and without: the operation log, the
    // exit status and the panic line must not tell them apart.
    RunResult runs[2];
    std::string logs[2];
    for (bool systemLog : {true, false}) {
      BoardSandbox board;
      board.Options.SystemLog = systemLog;
      board.SetInstalledVersion(kInstalled);
      board.WriteTable(Section(kV110, "1.1.0", "Exec = setup-tool\n"));
      ServeScriptsOnly(board, kV110);
      board.ServeScript(kV110, "setup-tool");
      if (c.PreinstFails) board.ServeScript(kV110, "preinst", 3);
      board.ScriptWhiptail({0, 0});

      runs[systemLog] = board.Run();
      logs[systemLog] = board.Log();

      EXPECT_EQ(runs[systemLog].Status, c.Status) << runs[systemLog].Err;
      if (systemLog) {
        EXPECT_EQ(board.SystemLog(), c.Messages);
      }
    }
    EXPECT_NE(logs[true], "");
    EXPECT_EQ(WithoutTimes(logs[true]), WithoutTimes(logs[false]));
    EXPECT_EQ(PanicPart(runs[true].Err), PanicPart(runs[false].Err));
    EXPECT_EQ(runs[true].Out, runs[false].Out);
  }
}

// An end at start-up, before any version, is kept too.
TEST(SystemLog, AStartUpFailureIsKept) {
  BoardSandbox board;
  board.Options.SystemLog = true;
  board.Options.Term.reset();
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(board.SystemLog(),
              ElementsAre(SystemLogMessage{kUserError, "kelvo-os-update",
                                           "Запуск завершился ошибкой: окна whiptail показать негде: переменная "
                                           "окружения TERM не задана\nЗадайте тип терминала в переменной TERM, "
                                           "например TERM=xterm."}));
  EXPECT_THAT(board.ServerRequests(), IsEmpty());
}

// A table's bytes reach the terminal and the journal only escaped: an ESC in
// a value would otherwise clear the screen through the panic line, before
// the user accepted anything, and land in the journal as it is.
TEST(SystemLog, ControlBytesOfTheTableAreEscaped) {
  BoardSandbox board;
  board.Options.SystemLog = true;
  board.SetInstalledVersion(kInstalled);
  std::string table = Section(kV110, "1.1.0");
  ReplaceAll(table, "Test = false", "Test = \x1b[2J\x1b]2,owned\x07");
  board.WriteTable(table);
  board.ScriptWhiptail({0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err.find('\x1b'), std::string::npos) << run.Err;
  EXPECT_THAT(run.Err, ::testing::HasSubstr("\\x1b[2J\\x1b]2,owned\\x07"));
  const auto messages = board.SystemLog();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text.find('\x1b'), std::string::npos) << messages[0].Text;
  EXPECT_THAT(messages[0].Text, ::testing::HasSubstr("\\x1b[2J"));
  for (const Call& box : board.Boxes()) {
    for (const std::string& arg : box) EXPECT_EQ(arg.find('\x1b'), std::string::npos) << arg;
  }
}

}  // namespace
}  // namespace kelvo::e2e
