#include "storage/update_notice.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace kelvo::storage {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::ModeOf;
using kelvo::testing::ReadFile;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

// The check makes the directory itself (systemd's RuntimeDirectory= would
// remove it with the notice when the check ends), readable by all, whatever
// the umask.
TEST(UpdateNoticeTest, WritesTheNameInADirectoryOfItsOwn) {
  TempDir dir;
  const std::string notice = dir.Sub("kelvo-os-update/available");
  const mode_t mask = ::umask(077);
  auto written = WriteUpdateNotice(notice, "v1.1.0_d01.02.24\n1.1.0\n");
  ::umask(mask);
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_EQ(ReadFile(notice), "v1.1.0_d01.02.24\n1.1.0\n");
  EXPECT_EQ(ModeOf(dir.Sub("kelvo-os-update")), 0755);

  ASSERT_TRUE(WriteUpdateNotice(notice, "v1.2.0_d01.03.24\n1.2.0\n"));
  EXPECT_EQ(ReadFile(notice), "v1.2.0_d01.03.24\n1.2.0\n");

  ASSERT_TRUE(RemoveUpdateNotice(notice));
  EXPECT_FALSE(Exists(notice));
  EXPECT_TRUE(RemoveUpdateNotice(notice)) << "no notice is no failure";
}

TEST(UpdateNoticeTest, FailuresNameThePath) {
  TempDir dir;
  WriteFile(dir.Sub("plain"), "");
  auto written = WriteUpdateNotice(dir.Sub("plain/sub/available"), "v1.1.0_d01.02.24");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "mkdir " + dir.Sub("plain/sub") + ": Not a directory");
  // A directory where the notice would be cannot be unlinked.
  ::mkdir(dir.Sub("available").c_str(), 0755);
  auto removed = RemoveUpdateNotice(dir.Sub("available"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(), "unlink " + dir.Sub("available") + ": Is a directory");
}

// A board whose /run cannot be written has no notice to remove either: that
// is no failure, where unlink alone would say "Read-only file system".
TEST(UpdateNoticeTest, NothingToRemoveOnAReadOnlyFileSystem) {
  TempDir dir;
  auto report = kelvo::testing::InPrivateMountNamespace([&]() -> std::string {
    if (auto e = kelvo::testing::BindReadOnly(dir.Path()); !e.empty()) return e;
    if (auto removed = RemoveUpdateNotice(dir.Sub("available")); !removed) return removed.error().Text();
    return "";
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*report, "");
}

}  // namespace
}  // namespace kelvo::storage
