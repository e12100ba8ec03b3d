#include "platform/name_rule.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(CleanPathTest, CleansLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},          {"/", "/"},         {"//a//b/", "/a/b"},  {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"}, {"/../a", "/a"}, {"a/../..", ".."},    {"a/b/../../..", ".."},
      {"./", "."},        {"/a/b/..", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

TEST(PathBelowTest, AcceptsOnlyPathsStrictlyBelowTheDirectory) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;  // nullptr: refused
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
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    auto r = PathBelow(c.dir, c.name);
    if (c.path) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.path);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
