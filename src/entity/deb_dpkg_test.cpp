// The real dpkg installs a real tiny package through Deb, in a private mount
// namespace whose dpkg database, dpkg log and /usr/local are throwaway.
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/installers.h"
#include "entity/package_gate_for_test.h"
#include "platform/process/child_process.h"
#include "support/download_fixture.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace kelvo::entity {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;

constexpr const char* kPackage = "kelvo-dpkg-probe";
// Below /usr/local, so that the bind mount over that directory catches the file dpkg unpacks.
constexpr const char* kInstalled = "/usr/local/share/kelvo-dpkg-probe/hello.txt";

// Returns an empty string on success and the reason otherwise, the same form in which the forked
// child reports its outcome.
std::string Bind(const std::string& from, const std::string& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return fmt::format("bind {} over {}: {}", from, to, std::strerror(errno));
  }
  return "";
}

class DebDpkgTest : public kelvo::testing::DownloadFixture {};

TEST_F(DebDpkgTest, InstallsADownloadedPackageWithTheRealDpkg) {
  kelvo::testing::TempDir t;
  const std::string root = t.Sub("root");
  // The root tree becomes the package, scratch receives the downloads, and usrlocal will be
  // mounted over /usr/local.
  ASSERT_EQ(std::system(fmt::format("mkdir -p {0}/DEBIAN {0}/usr/local/share/{1} {2}/scratch {2}/usrlocal", root,
                                    kPackage, t.Path())
                            .c_str()),
            0);
  WriteFile(root + "/DEBIAN/control", fmt::format("Package: {}\nVersion: 1.0\nArchitecture: all\n"
                                                  "Maintainer: Kelvo <dev@kelvo.example>\n"
                                                  "Description: probe for the installer tests\n",
                                                  kPackage));
  WriteFile(root + "/usr/local/share/" + kPackage + "/hello.txt", "hello from the package\n");
  kelvo::testing::TempDir served;
  const std::string debName = std::string(kPackage) + "_1.0_all.deb";
  // The option makes root the owner of the packed files whoever runs the test.
  ASSERT_TRUE(platform::RunChild("dpkg-deb", {"--build", "--root-owner-group", root, served.Sub(debName)}));
  // An error page under a package's name. The download below has no list of sums to check it
  // against, so it is stored, and dpkg is the one to refuse it.
  WriteFile(served.Sub("broken.deb"), "<html>not a package</html>\n");

  const std::string scratch = t.Sub("scratch");
  {
    // The server lives only in this block and is gone before the fork below.
    auto server = NewServer();
    server->ServeDirectory(served.Path(), "/v");
    server->Start();
    for (const std::string& name : {debName, std::string("broken.deb")}) {
      ::testing::internal::CaptureStderr();
      auto st = NewDeb(logger_, name, server->Url("/v/"), *client_)->Download(scratch, nullptr);
      ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(st) << st.error().Text();
    }
  }
  // The copy keeps owners and modes, so dpkg finds a database it accepts. The log is created empty
  // because a file can only be bound over from a file that exists.
  ASSERT_EQ(std::system(fmt::format("cp -a /var/lib/dpkg {}/dpkg && : > {}/dpkg.log", t.Path(), t.Path()).c_str()), 0);
  // The newline makes this match the whole line, not a package whose name merely begins the same.
  const std::string probe = std::string("Package: ") + kPackage + "\n";
  // If the host already had the package, the checks after the install would prove nothing.
  ASSERT_EQ(ReadFile("/var/lib/dpkg/status").find(probe), std::string::npos);
  ASSERT_FALSE(Exists(kInstalled));

  // dpkg takes its own locks here: no front end holds them for it.
  entity::testing::RecordingPackageGate gate;
  // The body reports by string because a gtest failure recorded in the forked child would not
  // reach the parent.
  auto report = kelvo::testing::InPrivateMountNamespace([&]() -> std::string {
    // All three mounts must be in place before dpkg runs, or it would write to the host's own
    // database, log or /usr/local.
    for (auto [from, to] : {std::pair{t.Sub("dpkg"), std::string("/var/lib/dpkg")},
                            std::pair{t.Sub("dpkg.log"), std::string("/var/log/dpkg.log")},
                            std::pair{t.Sub("usrlocal"), std::string("/usr/local")}}) {
      if (auto why = Bind(from, to); !why.empty()) return why;
    }
    // Install does not use the version directory's URL, so "u" will do.
    auto st = NewDeb(logger_, debName, "u", *client_)->Install(scratch, gate);
    if (!st) return "install: " + st.error().Text();
    if (!Exists(kInstalled)) return "no file installed";
    if (ReadFile("/var/lib/dpkg/status").find(probe) == std::string::npos) {
      return "the package is not in the dpkg status";
    }
    st = NewDeb(logger_, "broken.deb", "u", *client_)->Install(scratch, gate);
    if (st) return "a broken package installed";
    // rfind from position 0 tests the beginning only; the exit number that follows is left open.
    if (st.error().Text().rfind("во время установки deb-пакета broken.deb произошла ошибка: exit status ", 0) != 0) {
      return "broken package: " + st.error().Text();
    }
    return "";
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*report, "");

  // The mounts ended with the child, but what dpkg wrote through them stayed in the throwaway
  // directory behind /usr/local.
  EXPECT_EQ(ReadFile(t.Sub("usrlocal/share/kelvo-dpkg-probe/hello.txt")), "hello from the package\n");
  EXPECT_FALSE(Exists(kInstalled));
  // Other work may change the host's database meanwhile; ours must not.
  EXPECT_EQ(ReadFile("/var/lib/dpkg/status").find(probe), std::string::npos);
  // Shows that the bound log was the one written. The text compared stops at the name, since dpkg
  // puts the architecture and versions after it.
  EXPECT_THAT(ReadFile(t.Sub("dpkg.log")), ::testing::HasSubstr(std::string("install ") + kPackage));
}

}  // namespace
}  // namespace kelvo::entity
