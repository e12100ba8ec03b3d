#include "entity/version_section.h"

#include <utility>

namespace kelvo::entity {

std::vector<SectionItem> InstallationOrder(const VersionSection& section) {
  const std::pair<ItemKind, const std::vector<InstallerPtr>*> lists[] = {
      {ItemKind::Exec, &section.ExecList},
      {ItemKind::Deb, &section.DebList},
      {ItemKind::Snap, &section.SnapList},
      {ItemKind::Apt, &section.AptList},
  };
  std::vector<SectionItem> items;
  // Both scripts and every listed item: appending never reallocates.
  items.reserve(2 + section.ExecList.size() + section.DebList.size() + section.SnapList.size() +
                section.AptList.size());
  items.push_back({ItemKind::Preinst, section.Preinst});
  for (const auto& [kind, list] : lists) {
    for (const InstallerPtr& item : *list) items.push_back({kind, item});
  }
  items.push_back({ItemKind::Postinst, section.Postisnt});
  return items;
}

}  // namespace kelvo::entity
