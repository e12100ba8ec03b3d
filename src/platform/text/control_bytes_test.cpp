/*
 * Runs a table of inputs through EscapeControls and compares whole outputs.
 */
#include "platform/text/control_bytes.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(EscapeControlsTest, OnlyControlBytesButTheLineFeedAreEscaped) {
  struct Case {
    // Strings, not char pointers: the tab row holds a NUL, so it passes its length, 15, to keep
    // the bytes after it.
    std::string In, Out;
  } cases[] = {
      {"plain text, Кириллица", "plain text, Кириллица"},
      {"line\nfeed", "line\nfeed"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("tab\tcr\rnul\0del\x7f", 15), "tab\\x09cr\\x0dnul\\x00del\\x7f"},
      {"\xff\xfe half", "\xff\xfe half"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.In), c.Out) << c.Out;
}

}  // namespace
}  // namespace kelvo::platform
