// The installer kinds of a version's items (InstallerKindId, installer.h).
// Each kind is one row of data (installers.cpp) over the one record
// (item_record.h); its own type lets a reader of a version section tell the
// kinds apart.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "entity/installer.h"
#include "entity/item_record.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

namespace kelvo::entity {

// The format errors of the flagged keys ("Apt", "Snap"), compared by
// identity: their kinds' rows point to them.
inline const platform::Error IncorrectAptNameFormat =
    platform::Error::New("некорректный формат названия apt-приложения");
inline const platform::Error IncorrectSnapNameFormat = platform::Error::New("некорректный формат названия snap-пакета");

// Every row of the kinds' table, in the order of InstallerKindId, which is
// also the order a version section's keys are read in; the rows live as long
// as the program.
std::span<const InstallerKind> InstallerKinds();

// The row of `id`.
const InstallerKind& KindOf(InstallerKindId id);

// A role with its kind's row.
struct PlacedRole {
  const InstallerKind* Kind;
  const ItemRole* Role;
};

// Every role of every kind, by its Place: the order a version's items install in.
std::span<const PlacedRole> RolesInInstallationOrder();

// True when a file of the kind that the server does not have fails the
// download (debs, executables): the maker's checker calls such a file missing.
bool FileRequired(InstallerKindId id);

// The row of `item` when it is a record of the table (ItemRecord), else
// nullptr (a test's own installer): how tests and fuzzing tell kinds apart.
const InstallerKind* KindOfItem(const Installer& item);

// A record of kind `id`. `optional` (the user is
// asked first) only for the kinds whose names carry a flag in the table.
// Each record downloads through `client` and logs through its copy of `logger`.
InstallerPtr NewInstaller(InstallerKindId id, platform::Logger logger, std::string name, std::string versionDirUrl,
                          bool optional, platform::HttpClient& client);

// The same for one kind each.
InstallerPtr NewDeb(platform::Logger logger, std::string name, std::string versionDirUrl, platform::HttpClient& client);
InstallerPtr NewExec(platform::Logger logger, std::string name, std::string versionDirUrl,
                     platform::HttpClient& client);
InstallerPtr NewPreinst(platform::Logger logger, std::string name, std::string versionDirUrl,
                        platform::HttpClient& client);
// `optional`: the user is asked before the package is installed.
InstallerPtr NewApt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
                    platform::HttpClient& client);
InstallerPtr NewSnap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
                     platform::HttpClient& client);

}  // namespace kelvo::entity
