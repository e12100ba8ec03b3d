// The row of an installer kind: everything that tells one kind of a version's
// items from another, from the version table's key to the children its
// install starts. The rows themselves are in installers.cpp.
#pragma once

#include <cstddef>
#include <vector>

#include "entity/download.h"
#include "entity/installer.h"
#include "entity/package_gate.h"
#include "entity/version_section.h"
#include "platform/error.h"
#include "platform/fixed_list.h"

namespace kelvo::entity {

// One child that Install starts; the first failing step ends the install.
struct InstallStep {
  enum class StartKind {
    kItemFile,           // the stored file itself, with no arguments
    kItemFileIfPresent,  // the same, when the download stored one
    kToolOnFile,         // `tool` with `args`, then the stored file's path
    kToolOnName,         // `tool` with `args`, then the item's name
  };
  StartKind Start;
  const char* Tool = nullptr;                     // the tool steps only
  platform::FixedList<const char*, 4> Args = {};  // the tool steps only
  PackageUse Use = PackageUse::kNone;             // what its child is to the package tools
  const char* Failure;                            // {name} {cause}
};

// A place that items of a kind take in a version: the list of the items that
// the kind's key names, or one of the version's own scripts.
struct ItemRole {
  std::size_t Place;                                          // in the installation order, from 0
  std::vector<InstallerPtr> VersionSection::*List = nullptr;  // a list, in key order
  InstallerPtr VersionSection::*Script = nullptr;             // or the one script...
  const char* ScriptName = nullptr;                           // ...named so
};

// What differs between installer kinds. Message templates name their parts:
// {name} the item's name, {url} the requested URL, {cause} the cause.
struct InstallerKind {
  InstallerKindId Kind;  // the row's own place in the table
  // The version table's key that lists the kind's items; null: none (the
  // scripts).
  const char* TableKey = nullptr;
  // Null: the key's elements are plain names. Otherwise each carries its
  // flag "{0}" (optional) or "{1}", and one without it fails with this error.
  const platform::Error* FormatError = nullptr;
  const char* Label = nullptr;  // the maker's checker's; null: named by its role (the scripts)
  platform::FixedList<ItemRole, 2> Roles = {};

  const char* NameField;  // log field of the name, e.g. "deb_name"
  bool LogsOptional;      // log lines end their fields with "optional"
  DownloadVariant Variant;
  const char* UrlFailure;      // {name} {cause}
  const char* RequestFailure;  // {url} {name} {cause}
  const char* Description;     // the progress line's: {name}
  platform::FixedList<InstallStep, 4> Install;
};

}  // namespace kelvo::entity
