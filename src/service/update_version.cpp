// The installation plan of one accepted version and its run.
#include <string>

#include "entity/version_section.h"
#include "service/dialogue_texts.h"
#include "service/kelvo_update.h"
#include "service/package_lock_keeper.h"

namespace kelvo::service {

std::vector<entity::InstallerPtr> KelvoUpdateService::getInstallers(const entity::VersionSection& section) {
  const std::vector<entity::SectionItem> items = entity::InstallationOrder(section);
  std::vector<entity::InstallerPtr> installers;
  // Room for every item: appending never reallocates.
  installers.reserve(items.size());

  const std::string title = VersionTitle(section.Name);
  for (const entity::SectionItem& item : items) {
    if (item.Item->IsOptional()) {
      // A question that cannot be asked leaves the package out.
      auto answer = interactiveBox_.ShowYesNoBox(title, InstallPackageQuestion(item.Item->GetName()), kInstallButton,
                                                 kSkipButton, 0, 0);
      if (!answer || !*answer) continue;
    }
    installers.push_back(item.Item);
  }
  return installers;
}

platform::Status KelvoUpdateService::updateVersion(const entity::VersionSection& section,
                                                   const std::string& versionDir) {
  // A release whose list of sums does not verify is refused before the user
  // is asked about its packages or anything is fetched.
  auto files = remoteStorage_.GetVersionSums(section);
  if (!files) return platform::Fail(files.error());
  // What an earlier attempt at this release left is hashed before the first
  // request, so that the room asked for is only what is still to fetch.
  if (files->Sums) {
    KELVO_TRY(localStorage_.FindKeptFiles(versionDir, *files));
    if (!files->Kept.empty()) {
      int whole = 0;
      for (const auto& [name, kept] : files->Kept) whole += kept.Whole ? 1 : 0;
      logger_.Info()
          .Str("version", section.Name)
          .Str("kept_bytes", std::to_string(files->Stored))
          .Str("whole_files", std::to_string(whole))
          .Str("part_files", std::to_string(static_cast<int>(files->Kept.size()) - whole))
          .Msg("Файлы прошлой попытки проверены");
    }
  }
  // A version that cannot fit fails before the user is asked anything and
  // before a byte of it is written, not half-way through its downloads.
  if (files->Size) KELVO_TRY(localStorage_.CheckRoom(versionDir, *files->Size - files->Stored));

  const std::vector<entity::InstallerPtr> installers = getInstallers(section);

  // Nothing is installed unless every item could be fetched.
  for (const entity::InstallerPtr& installer : installers) KELVO_TRY(installer->Download(versionDir, &*files));
  // Only now, with every file at hand: a dpkg that is busy or was cut off
  // would otherwise fail the version half-way, after its preinst script ran.
  // Every version waits, not only one with debs or apt packages: its scripts
  // and executables may call the package tools as well.
  // From here on a step is never cut short: a hang-up, Ctrl-C or a
  // shutdown lets it end (Update ends the session).
  installSession_.Begin(section.Name);
  KELVO_TRY(packageManager_.MakeReadyToInstall());
  KELVO_TRY(stopIfAsked(section.Name));
  // dpkg's lock, kept through the version's dpkg runs, is let go of here too
  // when a step fails.
  PackageLockKeeper packageLock(packageManager_);
  for (const entity::InstallerPtr& installer : installers) {
    KELVO_TRY(installer->Install(versionDir, packageLock));
    KELVO_TRY(stopIfAsked(section.Name));
  }
  return {};
}

}  // namespace kelvo::service
