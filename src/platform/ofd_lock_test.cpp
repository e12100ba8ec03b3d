#include "platform/ofd_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/lock_holding_child.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::LockHoldingChild;
using kelvo::testing::TempDir;

// What another attempt on `path` finds: no holder when it could take the
// lock (and lets go of it at once), else the holder it names.
std::optional<pid_t> OfdHolderSeenBy(const std::string& path) {
  auto attempt = TryOfdLock(path, 0640);
  EXPECT_TRUE(attempt) << attempt.error().Text();
  if (!attempt || attempt->Lock) return std::nullopt;
  return attempt->Holder;
}

// The descriptor flags of this process's open descriptor of `path`; -1 when none is open.
int DescriptorFlagsOf(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path) {
      return ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
  }
  return -1;
}

TEST(OfdLockTest, HeldAgainstEveryOtherOpenUntilDestroyedEvenAcrossAClassicProbe) {
  TempDir dir;
  const std::string path = dir.Sub("lock-frontend");
  const mode_t mask = ::umask(022);
  ::umask(mask);

  std::optional<OfdLock> held;
  {
    auto attempt = TryOfdLock(path, 0640);
    ASSERT_TRUE(attempt) << attempt.error().Text();
    ASSERT_TRUE(attempt->Lock);  // a missing file is created, and free
    held = std::move(attempt->Lock);
  }
  EXPECT_EQ(kelvo::testing::ModeOf(path), static_cast<int>(0640 & ~mask));
  // Another open file description conflicts even in this process, and the
  // kernel names no PID for a lock of this kind.
  EXPECT_EQ(OfdHolderSeenBy(path), pid_t{0});

  // A classic lock would be gone now: the probe's close drops every fcntl
  // lock that this process holds on the file.
  {
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(probe, F_GETLK, &query), 0);
    EXPECT_EQ(query.l_type, F_WRLCK);
    ::close(probe);
  }
  EXPECT_EQ(OfdHolderSeenBy(path), pid_t{0});
  // No child inherits it, so none can keep it after us.
  const int flags = DescriptorFlagsOf(path);
  ASSERT_NE(flags, -1);
  EXPECT_TRUE(flags & FD_CLOEXEC);

  // Moved, it is still held; destroyed, it is free.
  std::optional<OfdLock> moved = std::move(held);
  held.reset();
  EXPECT_EQ(OfdHolderSeenBy(path), pid_t{0});
  moved.reset();
  EXPECT_EQ(OfdHolderSeenBy(path), std::nullopt);
  EXPECT_EQ(DescriptorFlagsOf(path), -1);
}

TEST(OfdLockTest, AClassicLockOfAnotherProcessKeepsItOutAndIsNamed) {
  TempDir dir;
  const std::string path = dir.Sub("lock-frontend");
  LockHoldingChild holder(path);

  EXPECT_EQ(OfdHolderSeenBy(path), holder.Pid());
  holder.Release();
  EXPECT_EQ(OfdHolderSeenBy(path), std::nullopt);

  // A path that cannot be opened is an error, not a free lock.
  kelvo::testing::WriteFile(dir.Sub("file"), "");
  auto broken = TryOfdLock(dir.Sub("file/lock"), 0640);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "open " + dir.Sub("file/lock") + ": Not a directory");
}

}  // namespace
}  // namespace kelvo::platform
