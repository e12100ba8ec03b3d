// A signed board after a cut: the next run of the same release fetches only
// what the failed one did not keep. Whole files are not asked for again, a
// part is continued with one Range request, and every byte is matched
// against the signed list before anything runs; a part that does not match,
// a server that will not continue, another release or a build that checks
// nothing start from the first byte, as before.
#include <filesystem>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"
#include "signed_board.h"
#include "support/stand_in.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;
using ::testing::HasSubstr;

const std::string kFirst = "a.deb", kSecond = "b.deb", kThird = "c.deb";
constexpr std::size_t kFirstBytes = 200000, kSecondBytes = 600000, kThirdBytes = 200003;
// The cut: at 90 % of the second file.
constexpr std::size_t kCutAt = kSecondBytes * 9 / 10;

std::string ItemPath(const std::string& name) { return "/kelvo-os/" + kV110 + "/" + name; }

// kV110 of three debs after its preinst; the dpkg stand-in writes the
// SHA-256 of every file it is handed, so a case sees what was installed.
void PrepareResumeBoard(BoardSandbox& board, bool signedRelease) {
  board.Options.SignedRelease = signedRelease;
  if (signedRelease) {
    PrepareSignedBoard(board, Key());
  } else {
    PrepareFaultBoard(board);
  }
  fs::remove(board.ServerPath(kV110 + "/" + kDeb));
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + kFirst + ", " + kSecond + ", " + kThird + "\n"));
  board.ServeFile(kV110, kFirst, Payload(kFirstBytes));
  board.ServeFile(kV110, kSecond, Payload(kSecondBytes).replace(0, 1, "b"));
  board.ServeFile(kV110, kThird, Payload(kThirdBytes));
  kelvo::testing::WriteRecordingTool(board.Path("bin"), "dpkg",
                                     "echo \"dpkg $* $(sha256sum < \"$2\" | cut -c1-64)\" >> /usr/local/trace");
  board.ScriptWhiptail({0, 0, 0, 0, 0, 0});
  if (signedRelease) SignTree(board, Key());
}

void CutSecondFile(BoardSandbox& board) {
  board.Options.ServerArgs = {"--fault",         "cut",           "--fault-path",
                              ItemPath(kSecond), "--fault-bytes", std::to_string(kCutAt)};
}

// The requests of the runs after the first `skip` lines of the access log.
std::vector<std::string> RequestsSince(const BoardSandbox& board, std::size_t skip) {
  const auto all = board.ServerRequests();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
}

// "dpkg --install <path> <sha256>" for each deb, as the stand-in writes it.
std::vector<std::string> DpkgInstalls(const BoardSandbox& board) {
  std::vector<std::string> lines;
  for (const auto& line : board.Trace()) {
    if (line.starts_with("dpkg ")) lines.push_back(line);
  }
  return lines;
}

std::string InstallLine(const BoardSandbox& board, const std::string& name) {
  return "dpkg --install " + kScratch + "/" + name + " " +
         *platform::Sha256Hex(ReadFile(board.ServerPath(kV110 + "/" + name)));
}

// The run installed kV110 with every deb's listed bytes, and left nothing.
void ExpectInstalled(const BoardSandbox& board, const RunResult& run) {
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(DpkgInstalls(board), (std::vector<std::string>{InstallLine(board, kFirst), InstallLine(board, kSecond),
                                                           InstallLine(board, kThird)}));
  EXPECT_EQ(ScratchListing(board), std::nullopt);
  EXPECT_FALSE(fs::exists(board.State("kept/" + kV110)));
  ExpectNoStrays(board);
}

// The first run, cut at 90 % of the second deb, fails and keeps what came.
void RunCut(BoardSandbox& board) {
  CutSecondFile(board);
  RunResult run = board.Run();
  ASSERT_EQ(run.Status, 2) << run.Err;
  EXPECT_THAT(run.Err, HasSubstr("transfer closed with " + std::to_string(kSecondBytes - kCutAt)));
  EXPECT_EQ(ScratchListing(board),
            (Listing{{"preinst", static_cast<long long>(ReadFile(board.ServerPath(kV110 + "/preinst")).size())},
                     {kFirst, kFirstBytes},
                     {kSecond, kCutAt}}));
  EXPECT_EQ(board.Trace(), std::vector<std::string>{}) << "nothing ran";
  board.Options.ServerArgs.clear();
}

std::string AccessLine(const std::string& path, int status, const std::string& range = "") {
  return "GET " + path + " " + std::to_string(status) + (range.empty() ? "" : " " + range);
}

const std::vector<std::string> kTableRequests = {AccessLine("/kelvo-os/kelvo-os-version-table", 200),
                                                 AccessLine("/kelvo-os/kelvo-os-version-table.sig", 200),
                                                 AccessLine(ItemPath("SHA256SUMS"), 200)};

std::vector<std::string> WithTable(std::vector<std::string> items) {
  std::vector<std::string> all = kTableRequests;
  all.insert(all.end(), items.begin(), items.end());
  return all;
}

TEST(ResumeTest, TheNextRunFetchesOnlyWhatTheCutLost) {
  BoardSandbox board;
  PrepareResumeBoard(board, true);
  RunCut(board);
  const std::string sums = *platform::Sha256Hex(ReadFile(board.ServerPath(kV110 + "/SHA256SUMS")));
  EXPECT_EQ(ReadFile(board.State("kept/" + kV110)), kV110 + "\n" + sums + "\n");
  const std::size_t before = board.ServerRequests().size();

  RunResult run = board.Run();

  ExpectInstalled(board, run);
  EXPECT_EQ(RequestsSince(board, before),
            WithTable({AccessLine(ItemPath(kSecond), 206, "bytes=" + std::to_string(kCutAt) + "-"),
                       AccessLine(ItemPath(kThird), 200), AccessLine(ItemPath("postinst"), 200)}));
  // The kept whole files show their finished lines, the continued one starts at its kept bytes.
  EXPECT_THAT(run.Err, HasSubstr("] (200000/200000, 0 it/hr)"));
  EXPECT_THAT(run.Err, HasSubstr("] (540000/600000, 0 it/hr) [0s:0s]"));
  EXPECT_THAT(run.Err, HasSubstr("] (600000/600000, "));
  EXPECT_THAT(board.Log(),
              HasSubstr("\"kept_bytes\":\"" +
                        std::to_string(kFirstBytes + kCutAt + ReadFile(board.ServerPath(kV110 + "/preinst")).size()) +
                        "\",\"whole_files\":\"2\",\"part_files\":\"1\""));
}

// A file the signed list does not name, left in a kept directory (by a
// build that checked nothing, or planted), is removed before anything is
// fetched: with the server answering 404 for a script of that name, it once
// ran as root because "if present" looked at the disk.
TEST(ResumeTest, AFileTheListDoesNotNameNeverRuns) {
  BoardSandbox board;
  PrepareResumeBoard(board, true);
  fs::remove(board.ServerPath(kV110 + "/postinst"));
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + kFirst + ", " + kSecond + ", " + kThird + "\n"));
  SignTree(board, Key());
  RunCut(board);
  WriteFile(board.UsrLocal(kV110 + "/postinst"), "#!/bin/sh\necho planted >> /usr/local/trace\n", 0755);
  WriteFile(board.UsrLocal(kV110 + "/stray.bin"), "left over");

  RunResult run = board.Run();

  ExpectInstalled(board, run);
  EXPECT_THAT(board.Trace(), ::testing::Not(::testing::Contains("planted")));
}

// Kept parts whose bytes already reach the version's Size (a part stretched
// by someone in the path) are dropped before the first request: kept, they
// failed every later run at the cap, against an honest server too.
TEST(ResumeTest, PartsThatReachTheVersionsSizeAreDroppedBeforeAnythingIsFetched) {
  BoardSandbox board;
  PrepareResumeBoard(board, true);
  RunCut(board);
  // A part of postinst, which the cut run never reached, longer than the
  // whole version.
  WriteFile(board.UsrLocal(kV110 + "/postinst"), std::string(kFirstBytes + kSecondBytes + kThirdBytes, '#'));
  const std::size_t before = board.ServerRequests().size();

  RunResult run = board.Run();

  ExpectInstalled(board, run);
  EXPECT_EQ(RequestsSince(board, before),
            WithTable({AccessLine(ItemPath(kSecond), 200), AccessLine(ItemPath(kThird), 200),
                       AccessLine(ItemPath("postinst"), 200)}));
}

struct ResumeCase {
  std::string Name;
  bool Signed = true;
  // After the cut run, before the next one.
  std::function<void(BoardSandbox&)> Between = {};
  // The requests for the items in the next run (after the table's).
  std::vector<std::string> Requests = {};
  // The next run's error, or "" when it installs; a third run then installs.
  std::string Error = "";
  // The requests of the third run's items.
  std::vector<std::string> ThirdRequests = {};
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.Name; }

const std::string kFromCut = "bytes=" + std::to_string(kCutAt) + "-";

// Everything from the first byte: the first run's files were not kept.
const std::vector<std::string> kAllAgain = {AccessLine(ItemPath("preinst"), 200), AccessLine(ItemPath(kFirst), 200),
                                            AccessLine(ItemPath(kSecond), 200), AccessLine(ItemPath(kThird), 200),
                                            AccessLine(ItemPath("postinst"), 200)};
// What a run that continues nothing but keeps the whole files asks for.
const std::vector<std::string> kSecondAgain = {AccessLine(ItemPath(kSecond), 200), AccessLine(ItemPath(kThird), 200),
                                               AccessLine(ItemPath("postinst"), 200)};

std::vector<ResumeCase> ResumeCases() {
  const std::string secondUrl = VersionDirUrl(kV110) + "/" + kSecond;
  const std::string secondFailed =
      "во время запроса по адресу " + secondUrl + " для получения deb-пакета " + kSecond + " произошла ошибка: ";
  return {
      {.Name = "ServerIgnoresRange",
       .Between =
           [](BoardSandbox& b) {
             b.Options.ServerArgs = {"--ignore-range", "1"};
           },
       .Requests = {AccessLine(ItemPath(kSecond), 200, kFromCut), AccessLine(ItemPath(kThird), 200),
                    AccessLine(ItemPath("postinst"), 200)}},
      {.Name = "KeptPartChangedOnDisk",
       .Between =
           [](BoardSandbox& b) {
             std::string part = ReadFile(b.UsrLocal(kV110 + "/" + kSecond));
             part[1000] ^= 1;
             WriteFile(b.UsrLocal(kV110 + "/" + kSecond), part);
           },
       // Fetched whole at once, in the same run.
       .Requests = {AccessLine(ItemPath(kSecond), 206, kFromCut), AccessLine(ItemPath(kSecond), 200),
                    AccessLine(ItemPath(kThird), 200), AccessLine(ItemPath("postinst"), 200)}},
      {.Name = "KeptPartAtFullLengthChangedOnDisk",
       .Between =
           [](BoardSandbox& b) {
             std::string part = ReadFile(b.UsrLocal(kV110 + "/" + kSecond));
             part.resize(kSecondBytes, '\0');
             WriteFile(b.UsrLocal(kV110 + "/" + kSecond), part);
           },
       .Requests = {AccessLine(ItemPath(kSecond), 416, "bytes=" + std::to_string(kSecondBytes) + "-"),
                    AccessLine(ItemPath(kSecond), 200), AccessLine(ItemPath(kThird), 200),
                    AccessLine(ItemPath("postinst"), 200)}},
      {.Name = "ServerRefusesTheRest",
       .Between =
           [](BoardSandbox& b) {
             b.Options.ServerArgs = {"--fault", "status", "--fault-path", ItemPath(kSecond), "--fault-bytes", "404"};
           },
       .Requests = {AccessLine(ItemPath(kSecond), 404, kFromCut)},
       .Error = secondFailed + "статус-код 404 в ответ на запрос продолжения файла с байта " + std::to_string(kCutAt),
       .ThirdRequests = kSecondAgain},
      {.Name = "AnotherReleaseOfTheVersion",
       .Between =
           [](BoardSandbox& b) {
             b.WriteTable(Section(kV110, "1.1.0", "Debs = " + kFirst + ", " + kSecond + ", " + kThird + "\n"));
             b.ServeFile(kV110, kThird, Payload(kThirdBytes + 1));
             SignTree(b, Key());
           },
       .Requests = kAllAgain},
      {.Name = "UnsignedBuild", .Signed = false, .Between = [](BoardSandbox&) {}, .Requests = kAllAgain},
  };
}

class ResumeFaultTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeFaultTest, StartsAfreshWhereTheKeptBytesCannotBeUsed) {
  const ResumeCase& c = GetParam();
  BoardSandbox board;
  PrepareResumeBoard(board, c.Signed);
  RunCut(board);
  EXPECT_EQ(fs::exists(board.State("kept")), c.Signed);
  c.Between(board);
  std::size_t before = board.ServerRequests().size();

  RunResult run = board.Run();
  const std::vector<std::string> table(kTableRequests.begin(), kTableRequests.end() - (c.Signed ? 0 : 2));
  auto want = table;
  want.insert(want.end(), c.Requests.begin(), c.Requests.end());
  EXPECT_EQ(RequestsSince(board, before), want);
  if (c.Error.empty()) {
    ExpectInstalled(board, run);
    return;
  }
  ExpectFault(board, run,
              {.Title = VersionTitle(kV110),
               .Sentence = kUpdateFailed,
               .Error = c.Error,
               .Prefix = true,
               .Scratch = Listing{{"preinst", -1}, {kFirst, kFirstBytes}}});
  EXPECT_EQ(board.Trace(), std::vector<std::string>{}) << "nothing ran";

  board.Options.ServerArgs.clear();
  before = board.ServerRequests().size();
  run = board.Run();
  ExpectInstalled(board, run);
  want = table;
  want.insert(want.end(), c.ThirdRequests.begin(), c.ThirdRequests.end());
  EXPECT_EQ(RequestsSince(board, before), want);
}

INSTANTIATE_TEST_SUITE_P(Resume, ResumeFaultTest, ::testing::ValuesIn(ResumeCases()),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace kelvo::e2e
