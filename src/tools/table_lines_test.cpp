// The line map follows the boards' reader: every key it places is one the
// reader holds in that section, on the line a maker would look at, however
// its value runs over lines.
#include "tools/table_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "version_table/ini_scanner.h"
#include "version_table/section_store.h"

namespace {

using kelvo::tools::KeyLocator;
using kelvo::tools::TableLine;
using kelvo::tools::TableLines;

TEST(TableLines, KeysStandOnTheLinesTheReaderTakesThemFrom) {
  struct Case {
    const char* What;
    std::string Table;
    std::vector<std::pair<std::string, int>> Keys;  // "section/key" and its line, in order
  } cases[] = {
      {"a byte-order mark, CRLF and comments",
       "\xEF\xBB\xBF; c\r\n[v1]\r\nA = 1\r\n# x\r\n  B: 2\r\n",
       {{"v1/A", 3}, {"v1/B", 5}}},
      {"a value continued by backslashes, ended by a blank line",
       "[v1]\nA = a,\\\n b\\\n\nB = c\\\n d\nC = e\n",
       {{"v1/A", 2}, {"v1/B", 5}, {"v1/C", 7}}},
      {"quoted values over lines",
       "[v1]\nA = \"\"\"one\n[not a header]\ntwo\"\"\" rest\nB = `x\n`\nC = 1\n",
       {{"v1/A", 2}, {"v1/B", 5}, {"v1/C", 7}}},
      {"quoted key names",
       "[v1]\n\"a=b\" = 1\n`c:d`: 2\n\"\"\"e\"\"\" = 3\n",
       {{"v1/a=b", 2}, {"v1/c:d", 3}, {"v1/e", 4}}},
      {"keys before any header", "X = 1\n[DEFAULT]\nY = 2\n", {{"DEFAULT/X", 1}, {"DEFAULT/Y", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    kelvo::version_table::SectionStore store;
    ASSERT_TRUE(kelvo::version_table::ScanIni(c.Table, store));
    TableLines lines(c.Table);
    std::vector<std::pair<std::string, int>> keys;
    for (const auto& line : lines.Lines()) {
      ASSERT_NE(line.What, TableLine::Kind::kFault) << line.Number;
      if (line.What != TableLine::Kind::kKey) continue;
      keys.emplace_back(line.Section + "/" + line.Key, line.Number);
      auto section = store.FindSection(line.Section);
      ASSERT_TRUE(section) << line.Section;
      auto found = store.Lookup(*section, line.Key);
      ASSERT_TRUE(found) << line.Key;
      EXPECT_EQ(found->Section, *section) << line.Key;
    }
    EXPECT_EQ(keys, c.Keys);
  }
}

// The reader stops at its first fault; the map goes on, and what it mends
// reads with the lines kept in place.
TEST(TableLines, FaultsAreEachFoundAndMendedInPlace) {
  const std::string table = "[v1\nA = 1\nno delimiter\n[v2]\nB = 2\nC = `open\nnever closed\n";
  TableLines lines(table);
  std::vector<int> faults;
  for (const auto& line : lines.Lines()) {
    if (line.What == TableLine::Kind::kFault) faults.push_back(line.Number);
  }
  EXPECT_EQ(faults, (std::vector<int>{1, 3, 6}));
  const std::string mended = lines.Mended();
  kelvo::version_table::SectionStore store;
  ASSERT_TRUE(kelvo::version_table::ScanIni(mended, store));
  KeyLocator where(table);
  EXPECT_EQ(where.Line("v2", "B"), 5);
  EXPECT_EQ(where.Line("v2", "C"), 4);  // not set: the header's line
  EXPECT_EQ(std::count(mended.begin(), mended.end(), '\n'), 7);
}

}  // namespace
