#include "entity/version.h"

#include <gtest/gtest.h>

namespace kelvo::entity {
namespace {

TEST(VersionTest, AfterIsStrictlyNewerMostSignificantFirst) {
  struct Case {
    Version receiver, candidate;
    bool after;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 4}, true},  {{1, 3, 0}, {1, 2, 9}, false}, {{2, 0, 0}, {1, 9, 9}, false},
      {{1, 2, 3}, {1, 2, 3}, false}, {{0, 0, 0}, {0, 0, 1}, true},  {{1, 9, 9}, {2, 0, 0}, true},
      {{1, 2, 9}, {1, 3, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.receiver.Major << "." << c.receiver.Minor << "." << c.receiver.Patch << " vs "
                                    << c.candidate.Major << "." << c.candidate.Minor << "." << c.candidate.Patch);
    EXPECT_EQ(c.receiver.After(c.candidate), c.after);
  }
}

}  // namespace
}  // namespace kelvo::entity
