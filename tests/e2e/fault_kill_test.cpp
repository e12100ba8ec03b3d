// A run that dies in the middle of a download (power cut, SIGKILL): nothing
// is reported since nothing can be, the installed version stays, and the
// next run clears the stale scratch directory and finishes the job.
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
  board.options.serverRate = 128 * 1024;  // four seconds for the deb
  board.options.wrapper = {std::string(KELVO_E2E_SCRIPTS) + "/kill-mid-download.sh", kDebPath, "65536"};

  RunResult run = board.Run();

  EXPECT_EQ(run.status, 128 + 9) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("panic: ")));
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

  board.options = SandboxOptions{};
  ExpectNextRunFinishes(board);
}

}  // namespace
}  // namespace kelvo::e2e
