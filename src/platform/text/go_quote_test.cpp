/*
 * Runs GoQuote over a table of inputs and expected literals: plain text, short escapes, hex bytes,
 * a byte that is not UTF-8, and unprintable code points in both the four-digit and the eight-digit
 * form.
 */
#include "platform/text/go_quote.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(GoQuoteTest, EscapesLikeGo) {
  struct Case {
    std::string In;
    std::string Out;
  } cases[] = {
      {"", R"("")"},
      {"Debs = `a", R"("Debs = `a")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\r\t\a\b\f\v", R"("a\nb\r\t\a\b\f\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff"
       "a",
       R"("\xffa")"},
      {"версия", "\"версия\""},
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero-width space (format character)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) {
    // Shows the input on a failure, since one expectation serves the whole table.
    SCOPED_TRACE(c.In);
    EXPECT_EQ(GoQuote(c.In), c.Out);
  }
}

}  // namespace
}  // namespace kelvo::platform
