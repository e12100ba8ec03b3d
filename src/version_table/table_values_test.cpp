// Booleans, lists and flagged names as the version table writes them.
#include "version_table/table_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/installers.h"

namespace kelvo::version_table {
namespace {

using entity::IncorrectAptNameFormat;
using entity::IncorrectSnapNameFormat;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs through both accepted sets and then through near misses, so a form lost from either array
// of ParseBool shows up here.
TEST(ParseBoolTest, ExactlyTheWrittenForms) {
  for (const char* form : {"1", "t", "T", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    SCOPED_TRACE(form);
    auto value = ParseBool(form);
    ASSERT_TRUE(value);
    EXPECT_TRUE(*value);
  }
  for (const char* form : {"0", "f", "F", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    SCOPED_TRACE(form);
    auto value = ParseBool(form);
    ASSERT_TRUE(value);
    EXPECT_FALSE(*value);
  }
  // The comparison is byte for byte: "Y" fails although "y" passes, and a space on either side is
  // not trimmed away.
  for (const char* form : {"Y", "N", "", "yes ", " 1", "tRUE", "oN", "2", "да"}) {
    SCOPED_TRACE(form);
    auto value = ParseBool(form);
    // The assertion leaves the test on an unexpected success, so error() is read only from a
    // failed result.
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().Text(), std::string("parsing \"") + form + "\": invalid syntax");
  }
}

TEST(SplitListTest, CommasTrimmingAndEscapes) {
  struct Case {
    std::string Text;
    std::vector<std::string> Want;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" a , b ,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a, \t,b", {"a", "", "b"}},
      {",", {""}},
      {"a,", {"a"}},       // a comma at the end adds nothing
      {"a, ", {"a", ""}},  // ...but white space after it is an element
      {"x\\,y{1}", {"x,y{1}"}},
      {"a\\\\,b", {"a\\", "b"}},
      {"a\\b", {"a\\b"}},
      {"a\\", {"a"}},  // a lone backslash at the end is dropped
      {"a,\\", {"a"}},
      {"\\ a", {"\\ a"}},
      {"\xC2\xA0"
       "a\xC2\xA0,b",
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(SplitList(c.Text), c.Want);
  }
}

// Only the last three bytes are cut off, so "a{1}{0}" keeps "a{1}" as its name and takes its flag
// from the "0". "my tool{1}" passes because the pattern needs no more than "tool{1}" to match.
TEST(ParseFlaggedNameTest, NamesAndFlags) {
  struct Case {
    std::string Element;
    std::string Name;
    bool Optional;
  } cases[] = {
      {"htop{0}", "htop", true},        {"curl{1}", "curl", false}, {"x,y{1}", "x,y", false},
      {"my tool{1}", "my tool", false}, {"a{1}{0}", "a{1}", true},  {"{x{0}", "{x", true},
      {"пакет{1}", "пакет", false},     {"\xFF{0}", "\xFF", true},  // not UTF-8, still not white space
      {"x{|} y{1}", "x{|} y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Element);
    auto name = ParseFlaggedName(c.Element, IncorrectAptNameFormat);
    ASSERT_TRUE(name) << name.error().Text();
    EXPECT_EQ(name->Name, c.Name);
    EXPECT_EQ(name->Optional, c.Optional);
  }
}

// The first group fails the pattern: "{1}" has nothing before the brace, "htop {0}" has a space
// there, and "htop{01}" has two characters where one is allowed. The second group matches but has
// a wrong byte before the last: "|" in "htop{|}", "}" in "a{1}b", a space in "htop{0} x".
TEST(ParseFlaggedNameTest, Faults) {
  struct Case {
    std::string Element;
    platform::Error Want;
  } cases[] = {
      {"htop", IncorrectAptNameFormat},
      {"", IncorrectAptNameFormat},
      {"htop {0}", IncorrectAptNameFormat},
      {"htop\t{1}", IncorrectAptNameFormat},
      {"{1}", IncorrectAptNameFormat},
      {"htop{2}", IncorrectAptNameFormat},
      {"htop{01}", IncorrectAptNameFormat},
      {"htop{|}", MandatoryInstallIncorrectValue},  // "|" is in the pattern's class
      {"htop{0}x", MandatoryInstallIncorrectValue},
      {"htop{0} x", MandatoryInstallIncorrectValue},
      {"a{1}b", MandatoryInstallIncorrectValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Element);
    auto name = ParseFlaggedName(c.Element, IncorrectAptNameFormat);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), c.Want) << name.error().Text();
  }
  // A different format error comes back here, which shows that the function returns the one it was
  // passed.
  auto snap = ParseFlaggedName("chromium", IncorrectSnapNameFormat);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error(), IncorrectSnapNameFormat);
}

// The fault cases above compare errors by identity and would not notice a changed wording, so the
// texts are pinned here.
TEST(FlaggedNameErrorsTest, Texts) {
  EXPECT_EQ(IncorrectAptNameFormat.Text(), "некорректный формат названия apt-приложения");
  EXPECT_EQ(IncorrectSnapNameFormat.Text(), "некорректный формат названия snap-пакета");
  EXPECT_EQ(MandatoryInstallIncorrectValue.Text(), "значение обязательной установки должно быть равно 1 или 0");
}

}  // namespace
}  // namespace kelvo::version_table
