#include "entity/version_section.h"

#include <algorithm>

namespace kelvo::entity {

static_assert(std::ranges::all_of(kItemRoles,
                                  [](const ItemRole& role) {
                                    return (role.List == nullptr) != (role.Script == nullptr) &&
                                           (role.Script == nullptr) == (role.ScriptName == nullptr);
                                  }),
              "a role is a list or one named script");

std::vector<SectionItem> InstallationOrder(const VersionSection& section) {
  std::vector<SectionItem> items;
  // Every role's items: appending never reallocates.
  std::size_t count = 0;
  for (const ItemRole& role : kItemRoles) count += role.List != nullptr ? (section.*role.List).size() : 1;
  items.reserve(count);
  for (const ItemRole& role : kItemRoles) {
    if (role.Script != nullptr) {
      items.push_back({&role, section.*role.Script});
      continue;
    }
    for (const InstallerPtr& item : section.*role.List) items.push_back({&role, item});
  }
  return items;
}

}  // namespace kelvo::entity
