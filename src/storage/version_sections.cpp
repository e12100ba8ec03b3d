/*
 * Turns a version table into sections filled with installer objects. The walk over the table hands
 * each section name to BuildSection, which settles test versions first, then reads the version's
 * own keys, then goes through the installer kinds to fill the script and list fields. Errors
 * travel up as Result values, and the first one discards the sections already built. The
 * installers download through the client given here, so it has to outlive the returned sections.
 */
#include "storage/version_sections.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/release_files.h"
#include "entity/installers.h"
#include "helpers/version_adaptor.h"
#include "platform/http/url_join.h"
#include "version_table/version_table.h"

namespace kelvo::storage {
namespace {

using entity::VersionSection;
using platform::Fail;
using platform::Result;
using version_table::FlaggedName;
using version_table::VersionTable;

// The elements of the kind's key, each with its optional flag (never set for
// plain names).
Result<std::vector<FlaggedName>> ReadItems(const VersionTable& table, const std::string& section,
                                           const entity::InstallerKind& kind) {
  // A kind with a FormatError has entries that carry a flag, and the error is handed on for
  // reporting a malformed one. Other kinds are read as plain names, so Optional keeps its default.
  if (kind.FormatError != nullptr) return table.GetFlaggedNames(section, kind.TableKey, *kind.FormatError);
  auto names = table.GetList(section, kind.TableKey);
  if (!names) return Fail(names.error());
  std::vector<FlaggedName> items;
  items.reserve(names->size());
  for (auto& name : *names) items.push_back({.Name = std::move(name)});
  return items;
}

// One version section; nullopt for a test version outside developer mode.
Result<std::optional<VersionSection>> BuildSection(const VersionTable& table, const std::string& name,
                                                   const config::Config& cfg, const platform::Logger& logger,
                                                   platform::HttpClient& client) {
  auto test = table.GetBool(name, "Test");
  if (!test) return Fail(test.error());
  // Decided before any other key is read, so a test version with a broken Date or Apt cannot fail
  // the build outside developer mode. A bad Test value still fails in both modes. The empty
  // optional is a success that means "skip", unlike Fail.
  if (!cfg.DevMode && *test) return std::optional<VersionSection>{};

  auto date = ReadDay(table, name, "Date");
  if (!date) return Fail(date.error());
  auto version = ReadVersion(table, name, "Version");
  if (!version) return Fail(version.error());
  auto versionDirUrl = platform::JoinUrlPath(cfg.KelvoOsUpdateUrl, name);
  if (!versionDirUrl) return Fail(versionDirUrl.error());

  // Size is passed on as text and not parsed here; a section without the key still builds.
  auto size = table.GetString(name, config::kRelease.SizeKey);
  if (!size) return Fail(size.error());
  std::string sums;
  // Without a keyring the key is not even read, so section.Sums stays empty and a fault in its
  // value goes unreported.
  if (!cfg.ReleaseKeyring.empty()) {
    auto read = table.GetString(name, config::kRelease.SumsKey);
    if (!read) return Fail(read.error());
    sums = std::move(*read);
  }

  VersionSection section;
  section.Name = name;
  section.Version = *version;
  section.Date = *date;
  section.Size = std::move(*size);
  section.Sums = std::move(sums);

  // The keys in the kinds' order: the first fault in that order is the one
  // reported. Building an item cannot fail.
  for (const entity::InstallerKind& kind : entity::InstallerKinds()) {
    std::vector<FlaggedName> listed;
    if (kind.TableKey != nullptr) {
      auto items = ReadItems(table, name, kind);
      if (!items) return Fail(items.error());
      listed = std::move(*items);
    }
    for (const entity::ItemRole& role : kind.Roles) {
      // A role names its target field by member pointer: either one script with a fixed name, made
      // whether or not the table lists anything, or a list that gets one installer per listed
      // item.
      if (role.Script != nullptr) {
        section.*role.Script = entity::NewInstaller(kind.Kind, logger, role.ScriptName, *versionDirUrl, false, client);
        continue;
      }
      for (const FlaggedName& item : listed) {
        (section.*role.List)
            .push_back(entity::NewInstaller(kind.Kind, logger, item.Name, *versionDirUrl, item.Optional, client));
      }
    }
  }
  return std::optional<VersionSection>(std::move(section));
}

}  // namespace

// A missing key reads as empty text, so it is ParseDay that refuses it, with "parsing time \"\""
// in the error.
Result<std::chrono::sys_seconds> ReadDay(const VersionTable& table, std::string_view section, std::string_view key) {
  auto text = table.GetString(section, key);
  if (!text) return Fail(text.error());
  return helpers::ParseDay(*text);
}

Result<entity::Version> ReadVersion(const VersionTable& table, std::string_view section, std::string_view key) {
  auto text = table.GetString(section, key);
  if (!text) return Fail(text.error());
  return helpers::GetVersion(*text);
}

Result<std::vector<VersionSection>> BuildVersionSections(std::string_view tableBytes, const config::Config& cfg,
                                                         const platform::Logger& logger, platform::HttpClient& client) {
  auto table = VersionTable::Read(tableBytes);
  if (!table) return Fail(table.error());
  return BuildVersionSections(*table, cfg, logger, client);
}

Result<std::vector<VersionSection>> BuildVersionSections(const VersionTable& table, const config::Config& cfg,
                                                         const platform::Logger& logger, platform::HttpClient& client) {
  std::vector<VersionSection> sections;
  for (const auto& name : table.SectionNames()) {
    // The match is exact: [DEFAULT] holds defaults and is no version, while [default] is built
    // like any other section.
    if (name == "DEFAULT") continue;
    auto section = BuildSection(table, name, cfg, logger, client);
    if (!section) return Fail(section.error());
    // The outer star opens the Result, the inner one the optional; an empty optional is a skipped
    // test version.
    if (*section) sections.push_back(std::move(**section));
  }
  return sections;
}

}  // namespace kelvo::storage
