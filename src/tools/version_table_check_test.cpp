// The checker as a maker runs it: the real program, its output, its exit
// status for accepted, refused and unreadable tables and for bad usage.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/checker_run.h"
#include "support/temp_dir.h"

namespace {

using kelvo::testing::CheckerRun;
using kelvo::testing::RunChecker;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

const char kSmallTable[] =
    "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop{0}\n"
    "[v1.1.0_d01.02.24]\nTest = yes\nVersion = 1.1.0\n";

// The block for the first version of kSmallTable. The year 24 is shown as 2024, htop{0} as
// optional, and preinst and postinst are listed although the table names neither.
const char kSmallVersion[] =
    "v1.0.0_d01.01.24: version 1.0.0, date 01.01.2024\n"
    "  preinst  preinst\n"
    "  apt      htop (optional)\n"
    "  postinst postinst\n";

// The missing Date is read as an empty string, hence the empty quotes in the parse error.
const char kRefusal[] =
    "Boards refuse the table and show:\n"
    "При получении списка версий произошла ошибка.\n"
    " Подробнее: parsing time \"\": expected a day as dd.mm.yy\n";

// Starts with the blank line that sets the findings apart from the block above.
const char kNoFindings[] = "\n== Findings ==\nnone\n";

// One refusing mode is enough for status 1, even though the other mode lists its versions.
TEST(VersionTableCheckTool, BothModesHeadedRefusalExitsOne) {
  TempDir dir;
  WriteFile(dir.Sub("table"), kSmallTable);
  const std::string findings = "\n== Findings ==\n" + dir.Sub("table") +
                               ":6: v1.1.0_d01.02.24: Date: boards in developer mode refuse the whole table, no "
                               "version offered: parsing time \"\": expected a day as dd.mm.yy; fix: write the "
                               "release day as dd.mm.yy, for instance 15.03.24\n";
  CheckerRun run = RunChecker(dir, {dir.Sub("table")});
  EXPECT_EQ(run.Status, 1);
  // The whole output is compared, so the order of the blocks and the blank lines between them are
  // checked too.
  EXPECT_EQ(run.Out,
            std::string("== Normal mode ==\n") + kSmallVersion + "\n== Developer mode ==\n" + kRefusal + findings);
  // A refusal is a result and not a failure of the program, so it goes to standard output and
  // standard error stays empty.
  EXPECT_EQ(run.Err, "");

  // With --dev the normal block goes, while the finding stays the same word for word.
  run = RunChecker(dir, {"--dev", dir.Sub("table")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, std::string("== Developer mode ==\n") + kRefusal + findings);
}

// Covers acceptance with status 0 first, then a table whose scan already fails at its first line.
TEST(VersionTableCheckTool, AcceptedTableExitsZero) {
  TempDir dir;
  WriteFile(dir.Sub("table"), "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nApt = htop{0}\n");
  // The option stands after the file here: options are taken at any place before a --.
  CheckerRun run = RunChecker(dir, {dir.Sub("table"), "--dev"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, std::string("== Developer mode ==\n") + kSmallVersion + kNoFindings);

  // A section header without "]" is refused with its line, line feed included.
  WriteFile(dir.Sub("table"), "[v1\n");
  run = RunChecker(dir, {dir.Sub("table"), "--dev"});
  EXPECT_EQ(run.Status, 1);
  // The line feed after the first [v1 comes from the table itself, and the program adds none to a
  // text that already ends in one. The finding quotes the same line without it, so that a finding
  // stays on one line.
  EXPECT_EQ(run.Out,
            "== Developer mode ==\nBoards refuse the table and show:\n"
            "При получении списка версий произошла ошибка.\n Подробнее: unclosed section: [v1\n"
            "\n== Findings ==\n" +
                dir.Sub("table") +
                ":1: boards refuse the whole table: unclosed section: [v1; fix: end the section "
                "header with ]\n");
}

// The lines "== Findings ==" is followed by.
std::vector<std::string> FindingLines(const std::string& out) {
  // Splits what follows the findings heading into lines without their line feeds. A report without
  // findings gives the one line "none", so a caller that counts lines must not take 1 to mean a
  // finding.
  std::vector<std::string> lines;
  const auto at = out.find("\n== Findings ==\n");
  // Gives a text that matches no expected finding, so that a missing block fails the comparison
  // with a readable message.
  if (at == std::string::npos) return {"(no findings block)"};
  // 16 is the length of the heading searched for above: 14 characters and a line feed on either
  // side. It must change together with that text.
  std::string rest = out.substr(at + 16);
  // Each round takes the text up to the next line feed and erases it with that line feed. A last
  // line without one would be left out, which does not happen as the program ends each finding
  // with one.
  for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
    lines.push_back(rest.substr(0, end));
  }
  return lines;
}

// Four lines of a version boards accept; each case's mistake starts on line 5.
const char kVersionHead[] = "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n";

// What boards would silently get wrong, or refuse, each found on its line:
// "@" stands for the table's path.
TEST(VersionTableCheckTool, EachMistakeIsAFindingOnItsLine) {
  struct Case {
    const char* What;
    std::string Table;
    // Only as much of a line as the case is about: a text may stop in the middle of a finding, but
    // the number of findings must match exactly. The @ must be the first character, as it is
    // replaced by position.
    std::vector<std::string> Findings;  // the start of each finding line, in order
  } cases[] = {
      {"a misspelt list key",
       std::string(kVersionHead) + "Deb = kelvo-one_1.0_all.deb\n",
       {"@:5: v1.0.0_d01.01.24: Deb: boards do not read this key: they install nothing it names, run preinst and "
        "postinst, and record the version as installed; fix: write Debs"}},
      {"a key in the wrong case",
       std::string(kVersionHead) + "APT = htop{0}\n",
       {"@:5: v1.0.0_d01.01.24: APT: boards do not read this key: they install nothing it names, run preinst and "
        "postinst, and record the version as installed; fix: write Apt (keys are case-sensitive)"}},
      {"a key like none",
       std::string(kVersionHead) + "Colour = red\n",
       {"@:5: v1.0.0_d01.01.24: Colour: boards do not read this key and ignore it; fix: remove it; a key a newer "
        "board reads is published with scripts/sign-release --allow KEY"}},
      {"Valid-Until below a header",
       std::string(kVersionHead) + "Valid-Until = 2030-01-01T00:00:00Z\n",
       {"@:5: v1.0.0_d01.01.24: Valid-Until: boards read it in the default section only, and ignore it here; fix: "
        "move it above the table's first section header"}},
      {"a misspelt Version: the key, and the version boards refuse without it",
       "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVerison = 1.0.0\n",
       {"@:1: v1.0.0_d01.01.24: Version: boards refuse the whole table, no version offered: некорректный формат "
        "версии; fix: ",
        "@:4: v1.0.0_d01.01.24: Verison: boards do not read this key and ignore it; fix: write Version"}},
      {"a package name with a space",
       std::string(kVersionHead) + "Apt = network manager{1}\n",
       {"@:5: v1.0.0_d01.01.24: Apt \"network manager{1}\": boards run apt -y install \"network manager\": one "
        "argument with white space, which names no package, and the version fails there; fix: a package name holds "
        "no white space (did you mean network-manager?)"}},
      {"two packages without a comma",
       std::string(kVersionHead) + "Apt = htop{0} curl{1}, vim{0}\n",
       {"@:5: v1.0.0_d01.01.24: Apt \"htop{0} curl{1}\": boards run apt -y install \"htop{0} curl\": two names run "
        "together, a comma missing between them, and the version fails there; fix: separate the packages with a "
        "comma: htop{0}, curl{1}"}},
      {"an apt argument apt does not take",
       std::string(kVersionHead) + "Apt = -y{1}, HTOP{0}\n",
       {"@:5: v1.0.0_d01.01.24: Apt -y{1}: boards run apt -y install \"-y\": apt takes no such package argument",
        "@:5: v1.0.0_d01.01.24: Apt HTOP{0}: boards run apt -y install \"HTOP\": apt takes no such package argument, "
        "and the version fails there; fix: package names are in lower case: htop"}},
      {"a snap name with a space",
       std::string(kVersionHead) + "Snap = kelvo notes{0}\n",
       {"@:5: v1.0.0_d01.01.24: Snap \"kelvo notes{0}\": boards run snap install \"kelvo notes\": one argument"}},
      {"a header written twice",
       std::string(kVersionHead) + "[v1.1.0_d01.02.24]\nTest = yes\n[v1.0.0_d01.01.24]\nDebs = a.deb\n",
       {"@:5: v1.1.0_d01.02.24: Date: boards in developer mode refuse the whole table",
        "@:5: v1.1.0_d01.02.24: Version: boards in developer mode refuse the whole table",
        "@:7: v1.0.0_d01.01.24: the header repeats that of line 1: boards add the keys below it to that section"}},
      {"every cause of a refusal, not only the first",
       "[v1.0.0_d01.01.24]\nTest = nope\nDate = 1.1.24\n",
       {"@:1: v1.0.0_d01.01.24: Version: boards refuse the whole table",
        "@:2: v1.0.0_d01.01.24: Test: boards refuse the whole table, no version offered: parsing \"nope\": invalid "
        "syntax; fix: write true for a test version or false",
        "@:3: v1.0.0_d01.01.24: Date: boards refuse the whole table, no version offered: parsing time \"1.1.24\""}},
      {"every faulty line, the boards' own words for each",
       std::string(kVersionHead) + "no delimiter\n = x\n",
       {"@:5: v1.0.0_d01.01.24: boards refuse the whole table: key-value delimiter not found: no delimiter; fix: "
        "write KEY = VALUE",
        "@:6: v1.0.0_d01.01.24: boards refuse the whole table (once the lines before are mended): empty key name: = "
        "x; fix: write the key's name before the ="}},
      {"a flag boards refuse",
       std::string(kVersionHead) + "Apt = htop{|}, curl {1}\n",
       {"@:5: v1.0.0_d01.01.24: Apt htop{|}: boards refuse the whole table, no version offered: значение "
        "обязательной установки должно быть равно 1 или 0; fix: write each package as its name followed by {1}",
        "@:5: v1.0.0_d01.01.24: Apt \"curl {1}\": boards refuse the whole table"}},
      {"an empty name in a list",
       std::string(kVersionHead) + "Debs = a.deb, , b.deb\n",
       {"@:5: v1.0.0_d01.01.24: Debs \"\": boards refuse the name, so its download fails and the update stops"}},
      {"a version name the next run cannot read back",
       "[scripts]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n",
       {"@:1: scripts: boards refuse to install it: the next run could not read the name back as the installed "
        "version"}},
  };
  // One directory serves all cases: each writes its table to the same path, so the path put in for
  // @ is the same throughout.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFile(dir.Sub("table"), c.Table);
    // Run without --dev, so that both modes read the table and a refusal in normal mode is worded
    // without naming a mode.
    CheckerRun run = RunChecker(dir, {dir.Sub("table")});
    // Holds for all cases alike: a table that boards accept, such as the one with Colour = red,
    // still gives 1 because of its finding.
    EXPECT_EQ(run.Status, 1);
    const std::vector<std::string> lines = FindingLines(run.Out);
    // Must stop the test on a mismatch, since the loop below uses one index for both lists. It
    // also catches a finding too many, which a comparison of line starts alone would let through.
    ASSERT_EQ(lines.size(), c.Findings.size()) << run.Out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string expected = c.Findings[i];
      // Replaces just the first character: "@:5: v1.0.0" becomes the table's path followed by ":5:
      // v1.0.0".
      expected.replace(0, 1, dir.Sub("table"));
      // Cuts the real line to the length of the expected text. A real line that is shorter stays
      // whole and so fails the comparison.
      EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
    }
  }
}

// What boards read on purpose reads as no finding: a key a reference uses,
// in the section or the default one, apt's own argument forms, and, on the tree, the
// version's scripts and its packages' scripts.
TEST(VersionTableCheckTool, WhatBoardsReadIsNoFinding) {
  TempDir dir;
  // The version's directory has the name of its section header, which is where the tree check
  // looks for the files the version names.
  const std::string pub = dir.Sub("pub"), v = pub + "/v1.0.0_d01.01.24";
  // Asserted and not merely expected, as the files below could not be written without the
  // directories.
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(v.c_str(), 0755), 0);
  // `common` stands above the first header and so belongs to the default section; `mine` is in the
  // version's own. Neither is a key boards know, yet both are read through references: Debs
  // becomes a.deb, b.deb and Exec becomes fix. The Apt line has one form each of a version, an
  // architecture, a release and a name with plus signs.
  WriteFile(pub + "/kelvo-os-version-table",
            "common = a.deb\n[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\nmine = fix\n"
            "Debs = %(common)s, b.deb\nExec = %(mine)s\n"
            "Apt = vim=2:9.0.1378-2{0}, libc6:arm64{1}, htop/bookworm-backports{0}, g++-12{1}\n");
  // Each file has a reason to be there: a.deb and b.deb come from Debs, fix from Exec, htop is the
  // script of the package of that name, and the others are the version's scripts and sums. The
  // sums files hold just "x", which does no harm as no keyring is given.
  for (const char* file : {"a.deb", "b.deb", "fix", "preinst", "postinst", "htop", "SHA256SUMS", "SHA256SUMS.sig"}) {
    WriteFile(v + "/" + file, "x");
  }
  CheckerRun run = RunChecker(dir, {"--tree", pub});
  EXPECT_EQ(run.Status, 0) << run.Out;
  // Only the end is compared, because the mode blocks and the tree's own text stand before the
  // findings. The full output is printed if this fails.
  EXPECT_TRUE(run.Out.ends_with(kNoFindings)) << run.Out;

  // The demo's own table, as scripts/demo serves it.
  run = RunChecker(dir, {KELVO_SOURCE_DIR "/demo/server/kelvo-os/kelvo-os-version-table"});
  // Status 0 needs both modes to accept the demo's table, so a change to that table can fail this
  // test without any change to the program.
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_TRUE(run.Out.ends_with(kNoFindings)) << run.Out;
}

// A file boards never fetch, most often named by a misspelt key; and the
// findings as JSON lines for a maker's CI.
TEST(VersionTableCheckTool, AFileNoItemNamesIsAFindingAndJsonHasEachField) {
  // One mistake shows up twice: the misspelt Deb is an unknown key, and the package it was meant
  // to name becomes a file that no item names. The same tree is then run as text, as JSON and with
  // the key allowed.
  TempDir dir;
  const std::string pub = dir.Sub("pub"), v = pub + "/v1.0.0_d01.01.24";
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(v.c_str(), 0755), 0);
  WriteFile(pub + "/kelvo-os-version-table", std::string(kVersionHead) + "Deb = kelvo-one_1.0_all.deb\n");
  WriteFile(v + "/kelvo-one_1.0_all.deb", "a deb");
  const std::string table = pub + "/kelvo-os-version-table";
  CheckerRun run = RunChecker(dir, {"--tree", pub});
  EXPECT_EQ(run.Status, 1);
  // This line is in the tree's own part of the report, apart from the finding about the same file
  // that is checked below.
  EXPECT_NE(run.Out.find("  unused   kelvo-one_1.0_all.deb: no item of the version\n"), std::string::npos) << run.Out;
  const std::vector<std::string> lines = FindingLines(run.Out);
  ASSERT_EQ(lines.size(), 2u) << run.Out;
  EXPECT_EQ(lines[1], table +
                          ":1: v1.0.0_d01.01.24: kelvo-one_1.0_all.deb: boards never fetch it: no item of the version "
                          "names it (Debs, Exec, preinst, postinst, or an Apt or Snap package's own script); fix: "
                          "name it in the version's Debs, or remove it");

  run = RunChecker(dir, {"--tree", pub, "--json"});
  EXPECT_EQ(run.Status, 1);
  // Compared whole, so neither a mode block nor the findings heading may appear. The unknown key
  // is given in the field "key" and the file in "item", and the table's finding comes before the
  // tree's although its line number is higher.
  EXPECT_EQ(run.Out,
            "{\"rule\":\"unknown-key\",\"table\":\"" + table +
                "\",\"line\":5,\"section\":\"v1.0.0_d01.01.24\",\"key\":\"Deb\",\"what\":\"boards do not read "
                "this key: they install nothing it names, run preinst and postinst, and record the version as "
                "installed\",\"fix\":\"write Debs (keys are case-sensitive)\",\"settled_by_signing\":false}\n"
                "{\"rule\":\"stray-file\",\"table\":\"" +
                table +
                "\",\"line\":1,\"section\":\"v1.0.0_d01.01.24\",\"item\":\"kelvo-one_1.0_all.deb\",\"what\":"
                "\"boards never fetch it: no item of the version names it (Debs, Exec, preinst, postinst, or an Apt "
                "or Snap package's own script)\",\"fix\":\"name it in the version's Debs, or remove it\","
                "\"settled_by_signing\":false}\n");

  // A key a newer board reads, waived by name alone.
  run = RunChecker(dir, {"--tree", pub, "--allow", "Deb", "--json"});
  // The waiver covers the key and nothing else: the file is still named by no item that boards
  // read, so its finding must remain.
  EXPECT_EQ(run.Out.find("unknown-key"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("stray-file"), std::string::npos) << run.Out;
}

// Covers both ways to status 2: arguments that do not fit together, and a path that cannot be
// read.
TEST(VersionTableCheckTool, UsageAndUnreadableFilesExitTwo) {
  TempDir dir;
  // The file exists, so that the cases with a wrong number of files or an unknown option fail
  // because of their arguments and not because of a missing file.
  WriteFile(dir.Sub("table"), "");
  struct Case {
    std::vector<std::string> Args;
    std::string ErrStart;
  } cases[] = {
      {{}, "kelvo-version-table-check: exactly one FILE is needed\nusage: "},
      {{dir.Sub("table"), dir.Sub("table")}, "kelvo-version-table-check: exactly one FILE is needed\nusage: "},
      {{"--devel", dir.Sub("table")}, "kelvo-version-table-check: unknown option --devel\nusage: "},
      {{dir.Sub("missing")}, "kelvo-version-table-check: open " + dir.Sub("missing") + ": No such file or directory\n"},
      {{dir.Path()}, "kelvo-version-table-check: read " + dir.Path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ErrStart);
    CheckerRun run = RunChecker(dir, c.Args);
    EXPECT_EQ(run.Status, 2);
    // A failed run must leave nothing on standard output, so that a script reading it never takes
    // an error message for a finding.
    EXPECT_EQ(run.Out, "");
    // Compares the start only: after a usage error the whole usage text follows, of which the
    // cases give just the first word.
    EXPECT_EQ(run.Err.substr(0, c.ErrStart.size()), c.ErrStart);
  }
}

}  // namespace
