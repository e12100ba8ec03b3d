// What the update dialogue needs from the board, the server and the user.
// Adapters in storage/ and whiptail/ implement these; tests hand in fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entity/version_files.h"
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
  // Removes the scratch directory of `version`, and first its kept record
  // (in every build: one a signed build left must not vouch for it later).
  virtual platform::Status RemoveVersionDir(const std::string& version) = 0;
  virtual platform::Status SetCurrentVersion(const std::string& version) = 0;
  virtual bool VersionDirExist(const std::string& version) = 0;
  // Whether the file system of `versionDir` has room for `bytes` more of the
  // version's files and the reserve every download keeps; the error names
  // both figures in MiB.
  virtual platform::Status CheckRoom(const std::string& versionDir, std::int64_t bytes) = 0;

  // A failed attempt's files, kept for the next attempt of the same release
  // (signed builds only; every byte is matched against the release's list
  // before it is used).
  //
  // The path of the scratch directory of `version` when its kept record
  // names `version` and the release whose Sums is `sums`; nullopt otherwise.
  virtual std::optional<std::string> KeptVersionDir(const std::string& version, const std::string& sums) = 0;
  // Writes that record, atomically: the scratch directory of `version` holds
  // files of the release whose Sums is `sums`.
  virtual platform::Status RecordKeptVersion(const std::string& version, const std::string& sums) = 0;
  // Hashes the listed files (`files.Sums`) found in `versionDir` into
  // `files.Kept` and adds their bytes to `files.Stored`.
  virtual platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files) = 0;

  // Removes the login notice of a newer version; none there is success.
  virtual platform::Status RemoveUpdateNotice() = 0;

  // The packages that ask for a reboot (in their order, each once; possibly
  // none named) when the board asks for one; nullopt when it does not.
  virtual std::optional<std::vector<std::string>> RebootRequired() = 0;
};

class RemoteStorage {
 public:
  virtual ~RemoteStorage() = default;
  // The server's versions in table order, each with its installers.
  virtual platform::Result<std::vector<entity::VersionSection>> GetVersionList() = 0;
  // What the table vouches for of `section`'s files: the verified list of
  // their sums, for every download of the version to match (none when the
  // program checks no signatures), and their Size, when the section names
  // one. An error refuses the version.
  virtual platform::Result<entity::VersionFiles> GetVersionSums(const entity::VersionSection& section) = 0;
};

// The package tools' lock (dpkg's frontend lock), held by this program until
// the value is destroyed.
class HeldPackageLock {
 public:
  virtual ~HeldPackageLock() = default;
  // The "NAME=value" entries that tell a dpkg started while this is held
  // that its front end holds the lock for it.
  virtual std::vector<std::string> DpkgEnv() const = 0;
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
  // The same wait alone, taking nothing: before a tool that takes the lock
  // itself (apt). An error means that the tool may not start.
  virtual platform::Status WaitForLock() = 0;
  // The same wait, ended by taking the lock for this program, so that no
  // other front end gets in between our own dpkg runs.
  virtual platform::Result<std::unique_ptr<HeldPackageLock>> HoldLock() = 0;
};

// What the board's system log keeps of the dialogue, beside the operation
// log: the wiring hands in the sink, the dialogue never writes to the
// system log itself.
class RunReport {
 public:
  virtual ~RunReport() = default;
  // The version whose steps run from now on (the user accepted it); an
  // empty name once none does. A run that ends abnormally names the version
  // set last.
  virtual void SetVersionInProgress(const std::string& version) = 0;
  // `version` has just been recorded as the installed one.
  virtual void VersionRecorded(const std::string& version) = 0;
};

// A version's install steps, kept from being cut short: from its first
// install step until its scratch directory is removed, its children run on a
// terminal of the program's own that a hang-up of the user's never reaches, a
// shutdown is held off, and SIGINT and SIGTERM ask for a stop once the step
// in progress has ended instead of killing it.
class InstallSession {
 public:
  virtual ~InstallSession() = default;
  virtual void Begin(const std::string& version) = 0;
  // Ends what Begin started; once more, or without a Begin, it does nothing.
  virtual void End() = 0;
  // The same for a version that failed, whose failure the run ends with:
  // the signals stay held until then, so that a hang-up or a shutdown while
  // the failure is shown cannot end the run first, as if nothing had been
  // installed, and take why the version failed with it.
  virtual void EndFailed() = 0;
  // The signal ("SIGINT", "SIGTERM") that asked for a stop; nullopt: none.
  virtual std::optional<std::string> StopAsked() = 0;
  // The user's terminal hung up while the install steps ran.
  virtual bool TerminalLost() = 0;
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
