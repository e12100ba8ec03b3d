// The update dialogue of a run: offers every newer version of the server's
// table and applies the ones the user accepts, one after another.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "entity/installer.h"
#include "entity/version_section.h"
#include "platform/error.h"
#include "platform/log/logger.h"
#include "service/ports.h"

namespace kelvo::service {

class KelvoUpdateService {
 public:
  // Walks the version list in table order. No error when the walk ends,
  // also when the user declines a version; otherwise the first error met,
  // unchanged, after it has been shown in a message box.
  platform::Status Update();
  // After Update: the user chose "Перезагрузить" in the box that follows the
  // closing one; the caller reboots once the log is closed.
  bool RebootAsked() const { return rebootAsked_; }

 private:
  friend KelvoUpdateService NewKelvoUpdateService(const config::Config&, const platform::Logger&, InteractiveBox&,
                                                  LocalStorage&, RemoteStorage&, PackageManager&, RunReport&,
                                                  InstallSession&);
  friend class KelvoUpdateServicePeer;  // tests reach the plan directly

  KelvoUpdateService(const config::Config& cfg, const platform::Logger& logger, LocalStorage& localStorage,
                     RemoteStorage& remoteStorage, InteractiveBox& interactiveBox, PackageManager& packageManager,
                     RunReport& runReport, InstallSession& installSession);

  // The section's items in installation order, optional packages only when
  // the user accepts them. Never fails: a failed question leaves its item out.
  std::vector<entity::InstallerPtr> getInstallers(const entity::VersionSection& section);
  // Downloads every planned item into `versionDir`, readies the package
  // tools, then installs every one, holding dpkg's lock through the
  // version's own dpkg runs (PackageLockKeeper); the first error ends the
  // run and comes back unchanged.
  platform::Status updateVersion(const entity::VersionSection& section, const std::string& versionDir);

  void showMsgBox(const std::string& title, const std::string& text);
  // A failed step: shows `sentence` above its cause in a box titled `title`,
  // then hands the cause back unchanged to end the run.
  std::unexpected<platform::Error> stop(const std::string& title, const std::string& sentence,
                                        const platform::Error& cause);
  // A refusal whose own text is the box.
  std::unexpected<platform::Error> stop(const std::string& title, const platform::Error& refusal);
  // A failed step of a version whose install steps began: as stop, except
  // that after a hang-up no box is shown and the error says so.
  std::unexpected<platform::Error> stopInstalling(const std::string& versionName, const std::string& sentence,
                                                  const platform::Error& cause);
  // The error that ends the run after the step that just ended, when SIGINT
  // or SIGTERM asked for a stop.
  platform::Status stopIfAsked(const std::string& versionName);

  // The dialogue reads the download directory of the configuration, and
  // logs only what fails without ending the run.
  config::Config cfg_;
  platform::Logger logger_;
  // Owned by the caller, who keeps them alive as long as the service.
  LocalStorage& localStorage_;
  RemoteStorage& remoteStorage_;
  InteractiveBox& interactiveBox_;
  PackageManager& packageManager_;
  RunReport& runReport_;
  InstallSession& installSession_;
  bool installedAny_ = false;
  bool rebootAsked_ = false;
};

// The collaborators are borrowed, not owned.
KelvoUpdateService NewKelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                         InteractiveBox& interactiveBox, LocalStorage& localStorage,
                                         RemoteStorage& remoteStorage, PackageManager& packageManager,
                                         RunReport& runReport, InstallSession& installSession);

}  // namespace kelvo::service
