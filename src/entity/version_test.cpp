/*
 * Checks the direction and strictness of After with a table of version pairs.
 */
#include "entity/version.h"

#include <gtest/gtest.h>

namespace kelvo::entity {
namespace {

TEST(VersionTest, AfterIsStrictlyNewerMostSignificantFirst) {
  struct Case {
    Version Receiver, Candidate;
    bool After;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 4}, true},  {{1, 3, 0}, {1, 2, 9}, false}, {{2, 0, 0}, {1, 9, 9}, false},
      {{1, 2, 3}, {1, 2, 3}, false}, {{0, 0, 0}, {0, 0, 1}, true},  {{1, 9, 9}, {2, 0, 0}, true},
      {{1, 2, 9}, {1, 3, 0}, true},
  };
  for (const auto& c : cases) {
    // Names the pair in a failure message, since the cases share one expectation.
    SCOPED_TRACE(::testing::Message() << c.Receiver.Major << "." << c.Receiver.Minor << "." << c.Receiver.Patch
                                      << " vs " << c.Candidate.Major << "." << c.Candidate.Minor << "."
                                      << c.Candidate.Patch);
    EXPECT_EQ(c.Receiver.After(c.Candidate), c.After);
  }
}

}  // namespace
}  // namespace kelvo::entity
