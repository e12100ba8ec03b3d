/*
 * Tests TakeRunLock with real forked processes. TryInChild makes one attempt and brings back its
 * exit code and error text, for both a doctored lock file and a lock already held. In the second
 * case two pipes keep the holder alive exactly as long as needed.
 */
#include "platform/run_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

// Each attempt runs in a child of its own: a lock lasts as long as the
// process that took it, and flock locks of one process do not exclude each other.
int TryInChild(const std::string& path, std::string* text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child reports through its exit code and the pipe, then leaves by _exit, so that the exit
    // handlers inherited from the test program do not run in it.
    auto locked = TakeRunLock(path);
    const std::string out = locked ? "" : locked.error().Text();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(locked ? 0 : 1);
  }
  ::close(fds[1]);
  // Reading ends at end of file, which comes only because the parent has closed its own write end
  // first. The text is appended, so callers clear the string between attempts.
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(RunLockTest, AFileSomeoneElseMadeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  TempDir dir;
  const std::string lock = dir.Sub("kelvo-os-update.lock");
  std::string text;
  // The first attempt creates the file, which lets its mode be checked.
  ASSERT_EQ(TryInChild(lock, &text), 0) << text;
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const struct {
    std::string Name;
    std::function<void()> Arrange;
    std::string Why;
  } cases[] = {
      {"owned by another user", [&] { ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0); },
       "её владелец — пользователь 65534, а не root"},
      {"linked elsewhere", [&] { ASSERT_EQ(::link(lock.c_str(), dir.Sub("other").c_str()), 0); },
       "у файла 2 жёстких ссылок"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(dir.Sub("other").c_str());
    ::unlink(lock.c_str());
    ::rmdir(lock.c_str());
    // A new file, owned by root and with one link, so that the refusal can only come from what
    // Arrange changes next.
    WriteFile(lock, "");
    c.Arrange();
    text.clear();
    EXPECT_EQ(TryInChild(lock, &text), 1);
    EXPECT_EQ(text,
              "блокировка " + lock + " не принята: " + c.Why + "; этот файл создал не kelvo-os-update, удалите его");
  }
}

TEST(RunLockTest, ASecondHolderIsToldARunIsInProgress) {
  TempDir dir;
  const std::string lock = dir.Sub("kelvo-os-update.lock");
  // `ready` tells the parent that the lock is taken; `release` keeps the holder blocked in its
  // read, and so alive, until the second attempt is over.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const bool locked = TakeRunLock(lock).has_value();
    (void)!::write(ready[1], locked ? "y" : "n", 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Waiting for this byte fixes the order: without it the second attempt could win the lock before
  // the holder does.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::string text;
  EXPECT_EQ(TryInChild(lock, &text), 1);
  EXPECT_EQ(text, RunInProgressText(lock));
  (void)!::write(release[1], "x", 1);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  text.clear();
  // The holder has been waited for, so its descriptor is closed and the same file can be locked
  // again without being removed.
  EXPECT_EQ(TryInChild(lock, &text), 0) << "the lock goes with its process";
}

}  // namespace
}  // namespace kelvo::platform
