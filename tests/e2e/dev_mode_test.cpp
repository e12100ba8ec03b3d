// Developer mode as the marker /etc/kelvo-os-update/dev_mode decides it: a
// test version is offered only when the marker exists, whatever it is.
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"

namespace kelvo::e2e {
namespace {

using ::testing::ElementsAre;

struct MarkerCase {
  std::string Kind;  // kelvo-test-sandbox --dev-mode
  // The expected outcome: true when the test version must be offered.
  bool DevMode;
};

// Lets a failing case be reported by its marker kind.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.Kind; }

class DevMode : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(DevMode, TestVersionOfferedOnlyWhenTheMarkerExists) {
  BoardSandbox board;
  board.Options.DevMode = GetParam().Kind;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "", /*test=*/true));
  // One answer is enough: either outcome shows a single box, and a second one would get 99 and
  // lengthen the list compared below.
  board.ScriptWhiptail({1});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  if (GetParam().DevMode) {
    EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, kV110)));
  } else {
    EXPECT_THAT(board.Boxes(), ElementsAre(NewestBox(kInstalled)));
  }
}

// Of the two links only link-file turns the mode on; link-nothing is expected to act like no
// marker.
INSTANTIATE_TEST_SUITE_P(Markers, DevMode,
                         ::testing::Values(MarkerCase{"none", false}, MarkerCase{"absent", false},
                                           MarkerCase{"file", true}, MarkerCase{"dir", true},
                                           MarkerCase{"link-file", true}, MarkerCase{"link-nothing", false}),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param.Kind) {
                             // GoogleTest accepts no hyphen in a parameter's name, so link-file
                             // becomes linkfile; kinds must still differ once their hyphens are
                             // gone.
                             if (c != '-') name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace kelvo::e2e
