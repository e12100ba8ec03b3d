/*
 * Checks the lexical path functions against exact results; no file system is touched, so the
 * directories named need not exist. PathBelow cleans both the directory and the joined path before
 * comparing them, so its cases rely on the CleanPath ones. ChildPath only adds a ban on "/" and
 * leaves the rest to PathBelow. Some refusals are compared word for word, so a change of wording
 * must be made here too.
 */
#include "platform/name_rule.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/go_quote.h"

namespace kelvo::platform {
namespace {

// A ".." with nothing left to remove is dropped under "/" but kept in a relative path: "/../a"
// gives "/a", while "a/../.." gives "..".
TEST(CleanPathTest, CleansLexically) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", "."},       {"/", "/"},        {"//a//b/", "/a/b"},    {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"},
      {"/../a", "/a"}, {"a/../..", ".."}, {"a/b/../../..", ".."}, {"./", "."},          {"/a/b/..", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(CleanPath(c.In), c.Out);
  }
}

// "../localx" cleans to "/usr/localx", which begins with "/usr/local" but not with the prefix
// "/usr/local/", so the trailing slash decides. For ".." and "../x" the joined "../../x" does
// match the prefix "../"; the remaining "../x" is what gets it refused.
TEST(PathBelowTest, AcceptsOnlyPathsStrictlyBelowTheDirectory) {
  struct Case {
    const char* Dir;
    const char* Name;
    const char* Path;  // nullptr: refused
  } cases[] = {
      {"/usr/local", "v1.4.0_d15.03.24", "/usr/local/v1.4.0_d15.03.24"},
      {"/usr/local/", "a//b", "/usr/local/a/b"},
      {"/usr/local", "a/../b", "/usr/local/b"},
      {"/usr/local", "/etc", "/usr/local/etc"},
      {"/usr/local", "..a", "/usr/local/..a"},
      {"/", "x", "/x"},
      {"/usr/local", "", nullptr},
      {"/usr/local", ".", nullptr},
      {"/usr/local", "..", nullptr},
      {"/usr/local", "a/..", nullptr},
      {"/usr/local", "../local", nullptr},
      {"/usr/local", "../localx", nullptr},
      {"/usr/local", "a/../../etc", nullptr},
      {"/", "..", nullptr},
      // A relative directory made of ".." elements: climbing further keeps its prefix.
      {"..", "x", "../x"},
      {"..", "..", nullptr},
      {"..", "../x", nullptr},
      {"../..", "../../..", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Dir) + " + " + c.Name);
    auto r = PathBelow(c.Dir, c.Name);
    if (c.Path) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.Path);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

TEST(PathBelowTest, RefusesANulByteAnywhereWithTheWholeText) {
  using namespace std::string_literals;
  // Cut at the NUL, each of these would name /usr/local itself, its parent
  // or a different file; the checks must see the bytes the system would not.
  const std::string base = "v1.4.0_d15.03.24";
  // The s suffix keeps the NUL bytes; built from plain literals, these strings would end at the
  // first one.
  std::vector<std::string> names = {"\0"s, ".\0"s, "..\0"s, "..\0/x"s, "\0x"s};
  // The bound is inclusive so that the NUL also lands after the last byte.
  for (size_t at = 0; at <= base.size(); ++at) names.push_back(base.substr(0, at) + '\0' + base.substr(at));
  for (const auto& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    auto r = PathBelow("/usr/local", name);
    EXPECT_FALSE(r);
  }
  EXPECT_FALSE(PathBelow("/usr/local\0/x"s, "y"));

  auto refused = PathBelow("/usr/local", ".\0"s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            R"(имя ".\x00" недопустимо: путь "/usr/local/.\x00" не лежит внутри директории "/usr/local")");
  auto climbs = PathBelow("/usr/local", "../etc");
  ASSERT_FALSE(climbs);
  EXPECT_EQ(climbs.error().Text(),
            R"(имя "../etc" недопустимо: путь "/usr/etc" не лежит внутри директории "/usr/local")");
}

// A version's scratch directory is one entry of /usr/local, never a path
// that only cleans to one.
TEST(ChildPathTest, OnlyOneEntryOfTheDirectory) {
  EXPECT_EQ(*ChildPath("/usr/local", "v9.9.9_d01.01.24"), "/usr/local/v9.9.9_d01.01.24");
  // PathBelow alone would accept all four, even "/etc", which it joins to "/usr/local/etc".
  for (const std::string name : {"sbin/v9.9.9_d01.01.24/..", "x/../v9.9.9_d01.01.24", "v9.9.9_d01.01.24/", "/etc"}) {
    SCOPED_TRACE(name);
    auto r = ChildPath("/usr/local", name);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().Text(), "имя " + GoQuote(name) + " недопустимо: в имени директории не может быть \"/\"");
  }
  // Without a slash these pass ChildPath's own check and are refused by PathBelow.
  for (const std::string name : {"", ".", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ChildPath("/usr/local", name));
  }
}

}  // namespace
}  // namespace kelvo::platform
