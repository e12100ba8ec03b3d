/*
 * Keeps what an update leaves on disk between runs: a version's scratch directory, the record
 * saying which release that directory was filled for, and the file naming the current version. The
 * paths come from the configuration, and the methods look at the disk afresh on each call, caching
 * nothing. The record ties the rest together: RecordKeptVersion writes it, KeptVersionDir hands a
 * directory back only while it matches, and RemoveVersionDir deletes it ahead of the files. It
 * must therefore be written before the first download into a new directory.
 */
#include "storage/local_storage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "entity/download.h"
#include "platform/files.h"
#include "platform/name_rule.h"
#include "platform/process/child_process.h"
#include "storage/atomic_file.h"
#include "storage/kept_files.h"
#include "storage/remove_tree.h"
#include "storage/update_notice.h"

namespace kelvo::storage {

using platform::Fail;
using platform::Result;
using platform::Status;
using platform::SysError;

LocalStorage::LocalStorage(config::Config cfg, std::string wallpaperPath)
    : cfg_(std::move(cfg)), wallpaperPath_(std::move(wallpaperPath)) {}

std::unique_ptr<LocalStorage> NewLocalStorage(config::Config cfg) {
  return std::make_unique<LocalStorage>(std::move(cfg), kelvoWallpaperPath);
}

// The path names a program, run as a child without arguments, not a picture.
Status LocalStorage::ChangeWallpaper() { return platform::RunChild(wallpaperPath_, {}); }

Result<std::string> LocalStorage::CreateVersionDir(const std::string& version) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  if (!versionDir) return Fail(versionDir.error());
  // Deliberately 0644, without search bits: only root, who passes that
  // check anyway, works in the scratch directory.
  KELVO_TRY(platform::MakeDir(*versionDir, 0644));
  return *versionDir;
}

Result<std::string> LocalStorage::GetCurrentVersion() {
  return platform::ReadFileUpTo(cfg_.KelvoOsVersionPath, kMaxVersionFileSize);
}

Status LocalStorage::RemoveVersionDir(const std::string& version) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  if (!versionDir) return Fail(versionDir.error());
  // The record goes first: a record must never outlive the files it speaks
  // of and vouch for a directory made afresh later. In a build that checks
  // nothing too: one left by an earlier signed build would otherwise vouch
  // for what this build put there.
  auto record = platform::ChildPath(cfg_.KeptVersionsDir, version);
  if (!record) return Fail(record.error());
  // ENOENT and ENOTDIR mean there is no record to remove, so the removal goes on. On any other
  // error it stops here with the files untouched, since the record still speaks of them.
  if (::unlink(record->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return Fail(SysError("remove", *record, errno));
  }
  return RemoveTree(*versionDir);
}

Status LocalStorage::SetCurrentVersion(const std::string& version) {
  return ReplaceFileAtomically(cfg_.KelvoOsVersionPath, version, 0644);
}

// Follows links and takes any file type, so true does not mean the directory can be reused;
// KeptVersionDir decides that.
bool LocalStorage::VersionDirExist(const std::string& version) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  if (!versionDir) return false;
  struct stat st {};
  return ::stat(versionDir->c_str(), &st) == 0;
}

std::optional<std::string> LocalStorage::KeptVersionDir(const std::string& version, const std::string& sums) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  auto record = platform::ChildPath(cfg_.KeptVersionsDir, version);
  if (!versionDir || !record) return std::nullopt;
  struct stat st {};
  // With lstat a link under this name is turned down even when it leads to a directory.
  if (::lstat(versionDir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const std::string want = KeptRecordText(version, sums);
  // The expected text is built first, so that its length bounds the read: version "1.2" with sums
  // "ab" makes "1.2\nab\n", 7 bytes. A missing record and one for other sums give the same empty
  // answer.
  auto text = platform::ReadFileUpTo(*record, want.size());
  if (!text || *text != want) return std::nullopt;
  return *versionDir;
}

Status LocalStorage::RecordKeptVersion(const std::string& version, const std::string& sums) {
  auto record = platform::ChildPath(cfg_.KeptVersionsDir, version);
  if (!record) return Fail(record.error());
  const std::string& dir = cfg_.KeptVersionsDir;
  // "/var/lib/x/kept" gives "/var/lib/x", which has to be made first. For "/kept" the parent is
  // empty and the loop skips it.
  const std::string parent = dir.substr(0, dir.rfind('/'));
  for (const std::string& made : {parent, dir}) {
    if (made.empty()) continue;
    if (auto status = platform::MakeDirUnlessPresent(made, 0755); !status) return Fail(status.error());
  }
  return ReplaceFileAtomically(*record, KeptRecordText(version, sums), 0644);
}

Status LocalStorage::FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files) {
  // Without the qualifier the name would find this method and call itself for ever.
  return storage::FindKeptFiles(versionDir, files);
}

platform::Status LocalStorage::CheckRoom(const std::string& versionDir, std::int64_t bytes) {
  struct statvfs fs {};
  // When the free space cannot be learned, the check passes rather than blocking the update.
  if (::statvfs(versionDir.c_str(), &fs) != 0) return {};
  // f_bavail leaves out the blocks reserved for root. The cast comes before the product, which
  // could overflow a 32-bit type.
  const auto available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  // A negative count is taken as 0; cast to unsigned as it is, it would become an enormous need.
  const auto needed = static_cast<unsigned long long>(std::max<std::int64_t>(bytes, 0)) + entity::kSpaceReserve;
  if (needed <= available) return {};
  constexpr unsigned long long kMiB = 1 << 20;
  // Rounded so that the figures never make the room look larger than it is.
  return platform::Fail(platform::Error::New(fmt::format(
      "недостаточно места: файлам версии нужно {} МиБ (ключ Size) и ещё {} МиБ запаса, а в {} свободно {} МиБ",
      (static_cast<unsigned long long>(std::max<std::int64_t>(bytes, 0)) + kMiB - 1) / kMiB,
      entity::kSpaceReserve / kMiB, versionDir, available / kMiB)));
}

Status LocalStorage::RemoveUpdateNotice() { return storage::RemoveUpdateNotice(cfg_.UpdateNoticePath); }

// No value means no reboot is asked for; an empty list means one is, with no package named.
std::optional<std::vector<std::string>> LocalStorage::RebootRequired() {
  struct stat st {};
  if (::lstat(cfg_.RebootRequiredPath.c_str(), &st) != 0) return std::nullopt;
  std::vector<std::string> packages;
  // Written by many packages' hooks, each appending its name.
  auto listed = platform::ReadFileUpTo(cfg_.RebootRequiredPath + ".pkgs", 64 * 1024);
  if (!listed) return packages;
  std::size_t start = 0;
  while (start < listed->size()) {
    std::size_t end = listed->find('\n', start);
    if (end == std::string::npos) end = listed->size();
    std::string name = listed->substr(start, end - start);
    // Steps past the newline; after a last line without one, start exceeds the size and the loop
    // ends.
    start = end + 1;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\t')) name.pop_back();
    // Blank lines and repeats are dropped, first-seen order kept: "a\nb \r\n\na" gives a, b.
    if (!name.empty() && std::find(packages.begin(), packages.end(), name) == packages.end()) {
      packages.push_back(std::move(name));
    }
  }
  return packages;
}

}  // namespace kelvo::storage
