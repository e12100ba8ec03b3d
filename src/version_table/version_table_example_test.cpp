// The reads the remote version list makes on a whole table, in its order:
// the published example outside and in developer mode, and the cases that
// tables have been seen to rely on.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/installers.h"
#include "helpers/version_adaptor.h"
#include "storage/version_sections.h"
#include "support/example_table.h"
#include "version_table/table_values.h"
#include "version_table/version_table.h"

namespace kelvo::version_table {
namespace {

using namespace std::chrono;
using entity::IncorrectAptNameFormat;
using entity::IncorrectSnapNameFormat;
using entity::Version;
using kelvo::testing::kExampleTable;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Midnight UTC of a calendar day. The year is written in full here, so "15.03.24" in a table has
// to match 2024.
sys_seconds Day(int y, unsigned m, unsigned d) { return sys_seconds{sys_days{year{y} / month{m} / day{d}}}; }

// One section's values as the walk read them. An entry is appended only after all of its reads
// succeeded, so a partly filled one never reaches the result.
struct Reads {
  std::string Name;
  entity::Version Version;
  sys_seconds Date;
  std::vector<std::string> Debs, Exec;
  std::vector<FlaggedName> Apt, Snap;
};

// What the remote version list reads of each section, in its order; the
// first fault ends the walk.
platform::Result<std::vector<Reads>> Walk(const std::string& text, bool devMode) {
  auto table = VersionTable::Read(text);
  if (!table) return platform::Fail(table.error());
  std::vector<Reads> out;
  for (const std::string& name : table->SectionNames()) {
    // Keys of the default section describe no version, so a table holding only such keys gives an
    // empty list rather than a fault.
    if (name == "DEFAULT") continue;
    // Read before the mode is looked at, so a Test value that is no boolean, or is missing, ends
    // the walk in both modes.
    auto test = table->GetBool(name, "Test");
    if (!test) return platform::Fail(test.error());
    // Leaving here keeps the section's other keys unread, so faults in them cannot end the walk
    // outside developer mode.
    if (!devMode && *test) continue;
    Reads r{name, {}, {}, {}, {}, {}, {}};
    // The order from here on decides which fault is reported when a section has several: Date,
    // Version, Debs, Exec, Apt, Snap. The fault cases below depend on it.
    auto date = storage::ReadDay(*table, name, "Date");
    if (!date) return platform::Fail(date.error());
    auto version = storage::ReadVersion(*table, name, "Version");
    if (!version) return platform::Fail(version.error());
    auto debs = table->GetList(name, "Debs");
    if (!debs) return platform::Fail(debs.error());
    auto exec = table->GetList(name, "Exec");
    if (!exec) return platform::Fail(exec.error());
    auto apt = table->GetFlaggedNames(name, "Apt", IncorrectAptNameFormat);
    if (!apt) return platform::Fail(apt.error());
    auto snap = table->GetFlaggedNames(name, "Snap", IncorrectSnapNameFormat);
    if (!snap) return platform::Fail(snap.error());
    r.Date = *date;
    r.Version = *version;
    r.Debs = *debs;
    r.Exec = *exec;
    r.Apt = *apt;
    r.Snap = *snap;
    out.push_back(std::move(r));
  }
  return out;
}

// Compares both the name and the flag. A name written with "{1}" is expected to have Optional
// false, as "my tool{1}" shows below.
MATCHER_P2(Flagged, name, optional, "") { return arg.Name == name && arg.Optional == optional; }

// Indexes the first two entries without checking that they exist, so callers must assert the size
// first. Both modes share it because developer mode only adds a version after these two.
void ExpectReleasedVersions(const std::vector<Reads>& v) {
  EXPECT_EQ(v[0].Name, "v1.3.0_d20.01.24");
  EXPECT_EQ(v[0].Version, (Version{1, 3, 0}));
  EXPECT_EQ(v[0].Date, Day(2024, 1, 20));
  EXPECT_THAT(v[0].Debs, ElementsAre("desktop-theme_1.3.0_arm64.deb", "board-tools_2.1_arm64.deb"));
  EXPECT_THAT(v[0].Exec, ElementsAre("fix-boot-config"));
  EXPECT_THAT(v[0].Apt, ElementsAre(Flagged("htop", true), Flagged("curl", false)));
  EXPECT_THAT(v[0].Snap, IsEmpty());

  EXPECT_EQ(v[1].Name, "v1.4.0_d15.03.24");
  EXPECT_EQ(v[1].Version, (Version{1, 4, 0}));
  EXPECT_EQ(v[1].Date, Day(2024, 3, 15));
  EXPECT_THAT(v[1].Debs, ElementsAre("desktop-theme_1.4.0_arm64.deb"));
  EXPECT_THAT(v[1].Exec, IsEmpty());
  EXPECT_THAT(v[1].Apt, IsEmpty());
  EXPECT_THAT(v[1].Snap, ElementsAre(Flagged("chromium", true)));
}

TEST(VersionTableExampleTest, OutsideDeveloperModeTwoVersions) {
  auto table = VersionTable::Read(kExampleTable);
  ASSERT_TRUE(table);
  // All three version sections are listed, the test version included: leaving it out is the walk's
  // work, not the table's, which is why the walk below returns only two.
  EXPECT_THAT(table->SectionNames(),
              ElementsAre("DEFAULT", "v1.3.0_d20.01.24", "v1.4.0_d15.03.24", "v1.5.0_d02.05.24"));
  auto versions = Walk(kExampleTable, false);
  ASSERT_TRUE(versions) << versions.error().Text();
  ASSERT_EQ(versions->size(), 2u);
  ExpectReleasedVersions(*versions);
}

TEST(VersionTableExampleTest, InDeveloperModeTheTestVersionFollows) {
  auto versions = Walk(kExampleTable, true);
  ASSERT_TRUE(versions) << versions.error().Text();
  ASSERT_EQ(versions->size(), 3u);
  ExpectReleasedVersions(*versions);
  const Reads& v = (*versions)[2];
  EXPECT_EQ(v.Name, "v1.5.0_d02.05.24");
  EXPECT_EQ(v.Version, (Version{1, 5, 0}));
  EXPECT_EQ(v.Date, Day(2024, 5, 2));
  EXPECT_THAT(v.Debs, IsEmpty());
  EXPECT_THAT(v.Apt, ElementsAre(Flagged("gimp", true)));
}

TEST(VersionTableExampleTest, TablesWithoutVersions) {
  // No text here has a section besides the default one. The last is nothing but a UTF-8 byte order
  // mark, which must be skipped and not be taken for a key line without a delimiter.
  for (const char* text : {"", "; nothing yet\n", "common = a.deb\n[DEFAULT]\nx = 1\n", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(text);
    for (bool devMode : {false, true}) {
      auto versions = Walk(text, devMode);
      ASSERT_TRUE(versions) << versions.error().Text();
      EXPECT_THAT(*versions, IsEmpty());
    }
  }
}

TEST(VersionTableExampleTest, ValuesAsTheMakerWritesThem) {
  // In the table itself the doubled backslashes are single ones: "a.run,\" continues on the next
  // line, while "x\,y{1}" keeps its comma inside the name instead of splitting the list there.
  const std::string text =
      "common = a.deb, b.deb\n"
      "[v1.4]\n"
      "Test = 0\n"
      "Date = 14.03.24\n"
      "Version = 1.4.0\n"
      "[ v1.4.0_d15.03.24 ]\n"  // its parents would be " v1.4..." with the space
      "Test = yes   \n"
      "Date = 15.03.24\n"
      "Version = 1.4.0 ; the spring release\n"
      "Debs = %(common)s, extra.deb\n"
      "Exec = a.run,\\\n"
      "  b.run\n"
      "Apt = x\\,y{1}, my tool{1}\n"
      "[v1.4.0_d15.03.24]\n"  // a header without the spaces is another section
      "Test = off\n"
      "Version = '1.4.0'\n"
      "[v2.0.0_d01.01.25]\n"
      "Test = 0\n"
      "Date = 01.01.25\n"
      "Version = `2.0.0` final\n"
      "Debs = `only.deb`\n"
      "[DEFAULT]\n"
      "later = 1\n"
      "[v2.0.0_d01.01.25]\n"
      "Debs = again.deb\n";  // the section comes back: the later value wins
  // Developer mode is needed because the second section says "Test = yes" and would be skipped
  // without it.
  auto versions = Walk(text, true);
  ASSERT_TRUE(versions) << versions.error().Text();
  // Six headers give four versions: "[DEFAULT]" is passed over, and the second
  // "[v2.0.0_d01.01.25]" continues the first.
  ASSERT_EQ(versions->size(), 4u);
  const auto& v = *versions;
  EXPECT_EQ(v[0].Name, "v1.4");
  EXPECT_EQ(v[1].Name, " v1.4.0_d15.03.24 ");
  EXPECT_EQ(v[1].Version, (Version{1, 4, 0}));
  EXPECT_EQ(v[1].Date, Day(2024, 3, 15));
  // References are replaced before the list is split, so the one element "%(common)s" turns into
  // two: "a.deb, b.deb, extra.deb" splits into three names.
  EXPECT_THAT(v[1].Debs, ElementsAre("a.deb", "b.deb", "extra.deb"));
  EXPECT_THAT(v[1].Exec, ElementsAre("a.run", "b.run"));
  EXPECT_THAT(v[1].Apt, ElementsAre(Flagged("x,y", false), Flagged("my tool", false)));
  EXPECT_EQ(v[2].Name, "v1.4.0_d15.03.24");
  // The section sets no Date. Cutting its name at the last dot gives v1.4.0_d15.03, then
  // v1.4.0_d15, then v1.4, the first of these that the table has.
  EXPECT_EQ(v[2].Date, Day(2024, 3, 14));  // from v1.4
  EXPECT_EQ(v[2].Version, (Version{1, 4, 0}));
  EXPECT_EQ(v[3].Name, "v2.0.0_d01.01.25");
  // The backquoted part is the whole value; the word "final" after the closing quote is dropped
  // before the version is parsed.
  EXPECT_EQ(v[3].Version, (Version{2, 0, 0}));
  EXPECT_THAT(v[3].Debs, ElementsAre("again.deb"));
}

TEST(VersionTableExampleTest, FaultsOfTheTypedReads) {
  // A valid Date and Version, added to the cases whose fault lies elsewhere. Without them the walk
  // would end at the Date and never reach the Apt or Snap fault under test.
  const std::string good = "Date = 15.03.24\nVersion = 1.4.0\n";
  // The last two cases fix the order of the reads: with a good Apt the Snap fault is reported, but
  // with "a{2}" as well the Apt fault comes first. The case with "31.02.24" needs developer mode,
  // since its "Test = 1" would otherwise skip the section.
  struct Case {
    std::string Text;
    bool DevMode;
    std::string Want;
  } cases[] = {
      {"[v1]\nTest = Y\n" + good, false, "parsing \"Y\": invalid syntax"},
      {"[v1]\nTest = Y\n" + good, true, "parsing \"Y\": invalid syntax"},
      {"[v1]\n" + good, false, "parsing \"\": invalid syntax"},
      {"[v1]\nTest = 1\nDate = 31.02.24\n", true, "parsing time \"31.02.24\": day out of range"},
      {"[v1]\nTest = 0\nVersion = 1.4.0\n", false, "parsing time \"\": expected a day as dd.mm.yy"},
      {"[v1]\nTest = 0\nDate = 15.3.24\n", false, "parsing time \"15.3.24\": expected a day as dd.mm.yy"},
      {"[v1]\nTest = 0\nDate = 15.03.24\n", false, helpers::IncorrectVersionFormat.Text()},
      {"[v1]\nTest = 0\nDate = 15.03.24\nVersion = 1.4\n", false, helpers::IncorrectVersionFormat.Text()},
      {"[v1]\nTest = 0\nDate = 15.03.24\nVersion = 99999999999999999999.0.0\n", false,
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"[v1]\nTest = 0\n" + good + "Apt = htop {0}\n", false, IncorrectAptNameFormat.Text()},
      {"[v1]\nTest = 0\n" + good + "Apt = htop{0}x\n", false, MandatoryInstallIncorrectValue.Text()},
      {"[v1]\nTest = 0\n" + good + "Apt = htop{|}\n", false, MandatoryInstallIncorrectValue.Text()},
      {"[v1]\nTest = 0\n" + good + "Snap = chromium\nApt = a{1}\n", false, IncorrectSnapNameFormat.Text()},
      {"[v1]\nTest = 0\n" + good + "Snap = chromium\nApt = a{2}\n", false, IncorrectAptNameFormat.Text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto versions = Walk(c.Text, c.DevMode);
    ASSERT_FALSE(versions);
    EXPECT_EQ(versions.error().Text(), c.Want);
  }
}

TEST(VersionTableExampleTest, ATestVersionIsReadNoFurtherOutsideDeveloperMode) {
  // The first section has two faults, a missing Date and an Apt element without braces, and
  // neither matters as long as the section is skipped.
  const std::string text = "[v1]\nTest = true\nApt = broken\n[v2]\nTest = 0\nDate = 15.03.24\nVersion = 2.0.0\n";
  auto outside = Walk(text, false);
  ASSERT_TRUE(outside) << outside.error().Text();
  ASSERT_EQ(outside->size(), 1u);
  EXPECT_EQ((*outside)[0].Name, "v2");
  auto inside = Walk(text, true);
  ASSERT_FALSE(inside);
  // The missing Date reads as empty text and fails as a day, before the broken Apt is reached.
  EXPECT_EQ(inside.error().Text(), "parsing time \"\": expected a day as dd.mm.yy");
}

TEST(VersionTableExampleTest, TheNamedErrorsKeepTheirIdentity) {
  // The keys are read directly, not through the walk, which would stop at the missing Test and
  // show none of these three faults.
  auto table = VersionTable::Read("[v1]\nApt = a\nSnap = b\nVersion = 1\n");
  ASSERT_TRUE(table);
  auto apt = table->GetFlaggedNames("v1", "Apt", IncorrectAptNameFormat);
  auto snap = table->GetFlaggedNames("v1", "Snap", IncorrectSnapNameFormat);
  auto version = storage::ReadVersion(*table, "v1", "Version");
  ASSERT_FALSE(apt);
  ASSERT_FALSE(snap);
  ASSERT_FALSE(version);
  // Compares the error values themselves and not their texts, so callers can tell these faults
  // apart by comparing with the named constants.
  EXPECT_EQ(apt.error(), IncorrectAptNameFormat);
  EXPECT_EQ(snap.error(), IncorrectSnapNameFormat);
  EXPECT_EQ(version.error(), helpers::IncorrectVersionFormat);
}

}  // namespace
}  // namespace kelvo::version_table
