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

// A place that items of one kind take in a version: the list of the items
// that the kind's key names, or one of the version's own scripts.
struct ItemRole {
  InstallerKindId Kind;
  std::vector<InstallerPtr> VersionSection::*List = nullptr;  // a list, in key order
  InstallerPtr VersionSection::*Script = nullptr;             // or the one script...
  const char* ScriptName = nullptr;                           // ...named so
};

// Every role, in the order boards install them: a role's row is its place.
inline constexpr ItemRole kItemRoles[] = {
    {.Kind = InstallerKindId::kPreinst, .Script = &VersionSection::Preinst, .ScriptName = "preinst"},
    {.Kind = InstallerKindId::kExec, .List = &VersionSection::ExecList},
    {.Kind = InstallerKindId::kDeb, .List = &VersionSection::DebList},
    {.Kind = InstallerKindId::kSnap, .List = &VersionSection::SnapList},
    {.Kind = InstallerKindId::kApt, .List = &VersionSection::AptList},
    {.Kind = InstallerKindId::kPreinst, .Script = &VersionSection::Postisnt, .ScriptName = "postinst"},
};

struct SectionItem {
  const ItemRole* Role;  // a row of kItemRoles
  InstallerPtr Item;
};

// Every item of `section` in the order boards install them (kItemRoles):
// the pre-install script, the executables, the debs, the snaps, the apts and
// the post-install script, each list in table order. The update dialogue plans
// by it and the maker's checker describes it, so the two cannot disagree.
std::vector<SectionItem> InstallationOrder(const VersionSection& section);

}  // namespace kelvo::entity
