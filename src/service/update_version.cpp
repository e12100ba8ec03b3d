// The installation plan of one accepted version and its run.
#include <fmt/format.h>

#include "service/kelvo_update.h"

namespace kelvo::service {

std::vector<entity::InstallerPtr> KelvoUpdateService::getInstallers(const entity::VersionSection& section) {
  std::vector<entity::InstallerPtr> installers;
  // Every item of the section plus the two scripts: appending never reallocates.
  installers.reserve(section.DebList.size() + section.ExecList.size() + section.AptList.size() +
                     section.SnapList.size() + 2);

  installers.push_back(section.Preinst);
  installers.insert(installers.end(), section.ExecList.begin(), section.ExecList.end());
  installers.insert(installers.end(), section.DebList.begin(), section.DebList.end());

  const std::string title = fmt::format("Обновление Kelvo OS до {}", section.Name);
  auto addChosen = [&](const std::vector<entity::InstallerPtr>& packages) {
    for (const entity::InstallerPtr& package : packages) {
      if (!package->IsOptional()) {
        installers.push_back(package);
        continue;
      }
      // A question that cannot be asked leaves the package out.
      auto answer = interactiveBox.ShowYesNoBox(title, fmt::format("Устанавливать пакет {}?", package->GetName()),
                                                "Установить", "Пропустить", 0, 0);
      if (answer && *answer) installers.push_back(package);
    }
  };
  addChosen(section.SnapList);
  addChosen(section.AptList);

  installers.push_back(section.Postisnt);
  return installers;
}

platform::Status KelvoUpdateService::updateVersion(const entity::VersionSection& section,
                                                   const std::string& versionDir) {
  const std::vector<entity::InstallerPtr> installers = getInstallers(section);

  // Nothing is installed unless every item could be fetched.
  for (const entity::InstallerPtr& installer : installers) KELVO_TRY(installer->Download(versionDir));
  for (const entity::InstallerPtr& installer : installers) KELVO_TRY(installer->Install(versionDir));
  return {};
}

}  // namespace kelvo::service
