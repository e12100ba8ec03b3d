#include "storage/version_sections.h"

#include <memory>
#include <optional>
#include <string>

#include "entity/installers.h"
#include "platform/url_join.h"
#include "version_table/version_table.h"

namespace kelvo::storage {
namespace {

using entity::InstallerPtr;
using entity::VersionSection;
using platform::Fail;
using platform::Result;
using version_table::VersionTable;

// One version section; nullopt for a test version outside developer mode.
Result<std::optional<VersionSection>> BuildSection(const VersionTable& table, const std::string& name,
                                                   const config::Config& cfg, const platform::Logger& logger,
                                                   platform::HttpClient& client) {
  auto test = table.GetBool(name, "Test");
  if (!test) return Fail(test.error());
  if (!cfg.DevMode && *test) return std::optional<VersionSection>{};

  auto date = table.GetDay(name, "Date");
  if (!date) return Fail(date.error());
  auto version = table.GetVersion(name, "Version");
  if (!version) return Fail(version.error());
  auto versionDirUrl = platform::JoinUrlPath(cfg.KelvoOsUpdateUrl, name);
  if (!versionDirUrl) return Fail(versionDirUrl.error());

  VersionSection section;
  section.Name = name;
  section.Version = *version;
  section.Date = *date;

  auto debs = table.GetList(name, "Debs");
  if (!debs) return Fail(debs.error());
  for (const auto& item : *debs) {
    section.DebList.push_back(entity::NewDeb(logger, item, *versionDirUrl, client));
  }
  auto execs = table.GetList(name, "Exec");
  if (!execs) return Fail(execs.error());
  for (const auto& item : *execs) {
    section.ExecList.push_back(entity::NewExec(logger, item, *versionDirUrl, client));
  }
  auto apts = table.GetFlaggedNames(name, "Apt", version_table::IncorrectAptNameFormat);
  if (!apts) return Fail(apts.error());
  for (const auto& item : *apts) {
    section.AptList.push_back(entity::NewApt(logger, item.Name, *versionDirUrl, item.Optional, client));
  }
  auto snaps = table.GetFlaggedNames(name, "Snap", version_table::IncorrectSnapNameFormat);
  if (!snaps) return Fail(snaps.error());
  for (const auto& item : *snaps) {
    section.SnapList.push_back(entity::NewSnap(logger, item.Name, *versionDirUrl, item.Optional, client));
  }
  section.Preinst = entity::NewPreinst(logger, "preinst", *versionDirUrl, client);
  section.Postisnt = entity::NewPreinst(logger, "postinst", *versionDirUrl, client);
  return std::optional<VersionSection>(std::move(section));
}

}  // namespace

Result<std::vector<VersionSection>> BuildVersionSections(std::string_view tableBytes, const config::Config& cfg,
                                                         const platform::Logger& logger,
                                                         platform::HttpClient& client) {
  auto table = VersionTable::Read(tableBytes);
  if (!table) return Fail(table.error());
  return BuildVersionSections(*table, cfg, logger, client);
}

Result<std::vector<VersionSection>> BuildVersionSections(const VersionTable& table, const config::Config& cfg,
                                                         const platform::Logger& logger,
                                                         platform::HttpClient& client) {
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
