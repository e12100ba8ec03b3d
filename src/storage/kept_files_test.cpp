#include "storage/kept_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/trust/sha256.h"
#include "support/temp_dir.h"

namespace kelvo::storage {
namespace {

using testing::Exists;
using testing::TempDir;
using testing::WriteFile;

std::string Sum(const std::string& bytes) { return *platform::Sha256Hex(bytes); }

// Every listed file in the directory is hashed once: a whole one is taken as
// fetched, a part is continued from its digest, and what is not a regular
// file goes, as does every entry the list does not name. Empty parts count
// for nothing.
TEST(KeptFilesTest, HashesTheListedFilesAnEarlierAttemptLeft) {
  TempDir dir;
  const std::string body(300000, 'x');
  WriteFile(dir.Sub("whole.deb"), body);
  WriteFile(dir.Sub("part.deb"), body.substr(0, 1000));
  WriteFile(dir.Sub("empty.deb"), "");
  WriteFile(dir.Sub("empty-listed"), "");
  WriteFile(dir.Sub("unlisted.deb"), body);
  ::symlink(dir.Sub("whole.deb").c_str(), dir.Sub("link.deb").c_str());
  ::mkdir(dir.Sub("dir.deb").c_str(), 0755);
  WriteFile(dir.Sub("dir.deb/inside"), "x");
  ::mkfifo(dir.Sub("fifo.deb").c_str(), 0644);
  entity::VersionFiles files{.Sums = platform::Sha256Sums{{"whole.deb", Sum(body)},
                                                          {"part.deb", Sum(body)},
                                                          {"empty.deb", Sum(body)},
                                                          {"empty-listed", Sum("")},
                                                          {"link.deb", Sum(body)},
                                                          {"dir.deb", Sum(body)},
                                                          {"fifo.deb", Sum(body)},
                                                          {"absent.deb", Sum(body)},
                                                          {"../outside", Sum(body)}},
                             .Size = 1 << 20,
                             .Stored = 0};

  ASSERT_TRUE(FindKeptFiles(dir.Path(), files));

  EXPECT_EQ(files.Stored, 301000);
  ASSERT_EQ(files.Kept.size(), 3u);
  EXPECT_TRUE(files.Kept.at("whole.deb").Whole);
  EXPECT_EQ(files.Kept.at("whole.deb").Bytes, 300000);
  EXPECT_TRUE(files.Kept.at("empty-listed").Whole);
  const entity::KeptFile& part = files.Kept.at("part.deb");
  EXPECT_FALSE(part.Whole);
  EXPECT_EQ(part.Bytes, 1000);
  ASSERT_NE(part.Hash, nullptr);
  part.Hash->Update(body.substr(1000));
  EXPECT_EQ(*part.Hash->HexDigest(), Sum(body));
  for (const char* gone : {"link.deb", "dir.deb", "fifo.deb", "unlisted.deb"}) {
    EXPECT_FALSE(Exists(dir.Sub(gone))) << gone;
  }
  for (const char* kept : {"whole.deb", "part.deb", "empty.deb"}) {
    EXPECT_TRUE(Exists(dir.Sub(kept))) << kept;
  }

  // A build that checks nothing keeps nothing.
  entity::VersionFiles plain{.Sums = std::nullopt, .Size = 1 << 20, .Stored = 0};
  ASSERT_TRUE(FindKeptFiles(dir.Path(), plain));
  EXPECT_TRUE(plain.Kept.empty());
  EXPECT_EQ(plain.Stored, 0);
}

// Parts whose bytes, with the whole files', already reach the version's Size
// can never be continued to anything that fits: they go, whole files stay.
TEST(KeptFilesTest, PartsThatReachTheSizeAreDropped) {
  TempDir dir;
  const std::string body(1000, 'x');
  WriteFile(dir.Sub("whole.deb"), body);
  WriteFile(dir.Sub("part.deb"), std::string(600, 'y'));
  WriteFile(dir.Sub("stretched"), std::string(2000, 'z'));
  // 3600 bytes kept: a Size above them keeps them, one they reach does not.
  for (std::int64_t size : {3601, 3600}) {
    SCOPED_TRACE(size);
    entity::VersionFiles files{
        .Sums = platform::Sha256Sums{{"whole.deb", Sum(body)}, {"part.deb", Sum(body)}, {"stretched", Sum(body)}},
        .Size = size,
        .Stored = 0};
    ASSERT_TRUE(FindKeptFiles(dir.Path(), files));
    if (size == 3601) {
      EXPECT_EQ(files.Stored, 3600);
      EXPECT_EQ(files.Kept.size(), 3u);
      continue;
    }
    EXPECT_EQ(files.Stored, 1000);
    ASSERT_EQ(files.Kept.size(), 1u);
    EXPECT_TRUE(files.Kept.at("whole.deb").Whole);
    EXPECT_FALSE(Exists(dir.Sub("part.deb")));
    EXPECT_FALSE(Exists(dir.Sub("stretched")));
  }
}

}  // namespace
}  // namespace kelvo::storage
