// The board's own state: the installed-version file, the per-version scratch
// directories below the download directory, and the wallpaper script.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "platform/error.h"
#include "service/ports.h"

namespace kelvo::storage {

// The OS image's script that redraws the version on the desktop wallpaper.
inline const std::string kelvoWallpaperPath = "/usr/local/scripts/startChangeWallpaper.sh";

// Far beyond any version name (a name's scratch directory must fit in a
// path). An installed-version file beyond this, or a link to an endless file,
// is refused rather than read until the memory runs out.
inline constexpr std::size_t kMaxVersionFileSize = 1 << 20;

// Every operation goes straight to the file system (or starts the wallpaper
// script) and hands failures back unchanged. Version names are held to the
// name rule: a name whose path would not lie strictly below
// DownloadVersionDir is refused before anything is touched.
class LocalStorage final : public service::LocalStorage {
 public:
  // `wallpaperPath` is a seam for tests; NewLocalStorage uses kelvoWallpaperPath.
  LocalStorage(config::Config cfg, std::string wallpaperPath);

  // Starts the wallpaper script without arguments and waits for it.
  platform::Status ChangeWallpaper() override;
  // Creates the single directory DownloadVersionDir/<version> (mode 0644);
  // anything already there is an error ("mkdir <path>: <reason>").
  platform::Result<std::string> CreateVersionDir(const std::string& version) override;
  // The installed-version file's bytes exactly as stored; a file larger than
  // kMaxVersionFileSize fails with "read <path>: File too large".
  platform::Result<std::string> GetCurrentVersion() override;
  // Removes the version directory and everything below it without following
  // symbolic links; nothing there counts as success. With a release keyring,
  // the version's kept record is removed first (none is success).
  platform::Status RemoveVersionDir(const std::string& version) override;
  // Replaces the installed-version file's content with exactly `version`.
  // The replacement is atomic: on any failure the old content stays.
  platform::Status SetCurrentVersion(const std::string& version) override;
  // Whether anything exists at the version directory's path (links followed).
  bool VersionDirExist(const std::string& version) override;
  // statvfs of `versionDir`: f_bavail × f_frsize must be at least `bytes`
  // and entity::kSpaceReserve; a file system that cannot tell passes.
  platform::Status CheckRoom(const std::string& versionDir, std::int64_t bytes) override;
  // The record is KeptVersionsDir/<version>, holding KeptRecordText; the
  // directory must be a directory itself, not a link to one.
  std::optional<std::string> KeptVersionDir(const std::string& version, const std::string& sums) override;
  // Makes KeptVersionsDir (and its parent) when missing.
  platform::Status RecordKeptVersion(const std::string& version, const std::string& sums) override;
  // storage/kept_files.h, FindKeptFiles.
  platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files) override;

  // RemoveUpdateNotice of cfg.UpdateNoticePath.
  platform::Status RemoveUpdateNotice() override;
  // cfg.RebootRequiredPath there (anything under that name); its ".pkgs"
  // read up to 64 KiB, one name a line, blank lines and repeats dropped.
  std::optional<std::vector<std::string>> RebootRequired() override;

 private:
  config::Config cfg_;
  std::string wallpaperPath_;
};

std::unique_ptr<LocalStorage> NewLocalStorage(config::Config cfg);

}  // namespace kelvo::storage
