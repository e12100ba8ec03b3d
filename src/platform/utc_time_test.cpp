/*
 * Checks reading and writing against one table: an accepted text must give its exact count of
 * seconds and be written back unchanged, and a refused one must be quoted in the error.
 */
#include "platform/utc_time.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

// 1709251199 is the last second of a leap day, while the same day in 2023 is refused.
TEST(UtcTimeTest, ExactlyOneFormIsRead) {
  using std::chrono::seconds;
  const struct {
    const char* Text;
    long long Seconds;  // -1: refused
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2030-06-01T12:00:00Z", 1906545600},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2023-02-29T00:00:00Z", -1},  // not a leap year
      {"2024-13-01T00:00:00Z", -1},
      {"2024-01-01T24:00:00Z", -1},
      {"2024-01-01T00:60:00Z", -1},
      {"2024-01-01T00:00:60Z", -1},
      {"2024-01-01T00:00:00", -1},
      {"2024-01-01T00:00:00+00:00", -1},
      {"2024-01-01 00:00:00Z", -1},
      {"2024-01-01T00:00:00.5Z", -1},
      {"2024-1-01T00:00:00Z", -1},
      {" 2024-01-01T00:00:00Z", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto t = ParseUtcTime(c.Text);
    // Since a negative count marks a refusal, a moment before 1970 cannot be listed here as
    // accepted.
    if (c.Seconds < 0) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), "\"" + std::string(c.Text) + "\" не является моментом вида ГГГГ-ММ-ДДTЧЧ:ММ:ССZ");
      continue;
    }
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->time_since_epoch(), seconds(c.Seconds));
    EXPECT_EQ(FormatUtcTime(*t), c.Text);
  }
}

}  // namespace
}  // namespace kelvo::platform
