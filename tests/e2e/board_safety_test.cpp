// Tables and surroundings that try to turn the root tool against the board:
// names with NUL bytes, names the next run could not read back, two runs at
// once, servers in trouble, a disk too small for a file.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_held_run.h"
#include "fault_checks.h"

namespace kelvo::e2e {
namespace {

using ::testing::ElementsAre;

const std::string kTableRequest = "GET /kelvo-os/kelvo-os-version-table 200";

// Cut at its NUL byte the name would be ".": the scratch-directory steps
// would then act on /usr/local itself (here the sandbox's own).
TEST(BoardSafety, AVersionNameWithANulByteTouchesNothing) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  const std::string name(".\0v9.0.0_d01.01.24", 18);
  board.WriteTable(Section(name, "9.0.0"));
  board.ScriptWhiptail({0, 0});
  const auto before = Snapshot(board);

  RunResult run = board.Run();

  // The offer shows the byte escaped; accepted, the name is refused
  // before anything is made.
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_THAT(run.Err, ::testing::HasSubstr("panic: Версия \".\\x00v9.0.0_d01.01.24\" не будет установлена"));
  EXPECT_EQ(board.Boxes().size(), 2u);
  EXPECT_THAT(board.ServerRequests(), ElementsAre(kTableRequest));
  EXPECT_EQ(Snapshot(board), before);
}

TEST(BoardSafety, AnItemNameWithANulByteIsRefusedByTheNameRule) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", std::string("Exec = .\0\n", 10)));
  ServeScriptsOnly(board, kV110);
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ExpectFault(board, run,
              {VersionTitle(kV110),
               kUpdateFailed,
               R"(имя ".\x00" недопустимо: путь "/usr/local/v1.1.0_d01.02.24/.\x00" не лежит внутри директории )"
               R"("/usr/local/v1.1.0_d01.02.24")",
               false,
               {},
               "file:" + kInstalled,
               Listing{{"preinst", -1}}});
  EXPECT_TRUE(board.Trace().empty());
}

// The name is what the next run reads back as the installed version. Named
// like an entry of /usr/local, it would also have removed that entry as a
// stale scratch directory.
TEST(BoardSafety, AVersionWhoseNameCannotBeReadBackIsRefused) {
  for (const std::string name : {"scripts", "kelvo-os-version"}) {
    SCOPED_TRACE(name);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    board.WriteTable(Section(name, "9.0.0"));
    ServeScriptsOnly(board, name);
    board.ScriptWhiptail({0, 0});
    const auto before = Snapshot(board);

    RunResult run = board.Run();

    const std::string text = "Версия \"" + name +
                             "\" не будет установлена: её имя нельзя будет прочитать как установленную версию: "
                             "некорректный формат названия секции";
    EXPECT_EQ(run.Status, 2);
    EXPECT_TRUE(PanicReports(run.Err, text)) << run.Err;
    EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, name), MsgBox(VersionTitle(name), text)));
    EXPECT_THAT(board.ServerRequests(), ElementsAre(kTableRequest));
    EXPECT_EQ(Snapshot(board), before);
  }
}

// The first run waits in its offer while a second one starts: the second
// must end at once and leave the first to finish its work.
TEST(BoardSafety, ASecondRunEndsAtOnceWhileOneIsInProgress) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));
  ServeScriptsOnly(board, kV110);
  HeldRun firstRun(board);
  ASSERT_TRUE(firstRun.Holding()) << "the first run never showed its offer";
  const std::string logBefore = board.Log();

  RunResult second = board.Run();

  const RunResult first = firstRun.Release();
  EXPECT_EQ(second.Status, 2);
  EXPECT_TRUE(PanicReports(second.Err,
                           "другой запуск kelvo-os-update уже выполняется (блокировка /run/kelvo-os-update.lock "
                           "занята); дождитесь его окончания"))
      << second.Err;
  EXPECT_EQ(board.Log().substr(0, logBefore.size()), logBefore);
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, kV110), NewestBox(kV110)));
  EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "postinst 0", "wallpaper 0 " + kV110));
  EXPECT_EQ(board.InstalledVersion(), kV110);
}

// 404 says that a script does not exist; a server in trouble says nothing of
// the kind, and running the version without the script could break it.
TEST(BoardSafety, AServerInTroubleOnAScriptStopsTheVersion) {
  struct Case {
    std::string Script;
    int Status;
    Listing Scratch;
  } cases[] = {
      {"preinst", 503, Listing{}},
      {"postinst", 429, Listing{{"preinst", -1}, {kDeb, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    BoardSandbox board;
    PrepareFaultBoard(board);
    const std::string path = "/kelvo-os/" + kV110 + "/" + c.Script;
    board.Options.ServerArgs = {"--fault", "status", "--fault-path", path, "--fault-bytes", std::to_string(c.Status)};

    RunResult run = board.Run();

    ExpectFault(board, run,
                {VersionTitle(kV110),
                 kUpdateFailed,
                 "во время GET-запроса по адресу " + VersionDirUrl(kV110) + "/" + c.Script +
                     " произошла ошибка: статус-код " + std::to_string(c.Status) + " отличный от 200",
                 false,
                 {},
                 "file:" + kInstalled,
                 c.Scratch});
    EXPECT_TRUE(board.Trace().empty());  // nothing ran

    board.Options = SandboxOptions{};
    ExpectNextRunFinishes(board);
  }
}

// A declared length that cannot fit is refused before a byte is written; the
// board keeps its room.
TEST(BoardSafety, AFileLargerThanTheRoomLeftIsRefusedBeforeItIsWritten) {
  BoardSandbox board;
  PrepareFaultBoard(board, 3 << 20);
  board.Options.UsrLocalSize = "2m";

  RunResult run = board.Run();

  const std::string error = ExpectFault(
      board, run,
      {VersionTitle(kV110),
       kUpdateFailed,
       "во время запроса по адресу " + kDebUrl + " для получения deb-пакета " + kDeb +
           " произошла ошибка: недостаточно места: файлу нужно 3145728 байт и ещё 1048576 байт запаса, а в " +
           kScratch + " свободно ",
       true,
       {" байт"},
       "file:" + kInstalled,
       Listing{{"preinst", -1}, {kDeb, 0}}});
  EXPECT_TRUE(error.ends_with(" байт"));
  EXPECT_TRUE(board.Trace().empty());

  board.Options = SandboxOptions{};
  ExpectNextRunFinishes(board);
}

}  // namespace
}  // namespace kelvo::e2e
