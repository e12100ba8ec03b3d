// The network side of a whole run: every request over one kept-alive
// connection, and none of its sockets in the programs the run starts.
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::ReadFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Connection, OneForTheWholeRunAndNoneInTheChildren) {
  const std::set<int> inherited = kelvo::testing::InheritableDescriptors();
  BoardSandbox board;
  board.SetInstalledVersion(kInstalled);
  // No preinst or postinst: their requests are answered 404 and their pages
  // left unread.
  board.WriteTable(Section(kV110, "1.1.0", "Exec = first, list-fds, last\n"));
  board.ServeScript(kV110, "first");
  board.ServeFile(kV110, "list-fds", kelvo::testing::FdListingScript("/usr/local/fds"));
  board.ServeScript(kV110, "last");
  board.Options.ServerArgs = {"--connection-log", board.Path("connections.log"), "--keep-alive-requests", "100"};
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(board.Trace(), ElementsAre("first 0", "last 0", "wallpaper 0 " + kV110));
  std::vector<std::string> paths;
  std::set<std::string> ports;
  std::istringstream log(ReadFile(board.Path("connections.log")));
  for (std::string port, path; log >> port >> path;) {
    ports.insert(port);
    paths.push_back(path);
  }
  const std::string dir = "/kelvo-os/" + kV110 + "/";
  EXPECT_THAT(paths, ElementsAre("/kelvo-os/kelvo-os-version-table", dir + "preinst", dir + "first", dir + "list-fds",
                                 dir + "last", dir + "postinst"));
  EXPECT_EQ(ports.size(), 1u) << ReadFile(board.Path("connections.log"));
  EXPECT_THAT(kelvo::testing::ListedDescriptors(ReadFile(board.UsrLocal("fds")), inherited), IsEmpty())
      << ReadFile(board.UsrLocal("fds"));
}

}  // namespace
}  // namespace kelvo::e2e
