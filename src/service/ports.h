// What the update dialogue needs from the board, the server and the user.
// Adapters in storage/ and whiptail/ implement these; tests hand in fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/signed_files.h"
#include "entity/version_section.h"
#include "platform/error.h"

namespace kelvo::service {

class LocalStorage {
 public:
  virtual ~LocalStorage() = default;
  virtual platform::Status ChangeWallpaper() = 0;
  // Creates the scratch directory of `version` and returns its path.
  virtual platform::Result<std::string> CreateVersionDir(const std::string& version) = 0;
  virtual platform::Result<std::string> GetCurrentVersion() = 0;
  virtual platform::Status RemoveVersionDir(const std::string& version) = 0;
  virtual platform::Status SetCurrentVersion(const std::string& version) = 0;
  virtual bool VersionDirExist(const std::string& version) = 0;
  // Removes the login notice of a newer version; none there is success.
  virtual platform::Status RemoveUpdateNotice() = 0;
};

class RemoteStorage {
 public:
  virtual ~RemoteStorage() = default;
  // The server's versions in table order, each with its installers.
  virtual platform::Result<std::vector<entity::VersionSection>> GetVersionList() = 0;
  // The verified list of sums of `section`'s files and their Size, for every
  // download of the version to match; nothing when the program checks no
  // signatures. An error refuses the version.
  virtual platform::Result<std::optional<entity::SignedFiles>> GetVersionSums(
      const entity::VersionSection& section) = 0;
};

// The board's package tools, which a version's install steps use (its debs
// and apt packages directly, its scripts and executables as they please).
class PackageManager {
 public:
  virtual ~PackageManager() = default;
  // Readies the package tools for a version's first install step: waits
  // (within a limit) while another process installs packages, and finishes
  // an installation that was interrupted. An error means that no install
  // step of the version may start.
  virtual platform::Status MakeReadyToInstall() = 0;
};

class InteractiveBox {
 public:
  virtual ~InteractiveBox() = default;
  virtual platform::Status ShowMsgBox(const std::string& title, const std::string& text, std::int64_t width,
                                      std::int64_t height) = 0;
  // True when the user chose the yes button.
  virtual platform::Result<bool> ShowYesNoBox(const std::string& title, const std::string& text,
                                              const std::string& yesButtonText, const std::string& noButtonText,
                                              std::int64_t width, std::int64_t height) = 0;
};

}  // namespace kelvo::service
