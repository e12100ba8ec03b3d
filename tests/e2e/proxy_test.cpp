// A board behind a company proxy: the server is reachable only through a
// CONNECT proxy that knows its name. The proxy comes from the environment
// or, with none there (as under sudo), from apt's configuration; a failure
// names the proxy without its password, or says where a proxy is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kNamedTableUrl = std::string(KELVO_E2E_NAMED_HOST_URL) + "kelvo-os-version-table";
const std::string kAptProxy = "Acquire::https::Proxy \"" + kProxyUrl + "/\";\n";
// Nothing listens on port 9 in a case's network namespace.
const std::string kDeadProxy = "http://127.0.0.1:9";

// kInstalled installed and kV110 offered, served by name only.
void PrepareNamedBoard(BoardSandbox& board) {
  board.ServeByNameOnly();
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));
  ServeScriptsOnly(board, kV110);
}

// The error after "panic: ", up to its line's end.
std::string PanicText(const RunResult& run) {
  const size_t at = run.Err.find("panic: ");
  if (at == std::string::npos) return "";
  return run.Err.substr(at + 7, run.Err.find('\n', at) - at - 7);
}

TEST(Proxy, AptsProxyCarriesTheWholeUpdateWithNoVariableSet) {
  BoardSandbox board;
  PrepareNamedBoard(board);
  board.Options.Proxy = true;
  board.Options.AptConf = kAptProxy;
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "postinst 0", "wallpaper 0 " + kV110));
  // One tunnel: every request of the run shares its connection.
  EXPECT_THAT(board.ProxyRequests(), ElementsAre("CONNECT updates.kelvo.test:8443 HTTP/1.1"));
  EXPECT_THAT(board.ServerRequests(), Not(IsEmpty()));
  // The operation log is as it always was: not a word of the proxy.
  EXPECT_THAT(board.Log(), HasSubstr("\"version_dir_url\":\"" + std::string(KELVO_E2E_NAMED_HOST_URL) + kV110));
  EXPECT_THAT(board.Log(), Not(HasSubstr("3128")));
}

// apt's proxy from a file its configuration includes, or names through
// Dir::Etc, carries the run as one written in apt.conf.d does: apt-config
// still runs wherever apt's files could name a proxy.
TEST(Proxy, AptsProxyFromAnIncludedOrNamedFileIsUsed) {
  for (const std::string form : {"#include \"{file}\";\n", "Dir::Etc::main \"{file}\";\n"}) {
    SCOPED_TRACE(form);
    BoardSandbox board;
    PrepareNamedBoard(board);
    board.Options.Proxy = true;
    kelvo::testing::WriteFile(board.Path("proxy.conf"), kAptProxy);
    std::string conf = form;
    ReplaceAll(conf, "{file}", board.Path("proxy.conf"));
    board.Options.AptConf = conf;
    board.ScriptWhiptail({0, 0});

    RunResult run = board.Run();

    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(board.ProxyRequests(), ElementsAre("CONNECT updates.kelvo.test:8443 HTTP/1.1"));
  }
}

// A board whose apt files cannot name a proxy at all is spared the
// apt-config run (and its own dpkg run) before its first box.
TEST(Proxy, WithNoAptFileThatCouldNameAProxyAptConfigIsNotRun) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));
  ServeScriptsOnly(board, kV110);
  board.Options.AptConf = "APT::Install-Recommends \"false\";\n";
  kelvo::testing::WriteRecordingTool(board.Path("bin"), "apt-config");
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Calls("apt-config"), IsEmpty());
  EXPECT_EQ(board.InstalledVersion(), kV110);
}

TEST(Proxy, TheEnvironmentsProxyWinsOverAptsAndIsNamedInTheFailure) {
  BoardSandbox board;
  PrepareNamedBoard(board);
  board.Options.Proxy = true;
  board.Options.AptConf = kAptProxy;
  board.Options.Env = {"https_proxy=" + kDeadProxy};
  board.ScriptWhiptail({0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  const std::string error = PanicText(run);
  EXPECT_THAT(error, ::testing::StartsWith("GET " + kNamedTableUrl + " через прокси " + kDeadProxy +
                                           " из переменной окружения https_proxy: Failed to connect to 127.0.0.1 port "
                                           "9 after "));
  EXPECT_THAT(board.Boxes(), ElementsAre(MsgBox(kTitle, kListFailed + kDetails + error)));
  EXPECT_THAT(board.ProxyRequests(), IsEmpty());
  EXPECT_THAT(board.ServerRequests(), IsEmpty());
}

TEST(Proxy, WithNoProxyAnywhereTheFailureSaysWhereOneIsSet) {
  BoardSandbox board;
  PrepareNamedBoard(board);
  board.ScriptWhiptail({0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_THAT(PanicText(run), ::testing::MatchesRegex("GET " + kNamedTableUrl +
                                                      ": Failed to connect to updates.kelvo.test port 8443 after "
                                                      "[0-9]+ ms: Couldn't connect to server. Если сервер доступен "
                                                      "только через прокси, укажите его в настройке apt "
                                                      "Acquire::https::Proxy или в переменной окружения https_proxy"));
  EXPECT_THAT(board.ServerRequests(), IsEmpty());
}

TEST(Proxy, APasswordInTheProxyIsShownAsStarsAndWrittenNowhere) {
  const std::string password = "s3cret-Pw";
  BoardSandbox board;
  PrepareNamedBoard(board);
  board.Options.AptConf = "Acquire::https::Proxy \"http://kelvo:" + password + "@127.0.0.1:9/\";\n";
  board.Options.SystemLog = true;
  board.ScriptWhiptail({0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_THAT(PanicText(run), HasSubstr("GET " + kNamedTableUrl +
                                        " через прокси http://***@127.0.0.1:9/ из "
                                        "настроек apt: Failed to connect to 127.0.0.1 port 9 after "));
  EXPECT_THAT(run.Err, Not(HasSubstr(password)));
  EXPECT_THAT(run.Out, Not(HasSubstr(password)));
  EXPECT_THAT(board.Log(), Not(HasSubstr(password)));
  ASSERT_EQ(board.Boxes().size(), 1u);
  EXPECT_THAT(board.Boxes()[0][3], HasSubstr("http://***@127.0.0.1:9/"));
  EXPECT_THAT(board.Boxes()[0][3], Not(HasSubstr(password)));
  // The system log's message of the failed run names the proxy the same way.
  const auto messages = board.SystemLog();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].Text, HasSubstr("http://***@127.0.0.1:9/ из настроек apt"));
  EXPECT_THAT(messages[0].Text, Not(HasSubstr(password)));
}

}  // namespace
}  // namespace kelvo::e2e
