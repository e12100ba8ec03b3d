#include "storage/version_sections.h"

#include <array>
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

using entity::InstallerKindId;
using entity::VersionSection;
using platform::Fail;
using platform::Result;
using version_table::FlaggedName;
using version_table::VersionTable;

// In the order of InstallerKindId, which is also the order the keys are read
// in: the first fault in this order is the one reported.
constexpr TableKind kTableKinds[] = {
    {.Kind = InstallerKindId::kDeb, .Key = "Debs", .FormatError = nullptr, .Label = "deb"},
    {.Kind = InstallerKindId::kExec, .Key = "Exec", .FormatError = nullptr, .Label = "exec"},
    {.Kind = InstallerKindId::kApt,
     .Key = "Apt",
     .FormatError = &version_table::IncorrectAptNameFormat,
     .Label = "apt"},
    {.Kind = InstallerKindId::kSnap,
     .Key = "Snap",
     .FormatError = &version_table::IncorrectSnapNameFormat,
     .Label = "snap"},
    {.Kind = InstallerKindId::kPreinst, .Key = nullptr, .FormatError = nullptr, .Label = nullptr},
};

constexpr bool OneRowPerKindInOrder() {
  if (std::size(kTableKinds) != entity::kInstallerKindCount) return false;
  for (std::size_t i = 0; i < std::size(kTableKinds); ++i) {
    if (kTableKinds[i].Kind != static_cast<InstallerKindId>(i)) return false;
  }
  return true;
}
static_assert(OneRowPerKindInOrder(), "one row per installer kind, in the order of InstallerKindId");

// A key's items need a list to go to, and a list is filled only from a key:
// either gap would lose items without a word.
constexpr bool EveryKeyHasItsList() {
  for (const TableKind& kind : kTableKinds) {
    std::size_t lists = 0;
    for (const entity::ItemRole& role : entity::kItemRoles) lists += role.Kind == kind.Kind && role.List != nullptr;
    if (lists != (kind.Key != nullptr ? 1 : 0)) return false;
  }
  return true;
}
static_assert(EveryKeyHasItsList(), "a kind with a key has one list role, a kind without none");

// The elements of the kind's key, each with its optional flag (never set for
// plain names).
Result<std::vector<FlaggedName>> ReadItems(const VersionTable& table, const std::string& section,
                                           const TableKind& kind) {
  if (kind.FormatError != nullptr) return table.GetFlaggedNames(section, kind.Key, *kind.FormatError);
  auto names = table.GetList(section, kind.Key);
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
  if (!cfg.DevMode && *test) return std::optional<VersionSection>{};

  auto date = ReadDay(table, name, "Date");
  if (!date) return Fail(date.error());
  auto version = ReadVersion(table, name, "Version");
  if (!version) return Fail(version.error());
  auto versionDirUrl = platform::JoinUrlPath(cfg.KelvoOsUpdateUrl, name);
  if (!versionDirUrl) return Fail(versionDirUrl.error());

  auto size = table.GetString(name, config::kRelease.SizeKey);
  if (!size) return Fail(size.error());
  std::string sums;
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

  // Every key is read before any item is built, in the kinds' order.
  std::array<std::vector<FlaggedName>, entity::kInstallerKindCount> listed;
  for (const TableKind& kind : kTableKinds) {
    if (kind.Key == nullptr) continue;
    auto items = ReadItems(table, name, kind);
    if (!items) return Fail(items.error());
    listed[std::to_underlying(kind.Kind)] = std::move(*items);
  }
  for (const entity::ItemRole& role : entity::kItemRoles) {
    if (role.Script != nullptr) {
      section.*role.Script = entity::NewInstaller(role.Kind, logger, role.ScriptName, *versionDirUrl, false, client);
      continue;
    }
    for (const FlaggedName& item : listed[std::to_underlying(role.Kind)]) {
      (section.*role.List)
          .push_back(entity::NewInstaller(role.Kind, logger, item.Name, *versionDirUrl, item.Optional, client));
    }
  }
  return std::optional<VersionSection>(std::move(section));
}

}  // namespace

const TableKind& TableKindOf(InstallerKindId kind) { return kTableKinds[std::to_underlying(kind)]; }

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
    if (name == "DEFAULT") continue;
    auto section = BuildSection(table, name, cfg, logger, client);
    if (!section) return Fail(section.error());
    if (*section) sections.push_back(std::move(**section));
  }
  return sections;
}

}  // namespace kelvo::storage
