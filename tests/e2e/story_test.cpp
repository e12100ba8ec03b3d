// Whole runs of the real program with scripted answers: what the user is
// asked, what ends up installed, and what the board holds afterwards.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::ReadFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A listing of a host directory tree: each entry's name, type, permissions
// and, for all but directories, size. Equal listings before and after a run
// mean the run added, removed, resized or re-permitted nothing there. Times
// are left out: anything on the host may touch a file meanwhile, and a
// directory's own size follows its entries, which are listed already.
std::string TreeListing(const std::string& root) {
  std::string listing;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::string size = S_ISDIR(st.st_mode) ? "-" : std::to_string(st.st_size);
    listing += it->path().string() + " " + std::to_string(st.st_mode) + " " + size + "\n";
  }
  return listing;
}

// The lines of `after` that `before` lacks, and the other way round: what a
// failed comparison of two listings shows.
std::string Changes(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::set<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line);
    return set;
  };
  const auto b = lines(before), a = lines(after);
  std::string changes;
  for (const auto& l : a)
    if (!b.count(l)) changes += "+ " + l + "\n";
  for (const auto& l : b)
    if (!a.count(l)) changes += "- " + l + "\n";
  return changes;
}

TEST(Story, NoNewerVersionShowsOnlyTheClosingMessage) {
  BoardSandbox board;
  board.SetInstalledVersion(kV120);
  board.WriteTable(Section(kV110, "1.1.0") + Section(kV120, "1.2.0"));
  board.ScriptWhiptail({0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Boxes(), ElementsAre(NewestBox(kV120)));
  EXPECT_EQ(board.InstalledVersion(), kV120);
  EXPECT_TRUE(board.Trace().empty());
  // The log is created even when nothing is installed, and stays empty.
  EXPECT_TRUE(Exists(board.WorkDir() + "/kelvo-os-update.log"));
  EXPECT_EQ(board.Log(), "");
}

TEST(Story, DeclinedOfferChangesNothing) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", kFullKeys));
  ServeFullVersion(board, kV110);
  board.ScriptWhiptail({1});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, kV110)));  // no closing message
  EXPECT_EQ(board.InstalledVersion(), kInstalled);
  EXPECT_TRUE(board.Trace().empty());
  EXPECT_FALSE(Exists(board.UsrLocal(kV110)));
  EXPECT_THAT(board.ServerRequests(), ElementsAre("GET /kelvo-os/kelvo-os-version-table 200"));
  EXPECT_EQ(board.Log(), "");
}

TEST(Story, AcceptFirstOfThreeAndDeclineSecond) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0") + Section(kV120, "1.2.0") + Section(kV130, "1.3.0"));
  for (const auto& v : {kV110, kV120, kV130}) ServeScriptsOnly(board, v);
  board.ScriptWhiptail({0, 1});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, kV110), OfferBox(kV110, kV120)));
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "postinst 0", "wallpaper 0 " + kV110));
  EXPECT_FALSE(Exists(board.UsrLocal(kV110)));
  EXPECT_FALSE(Exists(board.UsrLocal(kV120)));
}

// Two newer versions accepted in one run, in either table order: the table's
// order, not the versions' order, decides the offers, and each offer after
// the first shows the name the previous one recorded.
TEST(Story, TwoVersionsInOneRunFollowTheTableOrderAndShowTheRecordedName) {
  const std::map<std::string, std::string> number = {{kV110, "1.1.0"}, {kV120, "1.2.0"}};
  const std::vector<std::pair<std::string, std::string>> orders = {{kV110, kV120}, {kV120, kV110}};
  for (const auto& [first, second] : orders) {
    SCOPED_TRACE(first + " then " + second);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    // Both are newer than the installed 1.0.0, so both are offered.
    board.WriteTable(Section(first, number.at(first)) + Section(second, number.at(second)));
    ServeScriptsOnly(board, kV110);
    ServeScriptsOnly(board, kV120);
    board.ScriptWhiptail({0, 0, 0});

    RunResult run = board.Run();

    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, first), OfferBox(first, second), NewestBox(second)));
    EXPECT_EQ(board.InstalledVersion(), second);
    // The wallpaper script runs once per version, after its name is recorded.
    EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "postinst 0", "wallpaper 0 " + first, "preinst 0", "postinst 0",
                                           "wallpaper 0 " + second));
  }
}

TEST(Story, EveryInstallerKindWithRealDpkgAndTheHostUntouched) {
  const std::string hostUsrLocal = TreeListing("/usr/local");
  const std::string hostCaBundle = ReadFile("/etc/ssl/certs/ca-certificates.crt");

  BoardSandbox board;
  board.Options.RealDpkg = true;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", kFullKeys));
  ServeFullVersion(board, kV110);
  board.ScriptWhiptail({0, 0, 1, 0});  // install; extra-snap yes; htop no; closing box

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Boxes(), ElementsAre(OfferBox(kInstalled, kV110), PackageBox(kV110, "extra-snap"),
                                         PackageBox(kV110, "htop"), NewestBox(kV110)));
  // Fixed order: preinst, executables, debs, snaps (each after its own
  // script), apts, postinst; then the wallpaper with the new name recorded.
  EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "setup-tool 0", "deb-postinst kelvo-hello configure",
                                         "hello-snap 0", "snap install hello-snap", "snap install extra-snap", "curl 0",
                                         "apt -y install curl", "postinst 0", "wallpaper 0 " + kV110));
  // Every download before the first installation; the declined htop is
  // never fetched; extra-snap has no script on the server.
  const std::string dir = "/kelvo-os/" + kV110 + "/";
  EXPECT_THAT(board.ServerRequests(),
              ElementsAre("GET /kelvo-os/kelvo-os-version-table 200", "GET " + dir + "preinst 200",
                          "GET " + dir + "setup-tool 200", "GET " + dir + "kelvo-hello_1.0_all.deb 200",
                          "GET " + dir + "hello-snap 200", "GET " + dir + "extra-snap 404", "GET " + dir + "curl 200",
                          "GET " + dir + "postinst 200"));
  EXPECT_EQ(board.InstalledVersion(), kV110);
  EXPECT_FALSE(Exists(board.UsrLocal(kV110)));
  EXPECT_EQ(ReadFile(board.UsrLocal("share/kelvo-hello/hello.txt")), "hello from kelvo-hello 1.0\n");
  EXPECT_THAT(board.DpkgStatus(), HasSubstr("Package: kelvo-hello\nStatus: install ok installed\n"));
  // Each download draws its bar on standard error and finishes it.
  EXPECT_THAT(run.Err, HasSubstr("\rСкачивание setup-tool 100% ["));
  EXPECT_THAT(run.Err, HasSubstr("\rСкачивание preinst-скрипта для curl 100% ["));

  EXPECT_EQ(Changes(hostUsrLocal, TreeListing("/usr/local")), "");
  // Only what this run could have added is looked for: other work on the
  // machine may install packages meanwhile.
  EXPECT_THAT(ReadFile("/var/lib/dpkg/status"), ::testing::Not(HasSubstr("Package: kelvo-hello\n")));
  EXPECT_FALSE(Exists("/var/lib/dpkg/info/kelvo-hello.list"));
  EXPECT_EQ(ReadFile("/etc/ssl/certs/ca-certificates.crt"), hostCaBundle);
  EXPECT_FALSE(Exists("/etc/kelvo-os-update"));
  EXPECT_FALSE(Exists("/usr/local/share/kelvo-hello"));
}

TEST(Story, StaleScratchDirectoryIsReplaced) {
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));
  ServeScriptsOnly(board, kV110);
  // Left behind by an earlier failed run, with a script that must not run.
  std::filesystem::create_directories(board.UsrLocal(kV110 + "/old"));
  kelvo::testing::WriteFile(board.UsrLocal(kV110 + "/setup-tool"), "#!/bin/sh\necho stale >> /usr/local/trace\n", 0755);
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Trace(), ElementsAre("preinst 0", "postinst 0", "wallpaper 0 " + kV110));
  EXPECT_FALSE(Exists(board.UsrLocal(kV110)));
}

}  // namespace
}  // namespace kelvo::e2e
