// The line rules of the version table: lines, headers, key lines, values and
// the faults that refuse a table.
#include "version_table/version_table.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/table_values.h"

namespace kelvo::version_table {
namespace {

using ::testing::ElementsAre;

using kelvo::testing::ExpectValues;
using kelvo::testing::ValueCase;
using kelvo::testing::ValueOf;

// Each row is a table, a section, a key and the value expected. The marks \xFE\xFF and \xFF\xFE
// are only dropped: the text after them is still read as single bytes, not as UTF-16.
TEST(VersionTableLinesTest, LineEndsMarksSpacesAndComments) {
  ExpectValues({
      {"[v1]\nk = 1\n", "v1", "k", "1"},
      {"[v1]\nk = 1", "v1", "k", "1"},  // the last line needs no line feed
      {"[v1]\r\nk = 1\r\n", "v1", "k", "1"},
      {"\xEF\xBB\xBF[v1]\nk = 1", "v1", "k", "1"},
      {"\xFE\xFF[v1]\nk = 1", "v1", "k", "1"},
      {"\xFF\xFE[v1]\nk = 1", "v1", "k", "1"},
      {"  \t[v1]\n\t  k = 1\n", "v1", "k", "1"},
      {"\xC2\xA0[v1]\n\xE3\x80\x80k = 1\n", "v1", "k", "1"},  // Unicode spaces count as white space
      {"[v1]\n\n   \n\r\nk = 1", "v1", "k", "1"},
      {"[v1]\n# k = 1\n; k = 2\n  # [v2]\nj = 3", "v1", "k", ""},
      {"[v1]\nk = 1\n# [v2]\nk = 2", "v1", "k", "2"},  // a commented header starts nothing
  });
}

// On a later line the mark is neither skipped nor white space, so the line does not start with "["
// and is read as a key line, which then lacks its delimiter.
TEST(VersionTableLinesTest, OnlyMarksAtTheVeryStartAreSkipped) {
  auto table = VersionTable::Read("k = 1\n\xEF\xBB\xBF[v1]\n");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Text(), "key-value delimiter not found: \xEF\xBB\xBF[v1]\n");
}

// A name runs to the last "]" of its line, so "[v1] trailing ] text" gives "v1] trailing ". Names
// keep their spaces and their case, which makes "default" an ordinary section, and "DEFAULT" comes
// first even when the table is empty.
TEST(VersionTableSectionsTest, NamesAsWrittenInFirstAppearanceOrder) {
  struct Case {
    std::string Text;
    std::vector<std::string> Names;
  } cases[] = {
      {"", {"DEFAULT"}},
      {"; only a comment\nk = 1\n", {"DEFAULT"}},
      {"[ v1 ]\n", {"DEFAULT", " v1 "}},
      {"[v1] trailing ] text\n", {"DEFAULT", "v1] trailing "}},
      {"[v1] ; comment\n", {"DEFAULT", "v1"}},
      {"[[v1]]\n", {"DEFAULT", "[v1]"}},
      {"[] x]\n", {"DEFAULT", "] x"}},
      {"[b]\n[a]\n[b]\n[c]\n[a]\n", {"DEFAULT", "b", "a", "c"}},
      {"[v1]\n[DEFAULT]\n[default]\n", {"DEFAULT", "v1", "default"}},
      {"[Test]\n[test]\n", {"DEFAULT", "Test", "test"}},
  };
  for (const auto& c : cases) {
    // Names the failing text in the output; the assertion after it ends the whole test, so the
    // cases that follow are then not run.
    SCOPED_TRACE(c.Text);
    auto table = VersionTable::Read(c.Text);
    ASSERT_TRUE(table) << table.error().Text();
    EXPECT_EQ(table->SectionNames(), c.Names);
  }
}

TEST(VersionTableSectionsTest, RepeatedHeadersAndTheDefaultSectionGatherTheirKeys) {
  // The second "[a]" adds z, replaces y and leaves x at 1, although "[b]" set its own x in
  // between. "[DEFAULT]" likewise adds to the section that already holds top.
  const std::string text =
      "top = 1\n"
      "[a]\nx = 1\ny = 1\n"
      "[b]\nx = 2\n"
      "[DEFAULT]\nlater = 2\n"
      "[a]\ny = 2\nz = 3\n";
  ExpectValues({
      {text, "a", "x", "1"},
      {text, "a", "y", "2"},  // a key set twice takes its later value
      {text, "a", "z", "3"},
      {text, "b", "x", "2"},
      {text, "DEFAULT", "top", "1"},
      {text, "DEFAULT", "later", "2"},
      {text, "a", "top", ""},  // the default section is no parent of "a"
  });
}

TEST(VersionTableKeysTest, NamesAndDelimiters) {
  // Quotes let a name contain delimiters: in "a:b=c" the search for the delimiter starts only
  // after the closing quote. A result starting with "<fault: " is expected where the table itself
  // is refused.
  ExpectValues({
      {"k = v", "DEFAULT", "k", "v"},
      {"k: v", "DEFAULT", "k", "v"},
      {"k:v=w", "DEFAULT", "k", "v=w"},  // the first delimiter counts
      {"k=v:w", "DEFAULT", "k", "v:w"},
      {"  spaced key \t= v", "DEFAULT", "spaced key", "v"},
      {"Test = 1", "DEFAULT", "test", ""},  // names are case-sensitive
      {"\"a:b=c\" = v", "DEFAULT", "a:b=c", "v"},
      {"`a=b` : v", "DEFAULT", "a=b", "v"},
      {"\"\"\"a\"b\"\"\" = v", "DEFAULT", "a\"b", "v"},
      {"\" a \" ignored = v", "DEFAULT", "a", "v"},  // trimmed; text before the delimiter is dropped
      {"\"\"\"=1", "DEFAULT", "", "<fault: empty key name: \"\"\"=1>"},  // too short for three quotes
      {"k = 1\nk = 2", "DEFAULT", "k", "2"},
  });
}

TEST(VersionTableValuesTest, PlainValues) {
  // The comment is cut first, then the spaces, then one pair of outer quotes. So 'a # b' shrinks
  // to 'a, which has no pair left to remove. A pair also stays when the same quote occurs inside,
  // as in 'a'b'. The literal with \xA0 is split because a hex escape would otherwise take the
  // following "a" as another digit.
  ExpectValues({
      {"k =", "DEFAULT", "k", ""},
      {"k =   \t", "DEFAULT", "k", ""},
      {"k =   a b  \t", "DEFAULT", "k", "a b"},
      {"k = a # note", "DEFAULT", "k", "a"},
      {"k = a;note", "DEFAULT", "k", "a"},
      {"k = #all comment", "DEFAULT", "k", ""},
      {"k = 'a # b'", "DEFAULT", "k", "'a"},  // quotes do not protect a comment sign
      {"k = \"a ; b\"", "DEFAULT", "k", "\"a"},
      {"k = 'a'", "DEFAULT", "k", "a"},
      {"k = \"a b\"", "DEFAULT", "k", "a b"},
      {"k = ''", "DEFAULT", "k", ""},
      {"k = '", "DEFAULT", "k", "'"},
      {"k = 'a'b'", "DEFAULT", "k", "'a'b'"},
      {"k = \"a\" \"b\"", "DEFAULT", "k", "\"a\" \"b\""},
      {"k = 'a\"", "DEFAULT", "k", "'a\""},
      {"k = \"'a'\"", "DEFAULT", "k", "'a'"},  // only the outer pair goes
      {"k =\xC2\xA0"
       "a\xE2\x80\x83",
       "DEFAULT", "k", "a"},
      {"k = 100%", "DEFAULT", "k", "100%"},
  });
}

TEST(VersionTableValuesTest, QuotedValues) {
  // A backquote or three double quotes protect comment signs, headers and line ends up to the
  // closing quote; what follows on that line is dropped. Three double quotes at the very end of
  // the text are a plain value, but with a line feed after them they open a quoted one.
  ExpectValues({
      {"k = `a # b` rest", "DEFAULT", "k", "a # b"},
      {"k = `a`b` rest", "DEFAULT", "k", "a`b"},  // up to the last quote of the line
      {"k = `1.4.0` other text", "DEFAULT", "k", "1.4.0"},
      {"k = ``", "DEFAULT", "k", ""},
      {"k = \"\"\" a ; b \"\"\" rest", "DEFAULT", "k", " a ; b "},
      {"k = \"\"\"\"\"\"", "DEFAULT", "k", ""},
      {"k = \"\"\"", "DEFAULT", "k", "\"\"\""},  // three characters only: not a quote
      {"k = \"\"\"\n\"\"\"", "DEFAULT", "k", "\n"},
      {"k = `a\n  b ; c\n c` rest\nj = 2", "DEFAULT", "k", "a\n  b ; c\n c"},
      {"k = `a\n  b ; c\n c` rest\nj = 2", "DEFAULT", "j", "2"},
      {"k = `a\r\nb\r\nc`\r\n", "DEFAULT", "k", "a\r\nb\r\nc"},  // line ends kept inside
      {"k = \"\"\"a\n[v1]\nb\"\"\"", "DEFAULT", "k", "a\n[v1]\nb"},
      {"k = \"\"\"a\nb\"\"\"c\"\"\" d", "DEFAULT", "k", "a\nb\"\"\"c"},
  });
}

TEST(VersionTableValuesTest, ContinuedValues) {
  // A backslash at the line's end joins the next line without its leading white space: "a", "b  "
  // and "c" give "ab  c". A header right after a backslash is therefore value text, while after a
  // blank line it starts a section again.
  ExpectValues({
      {"k = a\\\n  b  \\\n\tc\nj = 1", "DEFAULT", "k", "ab  c"},  // spaces before a backslash stay
      {"k = a,\\\n b.deb", "DEFAULT", "k", "a,b.deb"},
      {"k = a\\\n\nj = 1", "DEFAULT", "k", "a"},  // a blank line ends it and is used up
      {"k = a\\\n   \n[v1]\nj = 1", "v1", "j", "1"},
      {"k = a\\\n# b ; 'c'\\\n[v1]", "DEFAULT", "k", "a# b ; 'c'[v1]"},  // no comment cut, no quotes
      {"k = 'a\\\nb'", "DEFAULT", "k", "'ab'"},
      {"k = a\\", "DEFAULT", "k", "a"},
      {"k = a\\\nb\\", "DEFAULT", "k", "ab"},
      {"k = \\\r\nb\r\n", "DEFAULT", "k", "b"},
      {"k = a \\ # c", "DEFAULT", "k", "a \\"},  // ends with the comment, not the backslash
  });
}

TEST(VersionTableFaultsTest, EveryFaultHasItsText) {
  // Messages quote the faulty line without its leading white space but with its line end. An
  // unclosed quoted value names its first line and the last one reached, both escaped; that last
  // one is empty when the text ends with a line feed.
  struct Case {
    std::string Text;
    std::string Want;
  } cases[] = {
      {"[v1\nk = 1\n", "unclosed section: [v1\n"},
      {"k = 1\n  [v1 \r\n", "unclosed section: [v1 \r\n"},
      {"[v1", "unclosed section: [v1"},
      {"[]\n", "empty section name"},
      {"[v1]\nTest\n", "key-value delimiter not found: Test\n"},
      {"[v1]\n\t Test yes", "key-value delimiter not found: Test yes"},
      {"\"a=b\"\n", "key-value delimiter not found: \"a=b\"\n"},
      {"= 1\n", "empty key name: = 1\n"},
      {"  : 1\r\n", "empty key name: : 1\r\n"},
      {"\"\" = 1\n", "empty key name: \"\" = 1\n"},
      {"\"abc = 1\n", "missing closing key quote: \"abc = 1\n"},
      {"`abc = 1", "missing closing key quote: `abc = 1"},
      {"\"\"\"abc\" = 1\n", "missing closing key quote: \"\"\"abc\" = 1\n"},
      {"k = `abc\nxyz\n", "missing closing key quote from \"`abc\\n\" to \"\""},
      {"k = `abc\nxyz", "missing closing key quote from \"`abc\\n\" to \"xyz\""},
      {"k = `abc", "missing closing key quote from \"`abc\" to \"\""},
      {"k =   \"\"\"a\"b\r\n  x\ty", "missing closing key quote from \"\\\"\\\"\\\"a\\\"b\\r\\n\" to \"  x\\ty\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto table = VersionTable::Read(c.Text);
    // One fault refuses the whole table: good lines before it, such as "k = 1" in the second case,
    // cannot be read either.
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().Text(), c.Want);
  }
}

TEST(VersionTableFaultsTest, TheFirstFaultIsReported) {
  // Both the third and the fourth line are faulty. The scan ends at "broken", so the unclosed
  // header after it goes unreported.
  auto table = VersionTable::Read("[v1]\nTest = 1\nbroken\n[v2\n");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Text(), "key-value delimiter not found: broken\n");
}

}  // namespace
}  // namespace kelvo::version_table
