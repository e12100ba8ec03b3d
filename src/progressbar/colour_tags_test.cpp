/*
 * Pins the exact bytes that ConvertColourTags returns for known, unknown and malformed tags.
 */
#include "progressbar/colour_tags.h"

#include <gtest/gtest.h>

namespace kelvo::progressbar {
namespace {

// "[green [] [0s:0s]" shows that a space or a colon breaks a run, so a time field in brackets
// passes through unchanged. Names are case-sensitive: "[RED]" stays as text.
TEST(ConvertColourTagsTest, ReplacesKnownNamesOnly) {
  struct Case {
    std::string In;
    std::string Out;
  } cases[] = {
      {"plain", "plain"},
      {"[red]файл", "\x1b[31mфайл\x1b[0m"},
      {"[RED]файл", "[RED]файл"},
      {"[foo] [bar-1]", "[foo] [bar-1]"},
      {"[green]=[reset]", "\x1b[32m=\x1b[0m\x1b[0m"},
      {"[[green]]", "[\x1b[32m]\x1b[0m"},
      {"[green [] [0s:0s]", "[green [] [0s:0s]"},
      {"[_light_magenta_][dark_gray][reset_bold][bold]", "\x1b[105m\x1b[90m\x1b[21m\x1b[1m\x1b[0m"},
      {"[default][_default_][blink_fast]", "\x1b[39m\x1b[49m\x1b[6m\x1b[0m"},
      {"[foo][blue]", "[foo]\x1b[34m\x1b[0m"},
      {"[red", "[red"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(ConvertColourTags(c.In), c.Out);
  }
}

}  // namespace
}  // namespace kelvo::progressbar
