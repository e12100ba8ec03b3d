/*
 * Tables of inputs and expected results for the three formatting functions, chosen around their
 * unit limits, their rounding and their range caps.
 */
#include "progressbar/stats_format.h"

#include <limits>

#include <gtest/gtest.h>

namespace kelvo::progressbar {
namespace {

// The limits are strict: exactly 1 a second is shown as 60 a minute, and exactly 1 a minute as 60
// an hour.
TEST(FormatRateTest, PicksTheUnitAndRoundsHalfAwayFromZero) {
  struct Case {
    double Rate;
    const char* Text;
  } cases[] = {
      {0, "0 it/hr"},
      {0.5, "30 it/min"},
      {1, "60 it/min"},  // "above 1" is strict
      {1.5, "2 it/s"},
      {2.5, "3 it/s"},
      {1234567.49, "1234567 it/s"},
      {1.0 / 60, "60 it/hr"},
      {1.0 / 120, "30 it/hr"},
      {1.0 / 7200, "1 it/hr"},  // 0.5 rounds up
      {1e30, "1000000000000000019884624838656 it/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    EXPECT_EQ(FormatRate(c.Rate), c.Text);
  }
}

// A zero unit is left out only in front: 3600 s keeps its "0m0s", and 90061 s stays in hours, as
// there is no unit for days.
TEST(FormatDurationTest, LeavesOutLeadingZeroUnits) {
  struct Case {
    std::int64_t Seconds;
    const char* Text;
  } cases[] = {
      {0, "0s"},        {59, "59s"},      {60, "1m0s"}, {65, "1m5s"},
      {3600, "1h0m0s"}, {3607, "1h0m7s"}, {-5, "0s"},   {90061, "25h1m1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seconds);
    EXPECT_EQ(FormatDuration(c.Seconds), c.Text);
  }
}

TEST(RemainingSecondsTest, TruncatesAndStaysInRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t Left;
    double Rate;
    std::int64_t Seconds;
  } cases[] = {
      {99, 0.5, 198},
      {58, 42, 1},  // 1.38 truncated
      {0, 10, 0},
      {-5, 10, 0},
      {100, 0, 0},
      {100, -1, 0},
      {100, std::numeric_limits<double>::quiet_NaN(), 0},
      {kMax, 1e-6, kMax / 1'000'000'000},  // capped where nanoseconds still fit
      {kMax, std::numeric_limits<double>::denorm_min(), kMax / 1'000'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Left);
    EXPECT_EQ(RemainingSeconds(c.Left, c.Rate), c.Seconds);
  }
  // The cap of 9223372036 s is 2562047 full hours and 2836 s, which is 47m16s.
  EXPECT_EQ(FormatDuration(RemainingSeconds(kMax, 1e-6)), "2562047h47m16s");
}

}  // namespace
}  // namespace kelvo::progressbar
