/*
 * Exercises the file helpers against real descriptors and temporary directories, checking both the
 * effect on disk and the exact error text with its errno. Ownership is observed by asking the
 * kernel whether a descriptor number is still open. The full-disk case needs a small tmpfs in a
 * private mount namespace and is skipped where none can be had.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/private_mounts.h"
#include "support/scoped_state.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::ModeOf;
using kelvo::testing::ReadFile;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

// F_GETFD only reads the descriptor's flags and fails on a closed number, so the probe changes
// nothing.
bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileTest, ClosesOnceWhereverItWasMovedTo) {
  TempDir dir;
  WriteFile(dir.Sub("f"), "x");
  auto opened = OpenFile(dir.Sub("f"), O_RDONLY);
  ASSERT_TRUE(opened) << opened.error().Text();
  const int fd = opened->Fd();
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  {
    File moved = std::move(*opened);
    // A moved-from File must hold -1, or two objects would close the same number.
    EXPECT_FALSE(opened->IsOpen());
    File assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Fd(), fd);
    EXPECT_TRUE(IsOpenDescriptor(fd));
  }
  // `assigned` was the last owner, so leaving the block must have closed the descriptor.
  EXPECT_FALSE(IsOpenDescriptor(fd));

  // A duplicate of standard input gives a descriptor that can be closed without taking the test's
  // own input away.
  File released(::dup(STDIN_FILENO));
  const int kept = released.Release();
  { File gone = std::move(released); }
  EXPECT_TRUE(IsOpenDescriptor(kept));
  EXPECT_TRUE(File(kept).Close("kept"));
  EXPECT_FALSE(IsOpenDescriptor(kept));
}

TEST(FileTest, CreateGivesTheModeThroughTheUmaskAndReportsTheCause) {
  TempDir dir;
  auto created = [&] {
    testing::ScopedUmask mask(022);
    // 0666 under a mask of 022 leaves 0644, the mode expected below. O_EXCL makes the second
    // creation of the same name fail instead of opening the file.
    return CreateFile(dir.Sub("new"), O_WRONLY | O_EXCL, 0666);
  }();
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(ModeOf(dir.Sub("new")), 0644);

  auto refused = CreateFile(dir.Sub("new"), O_WRONLY | O_EXCL, 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "open " + dir.Sub("new") + ": File exists");
  EXPECT_EQ(refused.error().Errno(), EEXIST);
  auto missing = OpenFile(dir.Sub("absent"), O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir.Sub("absent") + ": No such file or directory");
}

// A directory made on first use: made once, there afterwards, and a real
// failure still one.
TEST(MakeDirTest, UnlessPresentTellsWhetherItMadeTheDirectory) {
  TempDir dir;
  const std::string path = dir.Sub("state");
  auto first = MakeDirUnlessPresent(path, 0755);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(*first);
  auto again = MakeDirUnlessPresent(path, 0755);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(*again);
  // mkdir makes one level only, so the absent parent gives ENOENT. That is not the EEXIST which
  // counts as success, and the error must come through unchanged.
  auto orphan = MakeDirUnlessPresent(dir.Sub("missing/state"), 0755);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().Text(), "mkdir " + dir.Sub("missing/state") + ": No such file or directory");
  EXPECT_EQ(orphan.error().Errno(), ENOENT);
}

TEST(WriteAllTest, WritesEverythingOrNamesTheFailure) {
  TempDir dir;
  auto file = CreateFile(dir.Sub("out"), O_WRONLY | O_TRUNC, 0644);
  ASSERT_TRUE(file);
  const std::string big(3 << 20, 'b');
  ASSERT_TRUE(WriteAll(file->Fd(), big, "out"));
  // An empty buffer succeeds without a write, and the comparison below shows that the file still
  // holds just the big one.
  ASSERT_TRUE(WriteAll(file->Fd(), "", "out"));
  EXPECT_EQ(ReadFile(dir.Sub("out")), big);

  auto readOnly = OpenFile(dir.Sub("out"), O_RDONLY);
  ASSERT_TRUE(readOnly);
  // The name is a label for the error text and need not be a path. Writing to a descriptor opened
  // read-only fails with EBADF.
  auto st = WriteAll(readOnly->Fd(), "x", "the log");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write the log: Bad file descriptor");
  EXPECT_EQ(st.error().Errno(), EBADF);
}

// A disk that fills part-way through a buffer: the first write stores what
// fits and returns short; going on must meet the full disk, not stop there
// as if all were written.
TEST(WriteAllTest, ShortWriteOnAFullDiskIsContinuedIntoTheError) {
  TempDir dir;
  const std::string mount = dir.Path();
  auto outcome = kelvo::testing::InPrivateMountNamespace([&]() -> std::string {
    // The body reports through its returned string, where empty means success.
    if (auto err = kelvo::testing::MountTmpfs(mount, "64k"); !err.empty()) return err;
    auto file = CreateFile(mount + "/f", O_WRONLY | O_TRUNC, 0644);
    if (!file) return file.error().Text();
    // Four times the size of the mount, so the data cannot fit and some write has to meet the full
    // disk.
    const std::string data(256 << 10, 'd');
    auto st = WriteAll(file->Fd(), data, "f");
    if (st) return "a 256 KiB write into 64 KiB succeeded";
    if (st.error().Text() != "write f: No space left on device") return "error: " + st.error().Text();
    const std::string stored = ReadFile(mount + "/f");
    // Something must have been stored, and it must be a prefix of the data: an empty file would
    // mean that the failure came before any short write.
    if (stored.empty() || stored != data.substr(0, stored.size())) return "stored " + std::to_string(stored.size());
    return "";
  });
  if (!outcome) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*outcome, "");
}

TEST(ReadFileUpToTest, ReadsUpToTheLimitAndRefusesTheByteBeyond) {
  TempDir dir;
  // Longer than one 64 KiB piece, so the content has to be joined from several reads.
  const std::string piece(100000, 'p');
  WriteFile(dir.Sub("at"), piece);
  WriteFile(dir.Sub("past"), piece + "!");
  WriteFile(dir.Sub("empty"), "");
  // The limit is inclusive: 100000 bytes pass at 100000, while one more byte is refused. An empty
  // file passes even at 0, since the extra byte asked for never arrives. A directory can be opened
  // for reading and fails at the read, which is why its error says "read" and not "open".
  struct Case {
    std::string Path;
    std::size_t Limit;
    std::string Want;   // the content, when read
    std::string Error;  // or the error
  } cases[] = {
      {dir.Sub("at"), piece.size(), piece, ""},
      {dir.Sub("past"), piece.size(), "", "read " + dir.Sub("past") + ": File too large"},
      {dir.Sub("past"), piece.size() + 1, piece + "!", ""},
      {dir.Sub("empty"), 0, "", ""},
      {dir.Sub("at"), 0, "", "read " + dir.Sub("at") + ": File too large"},
      {"/dev/zero", 1 << 20, "", "read /dev/zero: File too large"},
      {dir.Path(), 10, "", "read " + dir.Path() + ": Is a directory"},
      {dir.Sub("absent"), 10, "", "open " + dir.Sub("absent") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " limit " + std::to_string(c.Limit));
    auto got = ReadFileUpTo(c.Path, c.Limit);
    if (c.Error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.Want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.Error);
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
