// A failure at each step of a run: the box that tells the user, the exit
// status 2 with the same error after "panic: ", and what stays behind.
// Faults of the link and of the installed-version file have their fuller
// cases in fault_transport_test.cpp and fault_disk_test.cpp.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the failure table. The test builds a board on which the update would succeed, lets
// Prepare break one step, runs the updater and compares the last box and the panic text with the
// other fields.
struct FailureCase {
  std::string Name;
  // Prepares the board and the server on top of: kInstalled installed, the
  // full version kV110 offered and served, a recording dpkg stand-in,
  // answers: install, yes to both optional packages, close the error box.
  std::function<void(BoardSandbox&)> Prepare;
  bool Offered;          // false: the run fails before the offer
  std::string Title;     // of the error box
  std::string Sentence;  // the box text before "\n Подробнее: "
  std::string Error;     // the error's text: exact, or the start when `prefix`
  bool Prefix = false;
  std::function<void(const BoardSandbox&)> Check = {};  // what stays behind
  std::string End = "";                                 // with `prefix`: how the error ends, after a part that varies
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.Name; }

// The version's scratch directory as the program inside the sandbox sees it, for expected messages
// and options; the host side reaches the same place through UsrLocal(kV110).
const std::string kVersionScratch = "/usr/local/" + kV110;

// The last step that left a trace. An empty trace gives "", so a check fails with a readable
// difference instead of calling back() on an empty vector.
std::string LastTrace(const BoardSandbox& b) {
  auto trace = b.Trace();
  return trace.empty() ? "" : trace.back();
}

// The rows follow the order of a run: installed version, table, scratch directory, scripts and
// packages, recording the version, wallpaper, cleanup. The first four fail before anything is
// offered, hence Offered is false there. Each Check looks at what the earlier steps left and that
// later ones did not happen.
std::vector<FailureCase> FailureCases() {
  return {
      {"InstalledNameUnparsable", [](BoardSandbox& b) { b.SetInstalledVersion("1.0.0"); }, false, kTitle, kParseFailed,
       "некорректный формат названия секции"},
      {"TableMissing", [](BoardSandbox& b) { std::filesystem::remove(b.ServerPath("kelvo-os-version-table")); }, false,
       kTitle, kListFailed, "статус-код отличный от 200 после запроса файла со списком версий"},
      {"TableSectionUnclosed", [](BoardSandbox& b) { b.WriteTable("[" + kV110 + "\nTest = false\n"); }, false, kTitle,
       kListFailed, "unclosed section: [" + kV110 + "\n"},
      {"TableFlagNotZeroOrOne", [](BoardSandbox& b) { b.WriteTable(Section(kV110, "1.1.0", "Apt = htop{|}\n")); },
       false, kTitle, kListFailed, "значение обязательной установки должно быть равно 1 или 0"},
      {"StaleScratchDirCannotBeRemoved",
       [](BoardSandbox& b) {
         std::filesystem::create_directories(b.UsrLocal(kV110 + "/locked"));
         WriteFile(b.UsrLocal(kV110 + "/locked/file"), "x");
         // The updater runs as root, so permission bits would not stop it from deleting; a
         // read-only mount does. Removal works from the inside out, so the error names the file
         // and not its directory.
         b.Options.ReadOnly = {kVersionScratch + "/locked"};
       },
       true, VersionTitle(kV110), kRemoveDirFailed, "remove " + kVersionScratch + "/locked/file: Read-only file system",
       false, [](const BoardSandbox& b) { EXPECT_TRUE(Exists(b.UsrLocal(kV110 + "/locked/file"))); }},
      {"ScratchPathIsDanglingLink",
       [](BoardSandbox& b) { std::filesystem::create_symlink("/nonexistent", b.UsrLocal(kV110)); }, true,
       VersionTitle(kV110), kCreateDirFailed, "mkdir " + kVersionScratch + ": File exists"},
      {"PreinstFails", [](BoardSandbox& b) { b.ServeScript(kV110, "preinst", 3); }, true, VersionTitle(kV110),
       kUpdateFailed, "во время выполнения preinst-скрипта preinst произошла ошибка: exit status 3", false,
       [](const BoardSandbox& b) {
         // The script records its name and argument count before it exits with 3, and no other
         // script follows it.
         EXPECT_THAT(b.Trace(), ElementsAre("preinst 0"));
         EXPECT_TRUE(Exists(b.UsrLocal(kV110 + "/postinst")));  // every download came first
       }},
      {"ScriptWithoutInterpreterLine", [](BoardSandbox& b) { b.ServeFile(kV110, "preinst", "echo no shebang\n"); },
       true, VersionTitle(kV110), kUpdateFailed,
       "во время выполнения preinst-скрипта preinst произошла ошибка: fork/exec " + kVersionScratch +
           "/preinst: Exec format error",
       false, [](const BoardSandbox& b) { EXPECT_TRUE(b.Trace().empty()); }},
      {"ExecFails", [](BoardSandbox& b) { b.ServeScript(kV110, "setup-tool", 5); }, true, VersionTitle(kV110),
       kUpdateFailed, "во время выполнения исполняемого файла setup-tool произошла ошибка: exit status 5"},
      {"ExecNameClimbsOut",
       [](BoardSandbox& b) {
         // Replaces the table the test wrote. The script is served outside the version's
         // directory, where "../escape" would lead, so that a missing file cannot be the reason
         // for the failure.
         b.WriteTable(Section(kV110, "1.1.0", "Exec = ../escape\n"));
         b.ServeScript("", "escape");
       },
       true, VersionTitle(kV110), kUpdateFailed,
       R"(имя "../escape" недопустимо: путь "/usr/local/escape" не лежит внутри директории ")" + kVersionScratch + "\"",
       false,
       [](const BoardSandbox& b) {
         EXPECT_FALSE(Exists(b.UsrLocal("escape")));
         EXPECT_TRUE(b.Trace().empty());
         // The name has to be refused before any download: no request may mention it, just as no
         // file was written and nothing ran.
         for (const auto& r : b.ServerRequests()) EXPECT_THAT(r, ::testing::Not(HasSubstr("escape")));
       }},
      {"BrokenDeb",
       [](BoardSandbox& b) {
         b.ServeFile(kV110, "kelvo-hello_1.0_all.deb", "not a deb archive\n");
         std::filesystem::remove(b.Path("bin/dpkg"));  // the real dpkg judges it
         b.Options.RealDpkg = true;
       },
       true, VersionTitle(kV110), kUpdateFailed,
       "во время установки deb-пакета kelvo-hello_1.0_all.deb произошла ошибка: exit status 1", false,
       [](const BoardSandbox& b) {
         // preinst and the executable run before the packages, so both are in the trace, while
         // postinst is not.
         EXPECT_THAT(b.Trace(), ElementsAre("preinst 0", "setup-tool 0"));
         EXPECT_EQ(b.InstalledVersion(), kInstalled);
       }},
      {"SnapFails", [](BoardSandbox& b) { b.FailTool("snap", 1); }, true, VersionTitle(kV110), kUpdateFailed,
       "во время установки snap-пакета hello-snap произошла ошибка: exit status 1"},
      {"AptScriptFails", [](BoardSandbox& b) { b.ServeScript(kV110, "curl", 7); }, true, VersionTitle(kV110),
       kUpdateFailed,
       "во время выполнения скрипта перед установкой apt-приложения curl произошла ошибка: exit status 7", false,
       [](const BoardSandbox& b) { EXPECT_EQ(LastTrace(b), "curl 0"); }},
      {"AptFails", [](BoardSandbox& b) { b.FailTool("apt", 100); }, true, VersionTitle(kV110), kUpdateFailed,
       "во время установки apt-приложения htop произошла ошибка: exit status 100"},
      {"PostinstFails", [](BoardSandbox& b) { b.ServeScript(kV110, "postinst", 4); }, true, VersionTitle(kV110),
       kUpdateFailed, "во время выполнения preinst-скрипта postinst произошла ошибка: exit status 4", false,
       [](const BoardSandbox& b) {
         // The version is recorded only after postinst succeeds, so a failure here keeps the old
         // one and leaves the scratch directory in place.
         EXPECT_EQ(b.InstalledVersion(), kInstalled);
         EXPECT_EQ(LastTrace(b), "postinst 0");  // no wallpaper
         EXPECT_TRUE(Exists(b.UsrLocal(kV110)));
       }},
      {"VersionFileReadOnly", [](BoardSandbox& b) { b.Options.ReadOnly = {"/usr/local/kelvo-os-version"}; }, true,
       VersionTitle(kV110), kRecordFailed, "rename /usr/local/.kelvo-os-version.tmp-", true,
       [](const BoardSandbox& b) {
         // The new version is written to a temporary file and renamed over the old one. A mount
         // point cannot be replaced by a rename, hence "Device or resource busy". The temporary
         // name has a varying part, so this row gives only the start and the end of the error.
         EXPECT_EQ(b.InstalledVersion(), kInstalled);
         EXPECT_EQ(LastTrace(b), "postinst 0");
         for (const auto& e : std::filesystem::directory_iterator(b.UsrLocal())) {
           // The trailing dot matters: "kelvo-os-version" itself does not match, but a leftover
           // ".kelvo-os-version.tmp-..." does.
           EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr("kelvo-os-version.")));
         }
       },
       " /usr/local/kelvo-os-version: Device or resource busy"},
      {"WallpaperFails",
       [](BoardSandbox& b) { WriteFile(b.UsrLocal("scripts/startChangeWallpaper.sh"), "#!/bin/sh\nexit 3\n", 0755); },
       true, VersionTitle(kV110), kWallpaperFailed, "exit status 3", false,
       [](const BoardSandbox& b) {
         // The wallpaper step comes after the version is recorded, so its failure leaves the new
         // version in place, with the scratch directory still there.
         EXPECT_EQ(b.InstalledVersion(), kV110);
         EXPECT_TRUE(Exists(b.UsrLocal(kV110)));
       }},
      {"ScratchDirCannotBeRemovedAfterwards",
       [](BoardSandbox& b) {
         // The executable leaves a mount point in the scratch directory.
         b.ServeFile(
             kV110, "setup-tool",
             "#!/bin/sh\nmkdir " + kVersionScratch + "/busy && mount -t tmpfs busy " + kVersionScratch + "/busy\n");
       },
       true, VersionTitle(kV110), kRemoveDirFailed, "remove " + kVersionScratch + "/busy: Device or resource busy",
       false,
       [](const BoardSandbox& b) {
         // Cleanup is the last step, so by then the version is recorded and the wallpaper script
         // has run.
         EXPECT_EQ(b.InstalledVersion(), kV110);
         EXPECT_EQ(LastTrace(b), "wallpaper 0 " + kV110);
       }},
  };
}

// Holds no state: every case builds its own board in the test body, so cases cannot affect one
// another.
class Failure : public ::testing::TestWithParam<FailureCase> {};

// Sets up a full update that would succeed, applies the row's fault, runs once, then checks
// status, boxes, panic text and leftovers in that order.
TEST_P(Failure, ShowsItsBoxAndEndsWithPanicAndStatus2) {
  const FailureCase& c = GetParam();
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", kFullKeys));
  ServeFullVersion(board, kV110);
  // Exit status 0 makes this a dpkg that records its calls and succeeds. Like the rest of the
  // setup it has to precede Prepare, so that a row can override it.
  board.FailTool("dpkg", 0);
  // Enough answers for the longest path: install, two optional packages, close the error box. A
  // run that fails before the offer uses only the first, to close its error box.
  board.ScriptWhiptail({0, 0, 0, 0});
  c.Prepare(board);
  // A fatal assertion inside a helper returns only from that helper; this stops the test before it
  // runs a half-prepared board.
  if (HasFatalFailure()) return;

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2) << run.Err;
  std::vector<Call> boxes = board.Boxes();
  ASSERT_FALSE(boxes.empty());
  if (c.Offered) {
    EXPECT_EQ(boxes.front(), OfferBox(kInstalled, kV110));
  } else {
    // Without an offer the error box must be the only one shown.
    EXPECT_EQ(boxes.size(), 1u);
  }
  const Call& last = boxes.back();
  // A message box has six arguments with its text at index 3, while a yes/no box has ten; the size
  // is asserted before indexing.
  ASSERT_EQ(last.size(), 6u);
  const std::string head = c.Sentence + kDetails;
  ASSERT_THAT(last[3], StartsWith(head));
  const std::string error = last[3].substr(head.size());
  // The error part comes from the box itself, so this line checks the title and the kind of box;
  // the error's wording is judged below.
  EXPECT_EQ(last, MsgBox(c.Title, head + error));
  if (c.Prefix) {
    EXPECT_THAT(error, StartsWith(c.Error));
    EXPECT_THAT(error, EndsWith(c.End));
    // Strictly longer than both parts together, so the start and end do not overlap and the
    // varying part between them is not empty.
    EXPECT_GT(error.size(), c.Error.size() + c.End.size());
  } else {
    EXPECT_EQ(error, c.Error);
  }
  // The same error, unchanged, ends the process.
  EXPECT_TRUE(PanicReports(run.Err, error)) << "error: " << error << "\nstderr: " << run.Err;
  // Rows without a Check hold an empty std::function, and calling that would throw.
  if (c.Check) c.Check(board);
}

// Each row's Name becomes the last part of its test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachStep, Failure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace kelvo::e2e
