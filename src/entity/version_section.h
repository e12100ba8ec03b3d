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
  // The section's Size as written, "" when it names none: read only once the
  // version is accepted, so that a bad one refuses that version alone.
  std::string Size;
  // The section's Sums as written, the SHA-256 of the version's SHA256SUMS;
  // read in a build that checks signatures only, "" otherwise or when it
  // names none. It also tells one release of the version from another.
  std::string Sums;
  InstallerPtr Postisnt;  // the "postinst" script item (field spelled so)
  InstallerPtr Preinst;   // the "preinst" script item
  std::vector<InstallerPtr> DebList;
  std::vector<InstallerPtr> AptList;
  std::vector<InstallerPtr> SnapList;
  std::vector<InstallerPtr> ExecList;
};

struct InstallerKind;
struct ItemRole;

struct SectionItem {
  const InstallerKind* Kind;  // a row of the kinds' table (installers.cpp)
  const ItemRole* Role;       // one of that row's roles
  InstallerPtr Item;
};

// Every item of `section` in the order boards install them (each role's
// Place in the kinds' rows): the pre-install script, the executables, the
// debs, the snaps, the apts and the post-install script, each list in table
// order. The update dialogue plans by it and the maker's checker describes
// it, so the two cannot disagree.
std::vector<SectionItem> InstallationOrder(const VersionSection& section);

}  // namespace kelvo::entity
