/*
 * Exercises the storage class on a real directory tree and judges it by reading that tree back
 * with plain file helpers. Tests adjust the fixture's configuration first and then build a storage
 * object from it, because the object receives its own copy. Directory listings are compared as
 * whole sets, so a leftover temporary file fails a test as surely as a missing entry does. The
 * disk-full and read-only cases run in a private mount namespace: their body returns an empty
 * string for success or a description of what went wrong, and the test is skipped where no such
 * namespace can be had.
 */
#include "storage/local_storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "support/private_mounts.h"
#include "support/scoped_state.h"
#include "support/temp_dir.h"

namespace kelvo::storage {
namespace {

using testing::Exists;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The names include "." and "..", so an empty directory gives two entries, while one that is
// missing or cannot be opened gives an empty set. A set also makes comparisons independent of the
// order readdir returns.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// A download directory `dl` and an installed-version file `board/version`,
// with a sibling `outside` that no operation may ever touch.
class LocalStorageTest : public ::testing::Test {
 protected:
  // Only the directories and outside/keep are made. The version file does not exist until a test
  // writes it, so a test's first SetCurrentVersion creates the file instead of replacing one.
  LocalStorageTest() {
    ::mkdir(tmp_.Sub("dl").c_str(), 0755);
    ::mkdir(tmp_.Sub("board").c_str(), 0755);
    ::mkdir(tmp_.Sub("outside").c_str(), 0755);
    WriteFile(tmp_.Sub("outside/keep"), "keep");
    cfg_.DownloadVersionDir = tmp_.Sub("dl");
    cfg_.KelvoOsVersionPath = tmp_.Sub("board/version");
  }

  // Copies cfg_ as it is at the call, so a later change to cfg_ needs a new object. The wallpaper
  // script is not created here; a test that wants it to run has to write it first.
  LocalStorage Storage() { return LocalStorage(cfg_, tmp_.Sub("wallpaper.sh")); }

  TempDir tmp_;
  config::Config cfg_;
};

// Spells the path out so that a change to the constant is noticed. The script itself is not
// started.
TEST_F(LocalStorageTest, NewLocalStorageUsesTheImagesWallpaperScript) {
  EXPECT_EQ(kelvoWallpaperPath, "/usr/local/scripts/startChangeWallpaper.sh");
  EXPECT_NE(NewLocalStorage(cfg_), nullptr);
}

TEST_F(LocalStorageTest, CurrentVersionRoundTripsAnyBytesExactly) {
  auto storage = Storage();
  // The order matters, since all cases replace the same file in turn. The length 9 takes the eight
  // bytes written plus the literal's closing NUL, so that value both begins and ends with a NUL.
  // The case of 1 << 20 bytes is exactly kMaxVersionFileSize, the longest content that can still
  // be read back.
  const std::string cases[] = {
      "1.2.3-15.01.24",
      "",
      "1.2.3-15.01.24\n",
      std::string("\0\xff\r\n\"bin", 9),
      "Версия 2",
      std::string(1 << 20, 'v'),
      "1",  // shorter than what came before: no trace of the longer one
  };
  for (const auto& name : cases) {
    // The size labels a failure because the values hold raw bytes and a mebibyte of text. Size 14
    // stands for two cases: the first name, and the Cyrillic one with six letters of two bytes
    // each plus two ASCII characters.
    SCOPED_TRACE(name.size());
    ASSERT_TRUE(storage.SetCurrentVersion(name));
    // The file is checked by the helper as well as by GetCurrentVersion, so a change made on
    // writing and undone on reading would still show.
    EXPECT_EQ(ReadFile(cfg_.KelvoOsVersionPath), name);
    auto got = storage.GetCurrentVersion();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, name);
  }
  // Nothing but the file itself is left in its directory.
  EXPECT_EQ(Listing(tmp_.Sub("board")), (std::set<std::string>{".", "..", "version"}));
}

// The two failures come from different steps. A missing file already fails in open, while a
// directory can be opened for reading and fails only at the first read, hence the different first
// word of the message.
TEST_F(LocalStorageTest, GetCurrentVersionReturnsTheOpenOrReadError) {
  auto storage = Storage();
  auto missing = storage.GetCurrentVersion();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + cfg_.KelvoOsVersionPath + ": No such file or directory");

  ::mkdir(cfg_.KelvoOsVersionPath.c_str(), 0755);
  auto dir = storage.GetCurrentVersion();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "read " + cfg_.KelvoOsVersionPath + ": Is a directory");
}

TEST_F(LocalStorageTest, GetCurrentVersionRefusesAFileFarLongerThanAnyName) {
  auto storage = Storage();
  // Both sides of the limit are tried: 1048576 bytes are returned whole, and one byte more is
  // refused rather than cut short.
  WriteFile(cfg_.KelvoOsVersionPath, std::string(kMaxVersionFileSize, 'v'));
  auto longest = storage.GetCurrentVersion();
  ASSERT_TRUE(longest) << longest.error().Text();
  EXPECT_EQ(longest->size(), kMaxVersionFileSize);

  const std::string tooLarge = "read " + cfg_.KelvoOsVersionPath + ": File too large";
  WriteFile(cfg_.KelvoOsVersionPath, std::string(kMaxVersionFileSize + 1, 'v'));
  auto longer = storage.GetCurrentVersion();
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().Text(), tooLarge);

  // A link to an endless file ends too, instead of filling the memory.
  ::unlink(cfg_.KelvoOsVersionPath.c_str());
  // The size a device reports says nothing about how much it will deliver, so this case passes
  // only if the limit is applied to the bytes actually read.
  ASSERT_EQ(::symlink("/dev/zero", cfg_.KelvoOsVersionPath.c_str()), 0);
  auto endless = storage.GetCurrentVersion();
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().Text(), tooLarge);
}

TEST_F(LocalStorageTest, SetCurrentVersionKeepsModeAndOwnerOfExistingFileAndUsesMaskedDefaultForNewOne) {
  auto storage = Storage();
  kelvo::testing::ScopedUmask mask(027);  // for both writes below
  ASSERT_TRUE(storage.SetCurrentVersion("1.0.0-01.01.24"));
  // A new file starts from 0666, and the mask 027 leaves 0640.
  EXPECT_EQ(ModeOf(cfg_.KelvoOsVersionPath), 0640);

  ::chmod(cfg_.KelvoOsVersionPath.c_str(), 0604);
  // Giving a file to another owner takes root, so the ownership half of the test is left out for
  // other users; the mode is checked either way.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(cfg_.KelvoOsVersionPath.c_str(), 1234, 4321), 0);
  }
  ASSERT_TRUE(storage.SetCurrentVersion("1.0.1-02.01.24"));
  // The mask 027 is still in force and would turn 0604 into 0600, so this passes only if the old
  // file's mode is put on the replacement without being masked.
  EXPECT_EQ(ModeOf(cfg_.KelvoOsVersionPath), 0604);
  struct stat st {};
  ASSERT_EQ(::stat(cfg_.KelvoOsVersionPath.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(uid_t{1234}, gid_t{4321}));
  }
  EXPECT_EQ(ReadFile(cfg_.KelvoOsVersionPath), "1.0.1-02.01.24");
}

// Renaming a new file over the link's own name would replace the link and leave the target old.
// The write therefore has to resolve the link first, and lstat confirms that the link is still
// one.
TEST_F(LocalStorageTest, SetCurrentVersionThroughALinkChangesTheLinksTarget) {
  WriteFile(tmp_.Sub("outside/real"), "old");
  ::symlink(tmp_.Sub("outside/real").c_str(), cfg_.KelvoOsVersionPath.c_str());
  ASSERT_TRUE(Storage().SetCurrentVersion("new"));
  EXPECT_EQ(ReadFile(tmp_.Sub("outside/real")), "new");
  struct stat st {};
  ASSERT_EQ(::lstat(cfg_.KelvoOsVersionPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LocalStorageTest, SetCurrentVersionThroughADanglingLinkCreatesTheTarget) {
  // The relative target counts from the directory holding the link, so ../outside/new-rel is
  // resolved from board. In the two-hop case the first target is itself a dangling link, and the
  // content must land at the end of the chain.
  struct Case {
    const char* Name;
    std::string Target;   // as written in the link
    std::string Written;  // where the content must land
  } cases[] = {
      {"absolute", tmp_.Sub("outside/new-abs"), tmp_.Sub("outside/new-abs")},
      {"relative", "../outside/new-rel", tmp_.Sub("outside/new-rel")},
      {"two hops", tmp_.Sub("outside/hop"), tmp_.Sub("outside/last")},
  };
  ::symlink(tmp_.Sub("outside/last").c_str(), tmp_.Sub("outside/hop").c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(cfg_.KelvoOsVersionPath.c_str());
    ASSERT_EQ(::symlink(c.Target.c_str(), cfg_.KelvoOsVersionPath.c_str()), 0);
    ASSERT_TRUE(Storage().SetCurrentVersion("new"));
    EXPECT_EQ(ReadFile(c.Written), "new");
    char buf[4096];
    const ssize_t n = ::readlink(cfg_.KelvoOsVersionPath.c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    // readlink adds no terminating NUL, so the length it returned bounds the string. An unchanged
    // target shows that the link was followed and not rewritten.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.Target);
  }
}

// A run killed between creating its temporary file and renaming it leaves
// that file; the next write clears what a writer that is gone left, and
// nothing else: not a live writer's file, not other names, not what a link
// there points to, not a directory.
TEST_F(LocalStorageTest, SetCurrentVersionClearsTemporaryFilesOfWritersThatAreGone) {
  // Obtains a process number that belongs to nobody. The child must be reaped by waitpid, because
  // until then it remains as a zombie and its number still counts as in use. It leaves through
  // _exit so that it does not run the test program's exit handlers or flush its copied buffers.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The parent process serves as a live writer other than the test itself.
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  const std::string board = tmp_.Sub("board");
  // The number after "tmp-" is the writer's process. Three entries carry the dead one: this file
  // and the link below must go, while the directory must stay.
  WriteFile(board + "/.version.tmp-" + dead + "-0-1f", "1.1.0");
  ASSERT_EQ(::symlink(tmp_.Sub("outside/keep").c_str(), (board + "/.version.tmp-" + dead + "-1-2").c_str()), 0);
  ASSERT_EQ(::mkdir((board + "/.version.tmp-" + dead + "-2-3").c_str(), 0755), 0);
  // Each name misses the rule in one way: a live parent, this very process, no number, an empty
  // number, another file's prefix, and no leading dot. The last two carry the dead process number,
  // so the prefix has to be compared as well.
  const std::set<std::string> kept = {".version.tmp-" + alive + "-0-1",
                                      ".version.tmp-" + std::to_string(::getpid()) + "-7-1",
                                      ".version.tmp-x",
                                      ".version.tmp--1-1",
                                      ".other.tmp-" + dead + "-0-1",
                                      "version.tmp-" + dead + "-0-1"};
  for (const auto& name : kept) WriteFile(board + "/" + name, "x");

  ASSERT_TRUE(Storage().SetCurrentVersion("1.2.0"));

  std::set<std::string> expected = kept;
  expected.insert({".", "..", "version", ".version.tmp-" + dead + "-2-3"});
  EXPECT_EQ(Listing(board), expected);
  EXPECT_EQ(ReadFile(board + "/version"), "1.2.0");
  EXPECT_EQ(ReadFile(tmp_.Sub("outside/keep")), "keep");
}

TEST_F(LocalStorageTest, SetCurrentVersionInAPathThroughAFileFails) {
  WriteFile(tmp_.Sub("board/file"), "x");
  cfg_.KelvoOsVersionPath = tmp_.Sub("board/file/version");
  auto st = Storage().SetCurrentVersion("1");
  ASSERT_FALSE(st);
  // The message is matched only at its two ends, because the name of the file that could not be
  // opened is not fixed by this test.
  EXPECT_TRUE(st.error().Text().starts_with("open " + tmp_.Sub("board/file/")));
  EXPECT_TRUE(st.error().Text().ends_with(": Not a directory"));
  EXPECT_EQ(ReadFile(tmp_.Sub("board/file")), "x");
}

// The write that fails part-way: the disk fills up while the new name is
// written. Truncating the old file first would have lost the installed
// version; the old content must survive and no temporary file may remain.
TEST_F(LocalStorageTest, SetCurrentVersionOnAFullDiskKeepsTheOldContent) {
  const std::string board = tmp_.Sub("board");
  const std::string path = cfg_.KelvoOsVersionPath;
  auto storage = Storage();
  auto report = testing::InPrivateMountNamespace([&]() -> std::string {
    // The mount hides the fixture's board directory, so the old version has to be written after
    // it, and before the filler takes the remaining space.
    if (auto e = testing::MountTmpfs(board, "64k"); !e.empty()) return e;
    WriteFile(path, "1.0.0-01.01.24");
    if (auto e = testing::FillUp(board + "/filler"); !e.empty()) return e;
    // 32 KiB would fit an empty file system of 64 KiB, so it is the filler that makes this write
    // fail.
    auto st = storage.SetCurrentVersion(std::string(32 * 1024, '2'));
    if (st) return "SetCurrentVersion succeeded on a full disk";
    if (!st.error().Text().ends_with(": No space left on device")) return "unexpected error: " + st.error().Text();
    // Shortened because the unexpected content could be the whole 32 KiB.
    if (ReadFile(path) != "1.0.0-01.01.24") return "old content lost: " + ReadFile(path).substr(0, 40);
    if (Listing(board) != std::set<std::string>{".", "..", "version", "filler"}) return "temporary file left";
    return "";
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*report, "");
}

TEST_F(LocalStorageTest, SetCurrentVersionOnAReadOnlyDirectoryKeepsTheOldContent) {
  const std::string board = tmp_.Sub("board");
  WriteFile(cfg_.KelvoOsVersionPath, "1.0.0-01.01.24");
  auto storage = Storage();
  auto report = testing::InPrivateMountNamespace([&]() -> std::string {
    if (auto e = testing::BindReadOnly(board); !e.empty()) return e;
    auto st = storage.SetCurrentVersion("2.0.0-01.02.24");
    if (st) return "SetCurrentVersion succeeded on a read-only directory";
    // The path in the error is that of the temporary file, which shows that the write stops at
    // creating it, before the installed-version file is involved.
    if (!st.error().Text().starts_with("open " + board + "/.version.tmp-") ||
        !st.error().Text().ends_with(": Read-only file system")) {
      return "unexpected error: " + st.error().Text();
    }
    return "";
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*report, "");
  // Checked outside the namespace, where the read-only mount does not apply and the directory
  // itself is seen.
  EXPECT_EQ(ReadFile(cfg_.KelvoOsVersionPath), "1.0.0-01.01.24");
  EXPECT_EQ(Listing(board), (std::set<std::string>{".", "..", "version"}));
}

TEST_F(LocalStorageTest, CreateVersionDirMakesOneLevelWithMode0644) {
  auto storage = Storage();
  // Called on the spot so that the cleared umask covers this one creation only. The mode 0644 is
  // then the one asked for, whatever mask the tests were started with.
  auto path = [&] {
    kelvo::testing::ScopedUmask mask(0);
    return storage.CreateVersionDir("1.2.3-15.01.24");
  }();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp_.Sub("dl/1.2.3-15.01.24"));
  EXPECT_EQ(ModeOf(*path), 0644);

  // A version's directory is one entry of the directory, never a path, even
  // one that stays below it.
  ASSERT_TRUE(storage.CreateVersionDir("a"));
  // The directory a exists by now, so a plain mkdir of a/b could succeed; the refusal has to come
  // from the name rule and not from a missing parent.
  for (const std::string name : {"a/b", "a//./b", "sbin/1.2.3-15.01.24/.."}) {
    SCOPED_TRACE(name);
    auto nested = storage.CreateVersionDir(name);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().Text(), "имя \"" + name + "\" недопустимо: в имени директории не может быть \"/\"");
  }
}

TEST_F(LocalStorageTest, CreateVersionDirRefusesWhateverIsAlreadyThere) {
  ::mkdir(tmp_.Sub("dl/dir").c_str(), 0755);
  WriteFile(tmp_.Sub("dl/file"), "f");
  ::symlink(tmp_.Sub("nowhere").c_str(), tmp_.Sub("dl/dangling").c_str());
  auto storage = Storage();
  for (const char* name : {"dir", "file", "dangling"}) {
    SCOPED_TRACE(name);
    auto r = storage.CreateVersionDir(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "mkdir " + tmp_.Sub("dl/") + name + ": File exists");
  }
  // mkdir does not follow a link in the last part of its path, so the dangling link counts as
  // something already there and its target is not created.
  EXPECT_FALSE(Exists(tmp_.Sub("nowhere")));
}

TEST_F(LocalStorageTest, VersionDirExistFollowsLinksAndCountsAnyObject) {
  ::mkdir(tmp_.Sub("dl/dir").c_str(), 0755);
  WriteFile(tmp_.Sub("dl/file"), "f");
  ::symlink(tmp_.Sub("nowhere").c_str(), tmp_.Sub("dl/dangling").c_str());
  ::symlink(tmp_.Sub("outside").c_str(), tmp_.Sub("dl/link").c_str());
  auto storage = Storage();
  EXPECT_TRUE(storage.VersionDirExist("dir"));
  EXPECT_TRUE(storage.VersionDirExist("file"));
  EXPECT_TRUE(storage.VersionDirExist("link"));
  // False does not promise that the name is free: CreateVersionDir still fails on a dangling link
  // with "File exists".
  EXPECT_FALSE(storage.VersionDirExist("dangling"));
  EXPECT_FALSE(storage.VersionDirExist("missing"));
  EXPECT_FALSE(storage.VersionDirExist("file/x"));
}

TEST_F(LocalStorageTest, RemoveVersionDirRemovesTheTreeButNoLinkTargets) {
  const std::string v = tmp_.Sub("dl/v");
  ::mkdir(v.c_str(), 0644);  // as the scratch directory is made: no search bits
  ::mkdir((v + "/sub").c_str(), 0755);
  ::mkdir((v + "/sub/deeper").c_str(), 0000);
  WriteFile(v + "/a.deb", "deb");
  WriteFile(v + "/sub/deeper/x", "x", 0000);
  ::symlink(tmp_.Sub("outside").c_str(), (v + "/to-outside").c_str());
  ::symlink(tmp_.Sub("outside/keep").c_str(), (v + "/sub/to-keep").c_str());
  ::symlink(tmp_.Sub("outside").c_str(), tmp_.Sub("dl/link").c_str());
  WriteFile(tmp_.Sub("dl/plain"), "p");
  auto storage = Storage();

  // Four things can stand at a version's path, and removal succeeds for each: a tree, a plain
  // file, a link, of which only the link itself goes, and nothing at all.
  ASSERT_TRUE(storage.RemoveVersionDir("v"));
  EXPECT_FALSE(Exists(v));
  ASSERT_TRUE(storage.RemoveVersionDir("plain"));
  EXPECT_FALSE(Exists(tmp_.Sub("dl/plain")));
  ASSERT_TRUE(storage.RemoveVersionDir("link"));
  EXPECT_FALSE(Exists(tmp_.Sub("dl/link")));
  ASSERT_TRUE(storage.RemoveVersionDir("missing"));

  // Three links led to outside or to this file, so its survival shows that none of them was
  // followed.
  EXPECT_EQ(ReadFile(tmp_.Sub("outside/keep")), "keep");
  EXPECT_EQ(Listing(tmp_.Sub("dl")), (std::set<std::string>{".", ".."}));
}

// A signed build's record of a kept scratch directory: written atomically
// (its directories made as needed), read back only for the very version and
// Sums it names and only beside a real directory, and removed before the
// directory goes. A build that checks nothing never touches records.
TEST_F(LocalStorageTest, AKeptDirectoryIsKeptOnlyForTheReleaseItsRecordNames) {
  // 64 characters is the length of a SHA-256 sum in hex. The two values differ so that one version
  // name can be tried with the right and the wrong release.
  const std::string sumsA(64, 'a'), sumsB(64, 'b');
  cfg_.ReleaseKeyring = tmp_.Sub("keyring.gpg");
  cfg_.KeptVersionsDir = tmp_.Sub("state/kept");
  const std::string record = tmp_.Sub("state/kept/v1");
  auto storage = Storage();

  ASSERT_TRUE(storage.RecordKeptVersion("v1", sumsA));
  // The record is the name and the sums, each ended by a newline: 2 + 1 + 64 + 1 = 68 bytes here.
  EXPECT_EQ(ReadFile(record), "v1\n" + sumsA + "\n");
  EXPECT_EQ(ModeOf(record), 0644);
  EXPECT_EQ(storage.KeptVersionDir("v1", sumsA), std::nullopt) << "no directory yet";
  ASSERT_EQ(::mkdir(tmp_.Sub("dl/v1").c_str(), 0644), 0);
  EXPECT_EQ(storage.KeptVersionDir("v1", sumsA), tmp_.Sub("dl/v1"));
  EXPECT_EQ(storage.KeptVersionDir("v1", sumsB), std::nullopt);
  EXPECT_EQ(storage.KeptVersionDir("v1", ""), std::nullopt);
  // The record has to match as a whole. A missing last newline, an extra one, another version's
  // name and an empty file each make the directory count as not kept.
  for (const std::string& text : {"v1\n" + sumsA, "v1\n" + sumsA + "\n\n", "v2\n" + sumsA + "\n", std::string()}) {
    WriteFile(record, text);
    EXPECT_EQ(storage.KeptVersionDir("v1", sumsA), std::nullopt) << text;
  }
  // The loop left an empty record behind; recording again must replace it, with nothing but the
  // record itself left in its directory.
  ASSERT_TRUE(storage.RecordKeptVersion("v1", sumsB));
  EXPECT_EQ(storage.KeptVersionDir("v1", sumsB), tmp_.Sub("dl/v1"));
  EXPECT_EQ(Listing(tmp_.Sub("state/kept")), (std::set<std::string>{".", "..", "v1"}));

  // A link to a directory is no scratch directory this program made.
  ASSERT_TRUE(storage.RecordKeptVersion("v2", sumsA));
  ::symlink(tmp_.Sub("outside").c_str(), tmp_.Sub("dl/v2").c_str());
  EXPECT_EQ(storage.KeptVersionDir("v2", sumsA), std::nullopt);

  ASSERT_TRUE(storage.RemoveVersionDir("v1"));
  EXPECT_FALSE(Exists(record));
  EXPECT_FALSE(Exists(tmp_.Sub("dl/v1")));
  // With both the record and the directory gone, removing again is still a success.
  ASSERT_TRUE(storage.RemoveVersionDir("v1"));

  // The copy keeps the same directories and loses only the keyring, while cfg_ stays as it was for
  // the last step. The record and the link of v2 are still in place for this object to remove.
  config::Config unsigned_ = cfg_;
  unsigned_.ReleaseKeyring.clear();
  LocalStorage plain(unsigned_, tmp_.Sub("wallpaper.sh"));
  // A build that checks nothing removes a record a signed one left: it must
  // not vouch for what this build puts there.
  ASSERT_TRUE(plain.RemoveVersionDir("v2"));
  EXPECT_FALSE(Exists(tmp_.Sub("state/kept/v2")));

  // A state directory that cannot be made.
  WriteFile(tmp_.Sub("file"), "f");
  cfg_.KeptVersionsDir = tmp_.Sub("file/kept");
  // Needs a new object, since the earlier one still holds the old KeptVersionsDir.
  auto failed = Storage().RecordKeptVersion("v1", sumsA);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "mkdir " + tmp_.Sub("file/kept") + ": Not a directory");
}

TEST_F(LocalStorageTest, RemoveVersionDirStopsAtAnEntryThatCannotGo) {
  const std::string v = tmp_.Sub("dl/v");
  ::mkdir(v.c_str(), 0755);
  WriteFile(v + "/a", "a");
  auto storage = Storage();
  auto report = testing::InPrivateMountNamespace([&]() -> std::string {
    if (auto e = testing::BindReadOnly(v); !e.empty()) return e;
    auto st = storage.RemoveVersionDir("v");
    if (st) return "removal succeeded on a read-only directory";
    // The directory holds a single entry, so it is certain which one the error names: the entry
    // that could not be unlinked, not the directory being removed.
    if (st.error().Text() != "remove " + v + "/a: Read-only file system") return "unexpected: " + st.error().Text();
    return "";
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*report, "");
  EXPECT_TRUE(Exists(v + "/a"));
}

TEST_F(LocalStorageTest, RefusedNamesTouchNothing) {
  ::symlink("..", tmp_.Sub("dl/up").c_str());
  auto storage = Storage();
  const std::set<std::string> before = Listing(tmp_.Path());
  using namespace std::string_literals;
  // Cut at their NUL, the last ones would reach dl itself, its parent (with
  // "outside" in it) or a link to it.
  for (const std::string& name :
       {""s, "."s, ".."s, "../outside"s, "../outside/keep"s, "a/../.."s, "./"s, "/..//../outside"s, "x/../../dl"s,
        ".\0v9.0.0_d01.01.24"s, "..\0"s, "up\0/x"s, "\0"s}) {
    // The s literals carry their length, so the embedded NULs reach the storage; plain C strings
    // would end at the first one. PrintToString makes those bytes visible in a failure message.
    SCOPED_TRACE(::testing::PrintToString(name));
    auto created = storage.CreateVersionDir(name);
    ASSERT_FALSE(created);
    EXPECT_FALSE(storage.RemoveVersionDir(name));
    EXPECT_FALSE(storage.VersionDirExist(name));
  }
  // The upper listing would show a directory created or removed beside dl, and the next one shows
  // that the link up survived the name that begins with it.
  EXPECT_EQ(Listing(tmp_.Path()), before);
  EXPECT_EQ(Listing(tmp_.Sub("dl")), (std::set<std::string>{".", "..", "up"}));
  EXPECT_EQ(ReadFile(tmp_.Sub("outside/keep")), "keep");
  // Names written into the installed-version file are content, not paths.
  ASSERT_TRUE(storage.SetCurrentVersion("../outside/keep"));
  EXPECT_EQ(ReadFile(tmp_.Sub("outside/keep")), "keep");
}

TEST_F(LocalStorageTest, ChangeWallpaperRunsTheScriptWithoutArguments) {
  auto storage = Storage();
  // The script does not exist yet, so the failure is in starting it; the next one comes from a
  // script that ran and returned a nonzero status.
  auto missing = storage.ChangeWallpaper();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "fork/exec " + tmp_.Sub("wallpaper.sh") + ": No such file or directory");

  // The script writes its argument count to a file before it exits with 3, so one run tests the
  // arguments, the waiting and the status.
  WriteFile(tmp_.Sub("wallpaper.sh"), "#!/bin/sh\necho \"$#\" > " + tmp_.Sub("ran") + "\nexit 3\n", 0755);
  auto failed = storage.ChangeWallpaper();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "exit status 3");
  // The count is 0, and the file is complete as soon as the call returns because ChangeWallpaper
  // waits for the script.
  EXPECT_EQ(ReadFile(tmp_.Sub("ran")), "0\n");

  WriteFile(tmp_.Sub("wallpaper.sh"), "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_TRUE(storage.ChangeWallpaper());
}

// The room is the file system's as statvfs tells it, in MiB rounded so that
// it never looks larger than it is.
TEST_F(LocalStorageTest, CheckRoomNamesWhatTheVersionNeedsAndWhatIsFree) {
  auto storage = NewLocalStorage(cfg_);
  EXPECT_TRUE(storage->CheckRoom(tmp_.Path(), 0));
  // 1 << 50 bytes are 1073741824 MiB, and the one byte more is rounded up to 1073741825. The need
  // is rounded up so that the message does not understate it, and the reserve is named separately.
  auto full = storage->CheckRoom(tmp_.Path(), (std::int64_t{1} << 50) + 1);
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().Text(),
              ::testing::MatchesRegex("недостаточно места: файлам версии нужно 1073741825 МиБ \\(ключ Size\\) и ещё "
                                      "1 МиБ запаса, а в " +
                                      tmp_.Path() + " свободно [0-9]+ МиБ"));
  // What cannot be measured is left to the writes.
  EXPECT_TRUE(storage->CheckRoom(tmp_.Sub("missing"), INT64_MAX - (1 << 20)));
}

}  // namespace
}  // namespace kelvo::storage
