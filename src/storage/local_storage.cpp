#include "storage/local_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/name_rule.h"
#include "platform/process/child_process.h"
#include "storage/atomic_file.h"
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

Status LocalStorage::ChangeWallpaper() { return platform::RunChild(wallpaperPath_, {}); }

Result<std::string> LocalStorage::CreateVersionDir(const std::string& version) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  if (!versionDir) return Fail(versionDir.error());
  // Deliberately 0644, without search bits: only root, who passes that
  // check anyway, works in the scratch directory.
  int rc;
  do {
    rc = ::mkdir(versionDir->c_str(), 0644);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(SysError("mkdir", *versionDir, errno));
  return *versionDir;
}

Result<std::string> LocalStorage::GetCurrentVersion() {
  return platform::ReadFileUpTo(cfg_.KelvoOsVersionPath, kMaxVersionFileSize);
}

Status LocalStorage::RemoveVersionDir(const std::string& version) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  if (!versionDir) return Fail(versionDir.error());
  return RemoveTree(*versionDir);
}

Status LocalStorage::SetCurrentVersion(const std::string& version) {
  return ReplaceFileAtomically(cfg_.KelvoOsVersionPath, version, 0644);
}

bool LocalStorage::VersionDirExist(const std::string& version) {
  auto versionDir = platform::ChildPath(cfg_.DownloadVersionDir, version);
  if (!versionDir) return false;
  struct stat st {};
  return ::stat(versionDir->c_str(), &st) == 0;
}

Status LocalStorage::RemoveUpdateNotice() { return storage::RemoveUpdateNotice(cfg_.UpdateNoticePath); }

}  // namespace kelvo::storage
