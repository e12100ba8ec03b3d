/*
 * Flattens a section into one list by walking the roles in installation order twice, first to
 * count the items and then to copy them with their kind and role.
 */
#include "entity/version_section.h"

#include "entity/installers.h"

namespace kelvo::entity {

std::vector<SectionItem> InstallationOrder(const VersionSection& section) {
  std::vector<SectionItem> items;
  // Every role's items: appending never reallocates.
  std::size_t count = 0;
  for (const auto& [kind, role] : RolesInInstallationOrder()) {
    // A role without a List stands for a single script, hence the 1.
    count += role->List != nullptr ? (section.*role->List).size() : 1;
  }
  items.reserve(count);
  for (const auto& [kind, role] : RolesInInstallationOrder()) {
    if (role->Script != nullptr) {
      // The script is added without a test of whether it is set.
      items.push_back({kind, role, section.*role->Script});
      continue;
    }
    for (const InstallerPtr& item : section.*role->List) items.push_back({kind, role, item});
  }
  return items;
}

}  // namespace kelvo::entity
