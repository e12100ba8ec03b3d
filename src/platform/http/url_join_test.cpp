#include "platform/http/url_join.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(JoinUrlPathTest, JoinsLikeGoJoinPath) {
  struct Case {
    const char* Base;
    const char* Element;
    const char* Url;
  } cases[] = {
      // The trailing "/" of the base does not matter.
      {"https://h/os/", "v1.4.0_d15.03.24", "https://h/os/v1.4.0_d15.03.24"},
      {"https://h/os", "v1.4.0_d15.03.24", "https://h/os/v1.4.0_d15.03.24"},
      // An empty base path: the join's leading "/" comes back through the host.
      {"https://h", "kelvo-os-version-table", "https://h/kelvo-os-version-table"},
      {"https://h", "..", "https://h"},
      // A trailing "/" survives only from the element.
      {"https://h/", "v1/", "https://h/v1/"},
      {"https://h/os/", "", "https://h/os"},
      {"https://h/os/", ".", "https://h/os"},
      {"https://h/os/", "a//b/", "https://h/os/a/b/"},
      // Cleaning, which never climbs above the root.
      {"https://h/os/", "..", "https://h/"},
      {"https://h/os/", "../../etc/passwd", "https://h/etc/passwd"},
      {"https://h/os/", "a/./b/../c", "https://h/os/a/c"},
      {"https://h:8443/a//b/./c/", "d", "https://h:8443/a/b/c/d"},
      {"https://h/os/", "/abs", "https://h/os/abs"},
      // The element counts as escaped; what cannot stand in a path is escaped.
      {"https://h/os/", "a b", "https://h/os/a%20b"},
      {"https://h/os/", "a%20b", "https://h/os/a%20b"},
      {"https://h/os/", "a%2Fb", "https://h/os/a%2Fb"},
      {"https://h/os/", "a b%20c", "https://h/os/a%20b%20c"},
      {"https://h/os/", "a (1)", "https://h/os/a%20%281%29"},
      {"https://h/os/", "a(1)+x", "https://h/os/a(1)+x"},
      {"https://h/os/", "a?b#c", "https://h/os/a%3Fb%23c"},
      {"https://h/os/", "файл", "https://h/os/%D1%84%D0%B0%D0%B9%D0%BB"},
      // The base path is taken in escaped form.
      {"https://h/my%20os/", "v1", "https://h/my%20os/v1"},
      {"https://h/my os/", "v1", "https://h/my%20os/v1"},
      // Scheme, user, host, port, query and fragment carry over.
      {"https://h/os/?x=1&y=2#frag", "f", "https://h/os/f?x=1&y=2#frag"},
      {"https://h/os/?", "f", "https://h/os/f?"},
      {"HTTPS://user@h:1/os/", "f", "https://user@h:1/os/f"},
      // A relative base stays relative.
      {"os/sub", "v", "os/sub/v"},
      {"os", "../../x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Base) + " + " + c.Element);
    auto r = JoinUrlPath(c.Base, c.Element);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.Url);
  }
}

TEST(JoinUrlPathTest, RefusesWhatCannotBeParsed) {
  struct Case {
    const char* Base;
    const char* Element;
    const char* Error;
  } cases[] = {
      {"https://h/os/%zz", "v", R"(parse "https://h/os/%zz": invalid URL escape "%zz")"},
      {"https://h:port/", "v", R"(parse "https://h:port/": invalid port ":port" after host)"},
      {"https://h o/", "v", R"(parse "https://h o/": invalid character " " in host name)"},
      {"::", "v", R"(parse "::": missing protocol scheme)"},
      {"https://h/\n", "v", R"(parse "https://h/\n": invalid control character in URL)"},
      {"mailto:x", "v", R"(parse "mailto:x": URL has no path to join to)"},
      {"a:b/c", "v", R"(parse "a:b/c": URL has no path to join to)"},
      {"https://h/os/", "100%", R"(join "https://h/os/" with "100%": invalid URL escape "%")"},
      {"https://h/os/", "%g1x", R"(join "https://h/os/" with "%g1x": invalid URL escape "%g1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Base) + " + " + c.Element);
    auto r = JoinUrlPath(c.Base, c.Element);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().Text(), c.Error);
  }
}

}  // namespace
}  // namespace kelvo::platform
