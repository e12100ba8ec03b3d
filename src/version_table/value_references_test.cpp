// Key lookup through parent sections and "%(name)s" references, including
// the limits that keep a small table from asking for unbounded memory.
#include "version_table/value_references.h"

#include <string>

#include <gtest/gtest.h>

#include "support/table_values.h"
#include "version_table/version_table.h"

namespace kelvo::version_table {
namespace {

using kelvo::testing::ExpectValues;
using kelvo::testing::ValueCase;
using kelvo::testing::ValueOf;

TEST(KeyLookupTest, ParentSectionsNearestFirst) {
  const std::string sections =
      "[v1]\nDate = from v1\nOnlyV1 = 1\n"
      "[v1.4]\nDate = from v1.4\n"
      "[v1.4.0_d15.03.24]\nVersion = 1.4.0\n"
      "[v1.4.0_d15]\nOnlyD15 = 2\n";
  ExpectValues({
      {sections, "v1.4.0_d15.03.24", "Version", "1.4.0"},
      {sections, "v1.4.0_d15.03.24", "OnlyD15", "2"},
      {sections, "v1.4.0_d15.03.24", "Date", "from v1.4"},  // v1.4.0_d15 lacks it, v1.4 has it
      {sections, "v1.4.0_d15.03.24", "OnlyV1", "1"},        // through v1.4's own parents
      {sections, "v1.4.0_d15.03.24", "Missing", ""},
      {sections, "v1.9.0_d01.01.25", "Date", "from v1"},  // a section the table lacks still has parents
      {"[v1.4]\nDate = x\n[v1.4.0_d15.03.24]\n", "v1.4.0_d15.03.24", "Date", "x"},
      {"Date = default\n[v1.4.0]\n", "v1.4.0", "Date", ""},     // the default section is no parent
      {"k = default\n[.hidden]\n", ".hidden", "k", "default"},  // an empty name after a cut is
      {"k = default\n[a..b]\n", "a..b", "k", ""},               // ...only the default section at the start
      {"[DEFAULT]\nk = d\n[DEFAULT.x]\n", "DEFAULT.x", "k", "d"},
      {"[a.b]\nk = 1\n[a.b.c.d]\n", "a.b.c.d", "k", "1"},
  });
}

TEST(ValueReferencesTest, PassRules) {
  ExpectValues({
      {"common = a.deb, b.deb\n[v1]\nDebs = %(common)s, extra.deb", "v1", "Debs", "a.deb, b.deb, extra.deb"},
      {"x = default\n[v1]\nx = own\nk = %(x)s", "v1", "k", "own"},     // the same section first
      {"[v1]\nx = parent\n[v1.2]\nk = %(x)s", "v1.2", "k", "parent"},  // by the key lookup
      {"k = default\n[v1]\nk = %(k)s!", "v1", "k", "default!"},        // itself: the default section
      {"k = default\n[v1]\nk = [%(k)s]\n[v1.2]\n", "v1.2", "k", "[default]"},
      {"[v1]\nx = 1\nk = %(x)s-%(x)s-%(x)s", "v1", "k", "1-1-1"},        // every copy
      {"[v1]\nk = %(a)s\na = <%(b)s>\nb = z", "v1", "k", "<z>"},         // later passes
      {"[v1]\nk = %(none)s %(x)s\nx = 1", "v1", "k", "%(none)s %(x)s"},  // stops at a name found nowhere
      {"[v1]\nk = %()s%(x)s\nx = 1", "v1", "k", "%()s1"},
      {"[v1]\nk = %(x)d %(x)s\nx = 1", "v1", "k", "%(x)d 1"},
      {"[v1]\nk = %(a%(x)s\nx = 1", "v1", "k", "%(a%(x)s"},  // the leftmost is "%(a%(x)s"
      {"[v1]\nk = `%(x\ny)s`\nx = 1", "v1", "k", "%(x\ny)s"},
      {"[v1]\nk = %(x)s\nx = %(x)s", "v1", "k", "%(x)s"},  // x names itself: not found
      {"[v1]\nk = %(x)s\nx = ; only a comment", "v1", "k", ""},
  });
}

TEST(ValueReferencesTest, ReferencesOfAnInheritedValueAreReadWhereItIsWritten) {
  const std::string text = "[v1]\nk = %(x)s\nx = parent\n[v1.2]\nx = child\n";
  EXPECT_EQ(ValueOf(text, "v1.2", "k"), "parent");
}

TEST(ValueReferencesTest, AtMostNinetyNinePasses) {
  // Every pass puts the reference back, one "a" longer.
  EXPECT_EQ(ValueOf("k = a%(k)s\n", "DEFAULT", "k"), std::string(100, 'a') + "%(k)s");
  EXPECT_EQ(ValueOf("k = a%(k)s\n[v1]\nj = %(k)s", "v1", "j"), std::string(99, 'a') + "%(k)s");
}

// A chain of keys that doubles the value at every pass: 2^n copies of "x".
std::string DoublingTable(int doublings) {
  std::string text;
  for (int i = 0; i < doublings; ++i) {
    text += "d" + std::to_string(i) + " = %(d" + std::to_string(i + 1) + ")s%(d" + std::to_string(i + 1) + ")s\n";
  }
  text += "d" + std::to_string(doublings) + " = x\n[v1.4.0_d15.03.24]\nDebs = %(d0)s\n";
  return text;
}

TEST(ValueReferencesTest, AValueMayGrowToOneMebibyteAndNoFurther) {
  const std::string limit(kMaxReferencedValue, 'x');
  EXPECT_EQ(ValueOf("[v1]\nk = %(x)s\nx = " + limit, "v1", "k"), limit);
  EXPECT_EQ(ValueOf("[v1]\nk = %(x)s\nx = " + limit + "x", "v1", "k"),
            "<error: значение ключа \"k\" секции \"v1\" превысило 1 МиБ при подстановке ссылок>");

  // 2^17 copies of "%(d17)s" stay below the limit; the value then shrinks.
  auto table = VersionTable::Read(DoublingTable(17));
  ASSERT_TRUE(table);
  auto value = table->GetString("v1.4.0_d15.03.24", "Debs");
  ASSERT_TRUE(value) << value.error().Text();
  EXPECT_EQ(*value, std::string(1 << 17, 'x'));
}

TEST(ValueReferencesTest, AValueGrowingPastOneMebibyteFailsNamingSectionAndKey) {
  for (int doublings : {18, 99, 200}) {
    SCOPED_TRACE(doublings);
    auto table = VersionTable::Read(DoublingTable(doublings));
    ASSERT_TRUE(table);
    auto list = table->GetList("v1.4.0_d15.03.24", "Debs");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Text(),
              "значение ключа \"Debs\" секции \"v1.4.0_d15.03.24\" превысило 1 МиБ при подстановке ссылок");
  }
  // A key of the default section that names itself doubles itself too.
  EXPECT_EQ(ValueOf("k = %(k)s%(k)s\n", "DEFAULT", "k"),
            "<error: значение ключа \"k\" секции \"DEFAULT\" превысило 1 МиБ при подстановке ссылок>");
}

TEST(ValueReferencesTest, AValueAlreadyLongerMayStillShrink) {
  const std::string big(2 * kMaxReferencedValue, 'y');
  EXPECT_EQ(ValueOf("[v1]\nk = " + big + "%(x)s\nx = z", "v1", "k"), big + "z");
  EXPECT_EQ(ValueOf("[v1]\nk = " + big + "%(x)s\nx =", "v1", "k"), big);
}

TEST(ValueReferencesTest, ReadsOfOneTableShareABudget) {
  // Each section's value grows to almost half a mebibyte: allowed alone, but a
  // small table cannot make its reads handle gigabytes.
  std::string text = DoublingTable(16);
  for (int i = 0; i < 2000; ++i) text += "[v" + std::to_string(i) + "]\nDebs = %(d0)s\n";
  auto table = VersionTable::Read(text);
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->GetString("v0", "Debs"));
  platform::Status last;
  for (int i = 1; i < 2000 && last; ++i) {
    auto value = table->GetString("v" + std::to_string(i), "Debs");
    if (!value) last = platform::Fail(value.error());
  }
  ASSERT_FALSE(last);
  EXPECT_TRUE(last.error().Text().starts_with("слишком большой объём значений при чтении таблицы версий"))
      << last.error().Text();
}

}  // namespace
}  // namespace kelvo::version_table
