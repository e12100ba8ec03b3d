/*
 * Pins down which names and texts the parsers take, what they make of them and which error they
 * give otherwise. Tables drive the tests of whole names, one for accepted and one for refused;
 * GetVersion and ParseDay are also called directly, because they accept less around the value than
 * a name does. Expected days are built with Day, apart from the parser under test.
 */
#include "helpers/version_adaptor.h"

#include <gtest/gtest.h>

namespace kelvo::helpers {
namespace {

using namespace std::chrono;
using entity::Version;

// Builds the day from calendar numbers with a full year, so the two-digit year rule is not assumed
// by the expectations.
sys_seconds Day(int y, unsigned m, unsigned d) { return sys_seconds{sys_days{year{y} / month{m} / day{d}}}; }

TEST(GetVersionAndDateTest, ParsesBothNamingSchemes) {
  struct Case {
    std::string Name;
    entity::Version Version;
    sys_seconds Date;
  } cases[] = {
      {"Kelvo-OS-23.11.02", {0, 0, 0}, {}},
      {"Kelvo-OS-23.11.02\n", {0, 0, 0}, {}},
      {"prefix Kelvo-OS-23.11.02", {0, 0, 0}, {}},
      {"v1.4.0_d15.03.24 Kelvo-OS-23.11.02", {0, 0, 0}, {}},  // the old scheme wins
      {"Kelvo-OS-v1.4.0_d15.03.24", {1, 4, 0}, Day(2024, 3, 15)},
      {"v1.4.0_d15.03.24\n", {1, 4, 0}, Day(2024, 3, 15)},
      {"v01.004.0_d01.01.70", {1, 4, 0}, Day(1970, 1, 1)},
      {"v01.004.0_d01.01.68", {1, 4, 0}, Day(2068, 1, 1)},
      {"v1.2.3_d29.02.24", {1, 2, 3}, Day(2024, 2, 29)},
      {"v1.2.3_d31.12.99", {1, 2, 3}, Day(1999, 12, 31)},
      {"v1.2.3_d01.01.00", {1, 2, 3}, Day(2000, 1, 1)},
      // version and day are each the leftmost match of their own pattern
      {"v9.9.9x_d01.01.01 v1.2.3_d02.02.02", {1, 2, 3}, Day(2001, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = GetVersionAndDate(c.Name);
    // An ASSERT here, since the result holds no value to compare after a failure; it also ends the
    // test at the first such case.
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Version, c.Version);
    EXPECT_EQ(r->Date, c.Date);
  }
}

TEST(GetVersionAndDateTest, RefusesMalformedNames) {
  struct Case {
    std::string Name;
    // Tells how a case is compared: with a named error as a whole, or by the text that a parser
    // built from the input.
    const platform::Error* Named;  // nullptr: a parser error with this text
    std::string Text;
  } cases[] = {
      {"1.4.0", &IncorrectSectionNameFormat, ""},
      {"", &IncorrectSectionNameFormat, ""},
      {"v1.4_d15.03.24", &IncorrectSectionNameFormat, ""},
      {"v1.2x3_d15.03.24", &IncorrectSectionNameFormat, ""},
      {"v1.2.3_d15-03-24", &IsNotExistDate, ""},
      {"v1.2.3_d29.02.23", nullptr, "parsing time \"29.02.23\": day out of range"},
      {"v1.2.3_d15.13.24", nullptr, "parsing time \"15.13.24\": month out of range"},
      {"v1.2.3_d00.01.24", nullptr, "parsing time \"00.01.24\": day out of range"},
      {"v99999999999999999999.0.0_d01.01.24", nullptr,
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = GetVersionAndDate(c.Name);
    ASSERT_FALSE(r);
    // The text is compared for the parser errors because it carries the refused piece, which shows
    // that the right part of the name reached the parser.
    if (c.Named) {
      EXPECT_EQ(r.error(), *c.Named) << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), c.Text);
    }
  }
}

// Surrounding text that a section name may have, such as a newline at the end, is refused here.
TEST(GetVersionTest, AcceptsOnlyThreePlainNumbers) {
  EXPECT_EQ(GetVersion("1.4.0").value(), (Version{1, 4, 0}));
  EXPECT_EQ(GetVersion("01.02.03").value(), (Version{1, 2, 3}));
  // The largest 64-bit number is still taken; the last case of this test is one higher, in the
  // middle field, and must be refused.
  EXPECT_EQ(GetVersion("9223372036854775807.0.0").value(), (Version{INT64_MAX, 0, 0}));
  // These fail the pattern before a number is read, hence the one shared error.
  for (std::string bad : {"1.4", "1.4.0.1", " 1.4.0", "1.4.0 ", "+1.4.0", "1.4.0\n", "", "1..4", "a.b.c"}) {
    SCOPED_TRACE(bad);
    auto r = GetVersion(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), IncorrectVersionFormat);
  }
  // Has the right form, so it passes the pattern and fails in the number parser with a text of its
  // own.
  auto big = GetVersion("1.9223372036854775808.0");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "strconv.ParseInt: parsing \"9223372036854775808\": value out of range");
}

TEST(ParseDayTest, WantsExactlyDayMonthTwoDigitYear) {
  EXPECT_EQ(ParseDay("20.01.24").value(), Day(2024, 1, 20));
  // The first two-digit year that belongs to the 1900s.
  EXPECT_EQ(ParseDay("28.02.69").value(), Day(1969, 2, 28));
  // The bad texts cover a wrong length, a wrong separator, a letter in place of a digit and a day
  // that April does not have.
  for (std::string bad : {"", "1.01.24", "20.01.2024", "20-01-24", "20.01.24 ", "2a.01.24", "31.04.24"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDay(bad));
  }
}

}  // namespace
}  // namespace kelvo::helpers
