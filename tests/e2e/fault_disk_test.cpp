// Faults of the board's own disk: a small /usr/local that fills during a
// download or leaves no room for the new version name, a read-only
// /usr/local, and installed-version files that cannot be read.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::WriteFile;
using ::testing::ElementsAre;

constexpr long long kPage = 4096;  // tmpfs charges whole pages for file data

// With no length declared the disk can only fill during the copy; the partly
// written deb then goes, so that the board keeps its room.
TEST(DiskFault, DiskFillsDuringTheDownload) {
  BoardSandbox board;
  PrepareFaultBoard(board, 1 << 20);
  board.Options.UsrLocalSize = "128k";
  board.Options.ServerArgs = {"--chunked", "1"};

  RunResult run = board.Run();

  ExpectFault(board, run,
              {VersionTitle(kV110),
               kUpdateFailed,
               "во время копирования тела ответа в файл " + kDebPath + " произошла ошибка: write " + kDebPath +
                   ": No space left on device",
               false,
               {},
               "file:" + kInstalled,
               Listing{{"preinst", -1}}});
  EXPECT_TRUE(board.Trace().empty());  // nothing was installed

  board.Options = SandboxOptions{};
  ExpectNextRunFinishes(board);
}

// Every file of the version fits, and so it is installed; the new name then
// finds no room. The old name must stay readable: the version is installed
// but not recorded, which the next run puts right. The files come without a
// declared length, which would otherwise be refused for the room it leaves.
TEST(DiskFault, NoRoomLeftForTheNewVersionName) {
  BoardSandbox board;
  constexpr long long kDebPages = 64;
  PrepareFaultBoard(board, kDebPages * kPage);
  board.Options.ServerArgs = {"--chunked", "1"};
  WriteFile(board.UsrLocal("trace"), "board ready\n");
  // The version file, the wallpaper script, the trace, preinst, postinst and
  // the deb take every page there is.
  board.Options.UsrLocalSize = std::to_string((5 + kDebPages) * kPage);

  RunResult run = board.Run();

  ExpectFault(board, run,
              {VersionTitle(kV110),
               kRecordFailed,
               "write /usr/local/.kelvo-os-version.tmp-",
               true,
               {": No space left on device"},
               "file:" + kInstalled,
               Listing{{"preinst", -1}, {kDeb, kDebPages * kPage}, {"postinst", -1}}});
  EXPECT_THAT(board.Trace(), ElementsAre("board ready", "preinst 0", "dpkg --install " + kDebPath, "postinst 0"));

  board.Options = SandboxOptions{};
  ExpectNextRunFinishes(board);
}

// A version whose Size is more than the disk has free fails before its
// first question, with both figures, and nothing of it is fetched.
TEST(DiskFault, AVersionLargerThanTheFreeSpaceIsNotStarted) {
  BoardSandbox board;
  PrepareFaultBoard(board);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + kDeb + "\nSize = " + std::to_string(3 << 20) + "\n"));
  board.Options.UsrLocalSize = "2M";

  RunResult run = board.Run();

  ExpectFault(board, run,
              {.Title = VersionTitle(kV110),
               .Sentence = kUpdateFailed,
               .Error = "недостаточно места: файлам версии нужно 3 МиБ (ключ Size) и ещё 1 МиБ запаса, а в " +
                        kScratch + " свободно 1 МиБ",
               .Scratch = Listing{}});
  for (const std::string& line : board.ServerRequests()) {
    EXPECT_FALSE(line.starts_with("GET /kelvo-os/" + kV110 + "/")) << line;
  }
}

TEST(DiskFault, ReadOnlyUsrLocal) {
  BoardSandbox board;
  PrepareFaultBoard(board);
  board.Options.ReadOnly = {"/usr/local"};

  RunResult run = board.Run();

  ExpectFault(board, run, {VersionTitle(kV110), kCreateDirFailed, "mkdir " + kScratch + ": Read-only file system"});

  board.Options = SandboxOptions{};
  ExpectNextRunFinishes(board);
}

struct VersionFileCase {
  std::string Name;
  std::function<void(const std::string& path)> Make;  // the file's host path
  std::string Sentence;
  std::string Error;
  std::string StateAfter;  // VersionFileState: unchanged
};

void PrintTo(const VersionFileCase& c, std::ostream* os) { *os << c.Name; }

const std::string kVersionFile = "/usr/local/kelvo-os-version";
const std::string kLongTarget = "/usr/local/" + std::string(300, 'n');

void Relink(const std::string& path, const std::string& target) {
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
}

std::vector<VersionFileCase> VersionFileCases() {
  return {
      {"Missing", [](const std::string& p) { std::filesystem::remove(p); }, kReadCurrentFailed,
       "open " + kVersionFile + ": No such file or directory", "missing"},
      {"Empty", [](const std::string& p) { WriteFile(p, ""); }, kParseFailed, "некорректный формат названия секции",
       "file:"},
      {"Directory",
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       kReadCurrentFailed, "read " + kVersionFile + ": Is a directory", "dir"},
      {"LinkWithTooLongAName", [](const std::string& p) { Relink(p, kLongTarget); }, kReadCurrentFailed,
       "open " + kVersionFile + ": File name too long", "link:" + kLongTarget},
      {"LinkToItself", [](const std::string& p) { Relink(p, kVersionFile); }, kReadCurrentFailed,
       "open " + kVersionFile + ": Too many levels of symbolic links", "link:" + kVersionFile},
      {"LinkToAnEndlessFile", [](const std::string& p) { Relink(p, "/dev/zero"); }, kReadCurrentFailed,
       "read " + kVersionFile + ": File too large", "link:/dev/zero"},
  };
}

class VersionFileFault : public ::testing::TestWithParam<VersionFileCase> {};

TEST_P(VersionFileFault, IsReportedBeforeAnythingIsOfferedAndLeftAsItWas) {
  const VersionFileCase& c = GetParam();
  BoardSandbox board;
  PrepareFaultBoard(board);
  c.Make(board.UsrLocal("kelvo-os-version"));
  MeasurePeakMemory(board);

  RunResult run = board.Run();

  ExpectFault(board, run, {kTitle, c.Sentence, c.Error, false, {}, c.StateAfter});
  EXPECT_EQ(board.Boxes().size(), 1u);  // nothing was offered
  EXPECT_TRUE(board.ServerRequests().empty());
  if (kMeasuresOwnMemory) {
    EXPECT_LT(PeakKiB(board), 64 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(InstalledVersionFile, VersionFileFault, ::testing::ValuesIn(VersionFileCases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace kelvo::e2e
