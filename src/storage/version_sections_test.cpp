/*
 * Checks how the text of a version table becomes installable versions: which sections count in
 * each mode, what their installer lists hold, and which fault is reported when there are several.
 * The tables are text held in memory and go through BuildVersionSections with a configuration from
 * Cfg and a client that fails the test when asked for anything. Items turns a list of installers
 * into names that can be compared in one step, checking download URLs on the way.
 */
#include "storage/version_sections.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entity/installers.h"
#include "helpers/version_adaptor.h"
#include "support/example_table.h"
#include "version_table/table_values.h"

namespace kelvo::storage {
namespace {

using entity::VersionSection;

using kelvo::testing::kExampleTable;

// The default base ends in a slash, yet the URLs expected below have exactly one slash before the
// version's directory.
config::Config Cfg(bool devMode, std::string url = "https://updates.example/os/") {
  config::Config cfg;
  cfg.KelvoOsUpdateUrl = std::move(url);
  cfg.DevMode = devMode;
  return cfg;
}

// Building sends no request: the records only keep the client for later.
class NoRequestClient final : public platform::HttpClient {
 public:
  platform::Result<std::unique_ptr<platform::HttpResponse>> Get(const std::string& url) override {
    // This failure is not fatal, so the method still hands its caller an error and the test goes
    // on to its own checks.
    ADD_FAILURE() << "a request while building: " << url;
    return platform::Fail(platform::Error::New("no request expected"));
  }
  // Goes through Get so that either way of asking fails the test; the second argument plays no
  // part.
  platform::Result<std::unique_ptr<platform::HttpResponse>> GetFrom(const std::string& url, std::int64_t) override {
    return Get(url);
  }
};

// Lives at namespace scope so that it outlasts the installers of each test's sections, which still
// refer to it after the build has returned.
NoRequestClient noRequestClient;

platform::Result<std::vector<VersionSection>> Build(const std::string& table, bool devMode) {
  return BuildVersionSections(table, Cfg(devMode), platform::Logger(), noRequestClient);
}

// "name" or "name{0}" for an optional item, with the record's URL checked.
std::vector<std::string> Items(const std::vector<entity::InstallerPtr>& list, const std::string& url) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    std::string text = item->GetName() + (item->IsOptional() ? "{0}" : "");
    // An installer that is not an ItemRecord is listed by name alone, with no URL compared. The
    // check inside is an EXPECT because gtest's ASSERT macros need a function that returns void.
    if (auto* record = dynamic_cast<const entity::ItemRecord*>(item.get())) {
      EXPECT_EQ(record->VersionDirUrl, url);
    }
    out.push_back(text);
  }
  return out;
}

using Names = std::vector<std::string>;

// The example table yields two ordinary versions and, last, the test version v1.5.0_d02.05.24, so
// normal mode gives two sections and developer mode three.
TEST(BuildVersionSectionsTest, ExampleTableOutsideAndInDeveloperMode) {
  for (bool devMode : {false, true}) {
    SCOPED_TRACE(devMode);
    auto sections = Build(kExampleTable, devMode);
    ASSERT_TRUE(sections) << sections.error().Text();
    // Fatal on a wrong count, because the lines below index the vector by position.
    ASSERT_EQ(sections->size(), devMode ? 3u : 2u);

    const VersionSection& first = (*sections)[0];
    const std::string url = "https://updates.example/os/v1.3.0_d20.01.24";
    EXPECT_EQ(first.Name, "v1.3.0_d20.01.24");
    EXPECT_EQ(first.Version, (entity::Version{1, 3, 0}));
    EXPECT_EQ(first.Date, helpers::ParseDay("20.01.24").value());
    EXPECT_EQ(Items(first.DebList, url), (Names{"desktop-theme_1.3.0_arm64.deb", "board-tools_2.1_arm64.deb"}));
    EXPECT_EQ(Items(first.ExecList, url), (Names{"fix-boot-config"}));
    // Here {0} is the mark Items puts on an optional installer: htop may be left out, curl may
    // not. The order of the names is compared as well.
    EXPECT_EQ(Items(first.AptList, url), (Names{"htop{0}", "curl"}));
    EXPECT_TRUE(first.SnapList.empty());
    EXPECT_EQ(first.Preinst->GetName(), "preinst");
    EXPECT_EQ(first.Postisnt->GetName(), "postinst");

    const VersionSection& second = (*sections)[1];
    EXPECT_EQ(second.Version, (entity::Version{1, 4, 0}));
    EXPECT_EQ(Items(second.DebList, "https://updates.example/os/v1.4.0_d15.03.24"),
              (Names{"desktop-theme_1.4.0_arm64.deb"}));
    EXPECT_EQ(Items(second.SnapList, "https://updates.example/os/v1.4.0_d15.03.24"), (Names{"chromium{0}"}));
    if (devMode) {
      EXPECT_EQ((*sections)[2].Name, "v1.5.0_d02.05.24");
      EXPECT_EQ(Items((*sections)[2].AptList, "https://updates.example/os/v1.5.0_d02.05.24"), (Names{"gimp{0}"}));
    }
  }
}

TEST(BuildVersionSectionsTest, WhatIsReadDependsOnTheMode) {
  // The first line, "Test = no" with its newline, is 10 characters long, so good.substr(10) leaves
  // just Date and Version for the case that supplies its own Test line.
  const std::string good = "Test = no\nDate = 01.01.24\nVersion = 1.0.0\n";
  // Outside developer mode a test version is skipped before its other keys matter, so a missing
  // Date or a malformed Apt gives 0 versions there but fails the build inside. Test itself is
  // needed to decide on the skip, so a missing or non-boolean Test fails both modes. Section names
  // are case-sensitive: [DEFAULT] holds defaults, [default] is a version.
  struct Case {
    std::string Name;
    std::string Table;
    size_t Outside;  // versions outside developer mode, or
    size_t Inside;   // in it; npos: the build fails
  } cases[] = {
      {"empty", "", 0, 0},
      {"comments and defaults only", "; note\nkey = value\n[DEFAULT]\nx = 1\n", 0, 0},
      {"all test versions",
       "[v1]\nTest = yes\nDate = 01.01.24\nVersion = 1.0.0\n[v2]\nTest = 1\nDate = 01.01.24\nVersion = 2.0.0\n", 0, 2},
      {"test version without Date", "[v1]\nTest = true\nVersion = 1.0.0\n", 0, std::string::npos},
      {"test version with a broken Apt", "[v1]\nTest = true\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop\n", 0,
       std::string::npos},
      {"Test not a boolean", "[v1]\nTest = Y\n" + good.substr(10), std::string::npos, std::string::npos},
      {"Test missing", "[v1]\nDate = 01.01.24\nVersion = 1.0.0\n", std::string::npos, std::string::npos},
      {"[default] is a version", "[default]\n" + good, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool devMode : {false, true}) {
      size_t want = devMode ? c.Inside : c.Outside;
      auto sections = Build(c.Table, devMode);
      if (want == std::string::npos) {
        EXPECT_FALSE(sections) << "devMode " << devMode;
      } else {
        ASSERT_TRUE(sections) << "devMode " << devMode << ": " << sections.error().Text();
        EXPECT_EQ(sections->size(), want) << "devMode " << devMode;
      }
    }
  }
}

// Within a section Date is read first, then Version, and Apt before Snap even when Snap stands
// higher in the file. A missing Date reads as empty text, hence the empty quotes in the message.
// Across sections file order decides: the missing Date of v2 is reported, not the bad Test of v3.
TEST(BuildVersionSectionsTest, FirstFaultInFileAndStepOrderIsReported) {
  const std::string head = "[v1]\nTest = no\n";
  struct Case {
    std::string Table;
    const platform::Error* Named;  // nullptr: compare the text
    std::string Text;
  } cases[] = {
      {head + "Version = x\nApt = bad\n", nullptr, "parsing time \"\": expected a day as dd.mm.yy"},
      {head + "Date = 01.01.24\nVersion = 1.0\nApt = bad\n", &helpers::IncorrectVersionFormat, ""},
      {head + "Date = 01.01.24\nVersion = 1.0.0\nSnap = bad\nApt = bad\n", &entity::IncorrectAptNameFormat, ""},
      {head + "Date = 01.01.24\nVersion = 1.0.0\nSnap = bad\n", &entity::IncorrectSnapNameFormat, ""},
      {head + "Date = 01.01.24\nVersion = 1.0.0\nApt = htop{|}\n", &version_table::MandatoryInstallIncorrectValue, ""},
      {head + "Date = 01.01.24\nVersion = 1.0.0\n[v2]\nTest = no\nVersion = 2.0.0\n[v3]\nTest = maybe\n", nullptr,
       "parsing time \"\": expected a day as dd.mm.yy"},
      {"[v1\n", nullptr, "unclosed section: [v1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    auto sections = Build(c.Table, false);
    ASSERT_FALSE(sections);
    // With Named set, the case's Text plays no part; otherwise the message must match to the
    // letter.
    if (c.Named) {
      EXPECT_EQ(sections.error(), *c.Named) << sections.error().Text();
    } else {
      EXPECT_EQ(sections.error().Text(), c.Text);
    }
  }
}

// Absent Debs, Exec, Apt and Snap keys mean empty lists, not a fault. The two scripts have no key
// in the table, so the section gets them regardless.
TEST(BuildVersionSectionsTest, SectionWithoutItemsHasItsTwoScripts) {
  auto sections = Build("[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n", false);
  ASSERT_TRUE(sections) << sections.error().Text();
  ASSERT_EQ(sections->size(), 1u);
  const auto& s = (*sections)[0];
  EXPECT_TRUE(s.DebList.empty() && s.ExecList.empty() && s.AptList.empty() && s.SnapList.empty());
  // Fatal if either script is null, since both are dereferenced next.
  ASSERT_TRUE(s.Preinst && s.Postisnt);
  EXPECT_EQ(s.Preinst->GetName(), "preinst");
  EXPECT_EQ(s.Postisnt->GetName(), "postinst");
  EXPECT_FALSE(s.Preinst->IsOptional());
}

TEST(BuildVersionSectionsTest, BaseUrlWithOrWithoutTrailingSlashGivesTheSameDirectory) {
  const std::string table = "[v1.4.0_d15.03.24]\nTest = no\nDate = 15.03.24\nVersion = 1.4.0\nDebs = a.deb\n";
  for (std::string base : {"https://h.example/os/", "https://h.example/os"}) {
    SCOPED_TRACE(base);
    // Calls the function directly because Build always uses Cfg's default base URL.
    auto sections = BuildVersionSections(table, Cfg(false, base), platform::Logger(), noRequestClient);
    ASSERT_TRUE(sections) << sections.error().Text();
    auto* deb = dynamic_cast<const entity::ItemRecord*>((*sections)[0].DebList[0].get());
    // The list holds installers by their base type; Kind and VersionDirUrl are read through the
    // record, so the cast must have succeeded.
    ASSERT_NE(deb, nullptr);
    EXPECT_EQ(deb->Kind().Kind, entity::InstallerKindId::kDeb);
    EXPECT_EQ(deb->VersionDirUrl, "https://h.example/os/v1.4.0_d15.03.24");
  }
}

}  // namespace
}  // namespace kelvo::storage
