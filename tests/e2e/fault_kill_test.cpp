// A run that dies in the middle of a download (power cut, SIGKILL): nothing
// is reported since nothing can be, the installed version stays, and the
// next run clears the stale scratch directory and finishes the job. One that
// dies just after recording its version leaves that version's scratch
// directory, which the next run clears although it offers nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"

namespace kelvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(KillFault, KilledMidDownloadThenTheNextRunFinishes) {
  constexpr std::size_t kDebBytes = 512 * 1024;
  BoardSandbox board;
  PrepareFaultBoard(board, kDebBytes);
  board.Options.ServerRate = 128 * 1024;  // four seconds for the deb
  board.Options.Wrapper = {std::string(KELVO_E2E_SCRIPTS) + "/kill-mid-download.sh", kDebPath, "65536"};

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 128 + 9) << run.Err;
  EXPECT_THAT(run.Err, Not(HasSubstr("panic: ")));
  EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, kV110)));
  EXPECT_EQ(VersionFileState(board), "file:" + kInstalled);
  auto scratch = ScratchListing(board);
  ASSERT_TRUE(scratch.has_value());
  ASSERT_EQ(scratch->count(kDeb), 1u) << Describe(scratch);
  EXPECT_EQ(scratch->count("postinst"), 0u);
  const long long kept = scratch->at(kDeb);
  EXPECT_GE(kept, 65536);
  EXPECT_LT(kept, static_cast<long long>(kDebBytes));
  // What was written is the start of the package, nothing else.
  EXPECT_EQ(kelvo::testing::ReadFile(board.UsrLocal(kV110 + "/" + kDeb)),
            Payload(kDebBytes).substr(0, static_cast<std::size_t>(kept)));
  EXPECT_TRUE(board.Trace().empty());
  ExpectNoStrays(board);

  board.Options = SandboxOptions{};
  ExpectNextRunFinishes(board);
}

TEST(KillFault, KilledAfterRecordingThenTheNextRunClearsTheScratchDirectory) {
  BoardSandbox board;
  PrepareFaultBoard(board);
  // The step after recording: the wallpaper script ends the program as a
  // power cut would, before the scratch directory goes.
  const std::string wallpaper = board.UsrLocal("scripts/startChangeWallpaper.sh");
  const std::string normal = kelvo::testing::ReadFile(wallpaper);
  kelvo::testing::WriteFile(wallpaper, normal + "kill -KILL $PPID\n", 0755);

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 128 + 9) << run.Err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(board.Trace().back(), "wallpaper 0 " + kV110);
  ExpectScratch(board, Listing{{"preinst", -1}, {kDeb, 256 * 1024}, {"postinst", -1}});

  kelvo::testing::WriteFile(wallpaper, normal, 0755);
  const std::size_t boxesBefore = board.Boxes().size();
  run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  std::vector<Call> boxes = board.Boxes();
  ASSERT_EQ(boxes.size(), boxesBefore + 1);
  EXPECT_EQ(boxes.back(), NewestBox(kV110));
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(ScratchListing(board), std::nullopt);
  ExpectNoStrays(board);
}

}  // namespace
}  // namespace kelvo::e2e
