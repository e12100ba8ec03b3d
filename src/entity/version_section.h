// One version of the version table, with its items.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "entity/installer.h"
#include "entity/version.h"

namespace kelvo::entity {

struct VersionSection {
  std::string Name;  // the section name: directory name on server and board, recorded once installed
  entity::Version Version;
  std::chrono::sys_seconds Date{};  // 00:00 UTC of the release day
  InstallerPtr Postisnt;            // the "postinst" script item (field spelled so)
  InstallerPtr Preinst;             // the "preinst" script item
  std::vector<InstallerPtr> DebList;
  std::vector<InstallerPtr> AptList;
  std::vector<InstallerPtr> SnapList;
  std::vector<InstallerPtr> ExecList;
};

// The kinds of a version's items, in the order boards install them.
enum class ItemKind { Preinst, Exec, Deb, Snap, Apt, Postinst };

struct SectionItem {
  ItemKind Kind;
  InstallerPtr Item;
};

// Every item of `section` in the order boards install them: the pre-install
// script, the executables, the debs, the snaps, the apts and the
// post-install script, each list in table order. The update dialogue plans
// by it and the maker's checker describes it, so the two cannot disagree.
std::vector<SectionItem> InstallationOrder(const VersionSection& section);

}  // namespace kelvo::entity
