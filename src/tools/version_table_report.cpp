/*
 * Turns the bytes of a version table into a text listing, or into the error that reading them
 * gives. DescribeVersionTable sets up a configuration for the chosen mode and base URL, has the
 * storage code build the sections with a client that refuses downloads, and formats them one by
 * one. For each section the item lines are written at once, while notes about names gather in a
 * shared list and follow at the end. A note never makes the call fail: the table is still
 * accepted.
 */
#include "tools/version_table_report.h"

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "entity/installer_kind.h"
#include "entity/version_section.h"
#include "helpers/version_adaptor.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/name_rule.h"
#include "platform/text/go_quote.h"
#include "service/dialogue_texts.h"
#include "storage/version_sections.h"

namespace kelvo::tools {
namespace {

std::string VersionText(const entity::Version& v) { return fmt::format("{}.{}.{}", v.Major, v.Minor, v.Patch); }

std::string DayText(std::chrono::sys_seconds t) {
  // year_month_day takes whole days, so the time of day is dropped first.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()));
}

void AddItem(std::string& out, const entity::SectionItem& item, const std::string& versionDir,
             std::vector<std::string>& notes) {
  const char* kind = ItemLabel(item);
  const std::string name = item.Item->GetName();
  out += fmt::format("  {:<9}{}{}\n", kind, Shown(name), item.Item->IsOptional() ? " (optional)" : "");
  // The check gets the raw name, not the quoted one from Shown. A refused item keeps its line and
  // its place in the order; the note comes on top.
  if (!platform::PathBelow(versionDir, name)) {
    notes.push_back(
        fmt::format("the {} name {} is refused on the board: its download fails", kind, platform::GoQuote(name)));
  }
}

// What goes wrong only after the table has been read: a version directory the
// board refuses, or a name that boards refuse to record since the next run
// could not parse it.
void AddNameNotes(const entity::VersionSection& section, const config::Config& cfg, std::vector<std::string>& notes) {
  if (!platform::ChildPath(cfg.DownloadVersionDir, section.Name)) {
    notes.push_back(fmt::format("the version name is refused as a directory of {}: boards refuse to install it",
                                cfg.DownloadVersionDir));
  }
  // Independent of the directory check, so one section can collect both notes. The versions are
  // compared only if the name could be read: section "v2.0.0_d01.01.24" with "Version = 2.1.0" is
  // noted as 2.0.0, not 2.1.0.
  auto recorded = helpers::GetVersionAndDate(section.Name);
  if (!recorded) {
    notes.push_back(
        fmt::format("the name cannot be read back as the installed version (\"{}\"): boards refuse to install it",
                    recorded.error().Text()));
  } else if (!(recorded->Version == section.Version)) {
    notes.push_back(fmt::format("once installed, later runs take the recorded name for version {}, not {}",
                                VersionText(recorded->Version), VersionText(section.Version)));
  }
}

std::string DescribeSection(const entity::VersionSection& section, const config::Config& cfg) {
  std::string out = fmt::format("{}: version {}, date {}\n", Shown(section.Name), VersionText(section.Version),
                                DayText(section.Date));
  std::vector<std::string> notes;
  // Joined without a check, since AddNameNotes judges the section name separately and the items
  // should be listed even when it is refused.
  const std::string versionDir = cfg.DownloadVersionDir + "/" + section.Name;
  for (const entity::SectionItem& item : entity::InstallationOrder(section)) {
    AddItem(out, item, versionDir, notes);
  }
  AddNameNotes(section, cfg, notes);
  for (const auto& note : notes) out += "  note: " + note + "\n";
  return out;
}

}  // namespace

// The URL is ignored and GetFrom ends here too, so both kinds of request fail with the place named
// at construction.
platform::Result<std::unique_ptr<platform::HttpResponse>> NoNetworkClient::Get(const std::string&) {
  return platform::Fail(platform::Error::New("no network in the " + where_));
}

std::string Shown(const std::string& name) {
  // The loop below would find nothing to object to in an empty name, which would then print as
  // nothing.
  if (name.empty()) return platform::GoQuote(name);
  for (unsigned char c : name) {
    // Spaces, control bytes and non-ASCII bytes force quoting. Quotes and backslashes do too, so a
    // name that itself contains quotes cannot pass for a quoted one.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') return platform::GoQuote(name);
  }
  return name;
}

platform::Result<std::string> DescribeVersionTable(std::string_view tableBytes, bool devMode,
                                                   const std::string& baseUrl) {
  config::Config cfg;
  cfg.KelvoOsUpdateUrl = baseUrl;
  cfg.DevMode = devMode;
  NoNetworkClient client("version table report");
  auto sections = storage::BuildVersionSections(tableBytes, cfg, platform::Logger(), client);
  if (!sections) return platform::Fail(sections.error());
  // No versions is a success with its own line, distinct from a refusal.
  if (sections->empty()) return std::string("no versions\n");
  std::string out;
  for (std::size_t i = 0; i < sections->size(); ++i) {
    // Blank lines stand between sections, with none after the last.
    if (i > 0) out += "\n";
    out += DescribeSection((*sections)[i], cfg);
  }
  return out;
}

const char* ItemLabel(const entity::SectionItem& item) {
  // A kind without a label takes its name from the role, so such an item must have a role set.
  return item.Kind->Label != nullptr ? item.Kind->Label : item.Role->ScriptName;
}

std::string VersionListFailureBoxText(const platform::Error& err) {
  return service::Details(service::kGetVersionListFailed, err);
}

}  // namespace kelvo::tools
