/*
 * Runs one table of texts through the parser, accepted forms first, then refusals that each break
 * the form in one place or more. The large accepted case puts the complete length at the top of
 * the signed 64-bit range, with the last byte one below it.
 */
#include "platform/http/content_range.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(ContentRangeTest, ReadsTheRangeOfAPartAndRefusesAnythingElse) {
  struct {
    const char* Text;
    std::optional<ContentRange> Want;
  } cases[] = {
      {"bytes 100-999/1000", ContentRange{100, 999, 1000}},
      {"Bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 5-9/*", ContentRange{5, 9, -1}},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807",
       ContentRange{9223372036854775806, 9223372036854775806, 9223372036854775807}},
      {"bytes */1000", std::nullopt},  // a refusal names no part
      {"bytes 100-99/1000", std::nullopt},
      {"bytes 100-1000/1000", std::nullopt},
      {"bytes 100-/1000", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"bytes +5-9/10", std::nullopt},
      {"bytes 5-9/10 ", std::nullopt},
      {"bytes 5-9/", std::nullopt},
      {"bytes 5-9", std::nullopt},
      {"items 5-9/10", std::nullopt},
      {"bytes 99999999999999999999-9/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto got = ParseContentRange(c.Text);
    // Must stop the test on a mismatch: the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    // A refusal that was expected has no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->First, c.Want->First);
    EXPECT_EQ(got->Last, c.Want->Last);
    EXPECT_EQ(got->Complete, c.Want->Complete);
  }
}

}  // namespace
}  // namespace kelvo::platform
