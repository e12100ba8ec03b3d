// The maker's view of a table must be what boards make of it: the example
// table in both modes, the exact errors of faulty tables, and the notes on
// names that only fail later on the board.
#include "tools/version_table_report.h"

#include <string>

#include <gtest/gtest.h>

#include "service/fakes_for_test.h"
#include "service/kelvo_update.h"
#include "support/example_table.h"

namespace kelvo::tools {
namespace {

// The base goes into the joining error word for word, as the "v1%zz" case below shows, so a change
// here must be made in that expected text too.
const std::string kBase = "https://updates.example/os/";

// Compared byte for byte: the text starts right after the opening parenthesis, a blank line
// separates two versions, and the last line ends in one line feed.
const char kExampleNormal[] = R"(v1.3.0_d20.01.24: version 1.3.0, date 20.01.2024
  preinst  preinst
  exec     fix-boot-config
  deb      desktop-theme_1.3.0_arm64.deb
  deb      board-tools_2.1_arm64.deb
  apt      htop (optional)
  apt      curl
  postinst postinst

v1.4.0_d15.03.24: version 1.4.0, date 15.03.2024
  preinst  preinst
  deb      desktop-theme_1.4.0_arm64.deb
  snap     chromium (optional)
  postinst postinst
)";

// Starts with a line feed on purpose: appended to kExampleNormal it makes the blank line between
// v1.4.0 and v1.5.0.
const char kExampleDevTail[] = R"(
v1.5.0_d02.05.24: version 1.5.0, date 02.05.2024
  preinst  preinst
  apt      gimp (optional)
  postinst postinst
)";

// Developer mode may only add versions, never change the others. Plain appending works as the
// expectation because the one added version comes last in the report.
TEST(DescribeVersionTable, ExampleTableInBothModes) {
  auto normal = DescribeVersionTable(kelvo::testing::kExampleTable, false, kBase);
  // An assertion that stops the test, since the next line dereferences the result and a failed one
  // has no text to compare.
  ASSERT_TRUE(normal) << normal.error().Text();
  EXPECT_EQ(*normal, kExampleNormal);

  auto dev = DescribeVersionTable(kelvo::testing::kExampleTable, true, kBase);
  ASSERT_TRUE(dev) << dev.error().Text();
  EXPECT_EQ(*dev, std::string(kExampleNormal) + kExampleDevTail);
}

// The table gives Apt before Snap and Debs before Exec, yet the report runs exec, deb, snap, apt,
// so the kind decides the order, not the key's place. Within a key the written order stays:
// "2.deb,1.deb" is not sorted. The flag {0} gives "(optional)" and {1} gives no mark.
TEST(DescribeVersionTable, SnapsBeforeAptsAndEveryItemInKeyOrder) {
  auto text = DescribeVersionTable(
      "[v2.0.0_d01.02.25]\nTest=0\nDate=01.02.25\nVersion=2.0.0\n"
      "Apt=b{1}, a{0}\nSnap=z{0}, y{1}\nDebs=2.deb,1.deb\nExec=second, first\n",
      false, kBase);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            "v2.0.0_d01.02.25: version 2.0.0, date 01.02.2025\n"
            "  preinst  preinst\n"
            "  exec     second\n"
            "  exec     first\n"
            "  deb      2.deb\n"
            "  deb      1.deb\n"
            "  snap     z (optional)\n"
            "  snap     y\n"
            "  apt      b\n"
            "  apt      a (optional)\n"
            "  postinst postinst\n");
}

TEST(DescribeVersionTable, TablesWithoutVersions) {
  // Keys before the first header and keys under [DEFAULT] both land in the default section, which
  // is not reported as a version. The last table has no Date or Version, but its Test = yes leaves
  // it out in normal mode before their absence can matter.
  for (const char* table :
       {"", "; only a comment\n", "common = a.deb\n[DEFAULT]\nx = 1\n", "[v1.0.0_d01.01.24]\nTest = yes\n"}) {
    SCOPED_TRACE(table);
    auto text = DescribeVersionTable(table, false, kBase);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, "no versions\n");
  }
}

TEST(DescribeVersionTable, FaultyTablesGiveTheBoardsErrors) {
  // A complete version that is not a test one, so a line appended to it is the only possible cause
  // of the error.
  const std::string head = "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n";
  // The first six cases fail in ScanIni, before any version is built. In the backquote case
  // "`a.deb\n" opens a value, "b.deb\n" does not close it, and the next read gives an empty last
  // line, hence the error's closing "to \"\"".
  struct Case {
    std::string Table;
    // Compared whole, so it also pins which check comes first: "htop {0}" breaks the name format
    // because of the space before the brace, while "htop{|}" passes the format pattern and fails
    // on its flag.
    std::string Error;
  } cases[] = {
      {"[v1.0.0_d01.01.24\nTest = no\n", "unclosed section: [v1.0.0_d01.01.24\n"},
      {"  []\n", "empty section name"},
      {"[v1]\nTest\n", "key-value delimiter not found: Test\n"},
      {"= x\n", "empty key name: = x\n"},
      {"\"Test = no\n", "missing closing key quote: \"Test = no\n"},
      {head + "Debs = `a.deb\nb.deb\n", "missing closing key quote from \"`a.deb\\n\" to \"\""},
      {"[v1.0.0_d01.01.24]\nTest = Y\n", "parsing \"Y\": invalid syntax"},
      {"[v1.0.0_d01.01.24]\nDate = 01.01.24\n", "parsing \"\": invalid syntax"},
      {"[v1.0.0_d01.01.24]\nTest = no\nDate = 32.01.24\nVersion = 1.0.0\n",
       "parsing time \"32.01.24\": day out of range"},
      {"[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0\n", "некорректный формат версии"},
      {"[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 99999999999999999999.0.0\n",
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {head + "Apt = htop {0}\n", "некорректный формат названия apt-приложения"},
      {head + "Snap = chromium\n", "некорректный формат названия snap-пакета"},
      {head + "Apt = htop{|}\n", "значение обязательной установки должно быть равно 1 или 0"},
      {head + "[v1%zz]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n",
       "join \"https://updates.example/os/\" with \"v1%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    // None of these tables has a section marked as a test version, so the mode must not change the
    // error.
    for (bool devMode : {false, true}) {
      auto text = DescribeVersionTable(c.Table, devMode, kBase);
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error().Text(), c.Error);
    }
  }
}

TEST(DescribeVersionTable, TestVersionFaultsShowOnlyInDeveloperMode) {
  // The second section lacks a Date. Normal mode skips it and succeeds; developer mode reads it,
  // and the missing key counts as an empty text, so the error quotes "".
  const char table[] =
      "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n"
      "[v1.1.0_d01.02.24]\nTest = yes\nVersion = 1.1.0\n";
  EXPECT_TRUE(DescribeVersionTable(table, false, kBase));
  auto dev = DescribeVersionTable(table, true, kBase);
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error().Text(), "parsing time \"\": expected a day as dd.mm.yy");
}

TEST(DescribeVersionTable, NotesNamesThatFailOnlyOnTheBoard) {
  // "a.deb, , ../b.deb" gives three debs, the middle one empty, because only an empty list or a
  // comma at the very end adds nothing. These faults leave the result a success: they become notes
  // after the version's items, debs first and the version name last.
  auto text = DescribeVersionTable(
      "[../v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nDebs = a.deb, , ../b.deb\n"
      "Exec = my tool\n"
      "[v2.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 2.1.0\n"
      "[release-3]\nTest = no\nDate = 01.01.24\nVersion = 3.0.0\n"
      "[sbin/v9.9.9_d01.01.24/..]\nTest = no\nDate = 01.01.24\nVersion = 9.9.9\n",
      false, kBase);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            "../v1.0.0_d01.01.24: version 1.0.0, date 01.01.2024\n"
            "  preinst  preinst\n"
            "  exec     \"my tool\"\n"
            "  deb      a.deb\n"
            "  deb      \"\"\n"
            "  deb      ../b.deb\n"
            "  postinst postinst\n"
            "  note: the deb name \"\" is refused on the board: its download fails\n"
            "  note: the deb name \"../b.deb\" is refused on the board: its download fails\n"
            "  note: the version name is refused as a directory of /usr/local: boards refuse to install it\n"
            "\n"
            "v2.0.0_d01.01.24: version 2.1.0, date 01.01.2024\n"
            "  preinst  preinst\n"
            "  postinst postinst\n"
            "  note: once installed, later runs take the recorded name for version 2.0.0, not 2.1.0\n"
            "\n"
            "release-3: version 3.0.0, date 01.01.2024\n"
            "  preinst  preinst\n"
            "  postinst postinst\n"
            "  note: the name cannot be read back as the installed version (\"некорректный формат названия "
            "секции\"): boards refuse to install it\n"
            "\n"
            // A path that the name reader still reads as a version.
            "sbin/v9.9.9_d01.01.24/..: version 9.9.9, date 01.01.2024\n"
            "  preinst  preinst\n"
            "  postinst postinst\n"
            "  note: the version name is refused as a directory of /usr/local: boards refuse to install it\n");
}

// The checker promises the very box a board shows; the service owns that text.
TEST(VersionListFailureBoxText, IsTheBoxTheUpdateServiceShows) {
  auto refused = DescribeVersionTable("[]\n", false, kBase);
  // Checked before error() is used below, as only a failed result carries an error.
  ASSERT_FALSE(refused);

  service::testing::Journal journal;
  service::testing::FakeLocalStorage local(journal, "v1.0.0_d01.01.24");
  service::testing::FakeRemoteStorage remote(journal);
  service::testing::FakeInteractiveBox box(journal);
  service::testing::FakePackageManager packages(journal);
  service::testing::FakeRunReport report;
  service::testing::FakeInstallSession session;
  // The same error goes to the service and to the box text function, so the two texts can be
  // compared. It has to be set before Update() runs.
  remote.Error = refused.error();
  auto service = service::NewKelvoUpdateService(config::Config{}, platform::Logger(), box, local, remote, packages,
                                                report, session);
  ASSERT_FALSE(service.Update());
  // Exactly one box is expected, and the check also guards the access to Boxes[0] that follows.
  ASSERT_EQ(box.Boxes.size(), 1u);
  EXPECT_EQ(box.Boxes[0].Text, VersionListFailureBoxText(refused.error()));
}

}  // namespace
}  // namespace kelvo::tools
