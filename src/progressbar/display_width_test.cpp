#include "progressbar/display_width.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvo::progressbar {
namespace {

TEST(DisplayWidthTest, CountsTerminalCells) {
  struct Case {
    std::string Line;
    std::size_t Width;
  } cases[] = {
      {"", 0},
      {"\rfile\r", 4},
      {"Скачивание", 10},
      {"下载文件", 8},
      {"ＡＢ", 4},
      {"e\xcc\x81", 1},  // e and a combining acute accent
      {"\x1b[32m=\x1b[0m\x1b[0m", 1},
      {"\x1b[105mx\x1b[1;31my", 2},
      {"\xff"
       "a",
       2},  // a stray byte is one cell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(DisplayWidth(c.Line), c.Width);
  }
}

TEST(DisplayWidthTest, PrefixFittingCellsNeverSplitsACharacterOrAColourSequence) {
  struct Case {
    std::string Line;
    std::size_t Cells;
    std::string Prefix;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      {"下载", 3, "下"},  // the second wide character would take cells 4 and 5
      {"Скачивание", 3, "Ска"},
      {"e\xcc\x81x", 1, "e\xcc\x81"},  // the combining accent stays with its letter
      {"\r\x1b[32m=\x1b[0m=", 1, "\r\x1b[32m=\x1b[0m"},
      {"\x1b[32m==", 0, "\x1b[32m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(c.Line.substr(0, PrefixFittingCells(c.Line, c.Cells)), c.Prefix);
  }
}

}  // namespace
}  // namespace kelvo::progressbar
