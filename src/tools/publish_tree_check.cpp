#include "tools/publish_tree_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/release_files.h"
#include "entity/installers.h"
#include "entity/version_section.h"
#include "platform/files.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/name_rule.h"
#include "platform/text/go_quote.h"
#include "platform/trust/gpgv_verify.h"
#include "platform/trust/sha256.h"
#include "platform/trust/sha256_sums.h"
#include "platform/trust/signature_packets.h"
#include "platform/utc_time.h"
#include "storage/release_signature.h"
#include "storage/remote_storage.h"
#include "storage/version_sections.h"
#include "tools/served_file.h"
#include "tools/version_table_report.h"
#include "version_table/table_values.h"
#include "version_table/version_table.h"

namespace kelvo::tools {
namespace {

using platform::Error;
using platform::Fail;
using platform::FormatUtcTime;
using platform::Result;
using std::chrono::sys_seconds;

// One file a version may serve, in installation order.
struct ServedItem {
  const char* Kind;  // as the table report names the item
  std::string Name;  // as the table names it: what boards request and look up in SHA256SUMS
  bool Required;     // a missing file fails boards (debs, executables); scripts are fetched only when there
};

std::vector<ServedItem> ItemsOf(const entity::VersionSection& section) {
  std::vector<ServedItem> items;
  // A package's own script is named like the package.
  for (const entity::SectionItem& item : entity::InstallationOrder(section)) {
    items.push_back({ItemLabel(item), item.Item->GetName(), entity::FileRequired(item.Kind->Kind)});
  }
  return items;
}

// Developer mode first: when boards accept it there, its versions are all
// versions in table order; normal mode adds only what a developer-mode
// refusal hid.
std::vector<entity::VersionSection> OfferedVersions(const PublishTree& tree, bool devOnly, const std::string& baseUrl) {
  std::vector<entity::VersionSection> versions;
  std::set<std::string> seen;
  NoNetworkClient client("publish tree check");
  for (bool devMode : {true, false}) {
    if (!devMode && devOnly) continue;
    config::Config cfg;
    cfg.KelvoOsUpdateUrl = baseUrl;
    cfg.DevMode = devMode;
    auto sections = storage::BuildVersionSections(tree.TableBytes, cfg, platform::Logger(), client);
    if (!sections) continue;
    for (auto& section : *sections) {
      if (seen.insert(section.Name).second) versions.push_back(std::move(section));
    }
  }
  return versions;
}

// The report under construction: listing lines and findings.
class TreeReport {
 public:
  void Line(const std::string& line) { text_ += line + "\n"; }
  void Item(const char* kind, const std::string& name, const std::string& state) {
    Line(fmt::format("  {:<9}{}: {}", kind, Shown(name), state));
  }
  // One clear line per problem, said once however often it is met.
  void Finding(std::string line) {
    if (std::find(findings_.begin(), findings_.end(), line) == findings_.end()) findings_.push_back(std::move(line));
  }

  int FindingCount() const { return static_cast<int>(findings_.size()); }

  TreeCheck Finish() && {
    text_ += "\n== Findings ==\n";
    if (findings_.empty()) text_ += "none\n";
    for (const auto& f : findings_) text_ += f + "\n";
    return TreeCheck{std::move(text_), static_cast<int>(findings_.size())};
  }

 private:
  std::string text_;
  std::vector<std::string> findings_;
};

// A version's SHA256SUMS: not wanted without a keyring; without a list
// when it is missing or unreadable, which is one finding, not one per file.
struct VersionSums {
  bool Wanted = false;
  std::optional<platform::Sha256Sums> Sums;
};

// The section's Sums in lower case, or nullopt after its finding: boards
// refuse a version whose SHA256SUMS nothing signed vouches for.
std::optional<std::string> ListedSums(const version_table::VersionTable& table, const std::string& version,
                                      TreeReport& report) {
  auto refused = [&](const std::string& why) {
    report.Finding(fmt::format("{}: {}: boards refuse the version: {}", Shown(version), config::kRelease.SumsKey, why));
    return std::nullopt;
  };
  auto listed = table.GetString(version, config::kRelease.SumsKey);
  if (!listed) return refused(listed.error().Text());
  if (listed->empty()) {
    return refused(fmt::format("its section has no {} key, the SHA-256 of its {}", config::kRelease.SumsKey,
                               config::kRelease.SumsFile));
  }
  auto sum = platform::ParseSha256Hex(*listed);
  if (!sum) return refused(fmt::format("{} is not 64 hex digits", platform::GoQuote(*listed)));
  return sum;
}

// With a keyring: the version's Sums, then its SHA256SUMS, whose SHA-256 must
// be that Sums, as boards check it before they read a line of it.
VersionSums CheckSums(const PublishTree& tree, const version_table::VersionTable& table, const std::string& version,
                      const std::string& dir, TreeReport& report) {
  VersionSums result;
  if (!tree.Keyring) return result;
  result.Wanted = true;
  const std::string sumsFile(config::kRelease.SumsFile);
  const std::optional<std::string> listed = ListedSums(table, version, report);
  auto bytes = ReadWholeFile(dir + "/" + sumsFile);
  if (!bytes) {
    report.Item("sums", sumsFile, "cannot be read");
    report.Finding(fmt::format("{}: {}: boards refuse the version without it: {}", Shown(version), sumsFile,
                               bytes.error().Text()));
    return result;
  }
  auto actual = platform::Sha256Hex(*bytes);
  if (!actual) {
    report.Item("sums", sumsFile, "cannot be hashed");
    report.Finding(fmt::format("{}: {}: {}", Shown(version), sumsFile, actual.error().Text()));
  } else if (!listed) {
    report.Item("sums", sumsFile, fmt::format("not matched, no valid {}", config::kRelease.SumsKey));
  } else if (*actual == *listed) {
    report.Item("sums", sumsFile, fmt::format("matches {}", config::kRelease.SumsKey));
  } else {
    report.Item("sums", sumsFile, fmt::format("differs from {}", config::kRelease.SumsKey));
    report.Finding(fmt::format("{}: {}: boards refuse the version: its SHA-256 is {}, but {} in the table is {}",
                               Shown(version), sumsFile, *actual, config::kRelease.SumsKey, *listed));
  }
  auto sums = platform::ParseSha256Sums(*bytes);
  if (!sums) {
    report.Finding(fmt::format("{}: {}: boards refuse the version: {}", Shown(version), sumsFile, sums.error().Text()));
    return result;
  }
  result.Sums = std::move(*sums);
  return result;
}

// ", sum matches" or the finding of a served file whose sum boards would refuse.
std::string CheckSum(const VersionSums& sums, const std::string& version, const ServedItem& item,
                     const std::string& path, TreeReport& report) {
  if (!sums.Wanted) return "";
  if (!sums.Sums) return ", sum not checked";
  auto fail = [&](const char* state, const std::string& why) {
    report.Finding(
        fmt::format("{}: {} {}: boards refuse the version: {}", Shown(version), item.Kind, Shown(item.Name), why));
    return std::string(", ") + state;
  };
  auto listed = platform::LookupSha256(*sums.Sums, item.Name, config::kRelease.SumsFile);
  if (!listed) return fail(fmt::format("not listed in {}", config::kRelease.SumsFile).c_str(), listed.error().Text());
  auto actual = HashFile(path);
  if (!actual) return fail("unreadable", actual.error().Text());
  if (auto match = platform::MatchSha256(*sums.Sums, item.Name, *actual, config::kRelease.SumsFile); !match) {
    return fail("sum differs", match.error().Text());
  }
  return ", sum matches";
}

void CheckItem(const std::string& baseUrl, const PublishTree& tree, const entity::VersionSection& section,
               const ServedItem& item, const VersionSums& sums, TreeReport& report) {
  const std::string version = Shown(section.Name);
  auto finding = [&](const std::string& what) {
    report.Finding(fmt::format("{}: {} {}: {}", version, item.Kind, Shown(item.Name), what));
  };
  // The board refuses such a name before it requests anything, optional or not.
  const std::string boardDir = config::Config{}.DownloadVersionDir + "/" + section.Name;
  if (auto local = platform::PathBelow(boardDir, item.Name); !local) {
    report.Item(item.Kind, item.Name, "name refused by boards");
    return finding("boards refuse the name, so its download fails: " + local.error().Text());
  }
  auto served = ServedPath(baseUrl, section.Name, item.Name);
  if (!served) {
    report.Item(item.Kind, item.Name, "outside the publish directory");
    return finding(served.error().Text());
  }
  const std::string path = tree.Dir + "/" + *served;
  auto state = ProbeFile(path);
  if (!state) {
    report.Item(item.Kind, item.Name, "unreadable");
    return finding(state.error().Text());
  }
  switch (*state) {
    case FileState::kAbsent:
      if (!item.Required) return report.Item(item.Kind, item.Name, "absent (optional)");
      report.Item(item.Kind, item.Name, "MISSING");
      return finding(fmt::format("missing from {}: boards stop the update before installing anything", path));
    case FileState::kNotRegular:
      report.Item(item.Kind, item.Name, "not a regular file");
      return finding(fmt::format("{} is not a regular file", path));
    case FileState::kRegular:
      return report.Item(item.Kind, item.Name, "present" + CheckSum(sums, section.Name, item, path, report));
  }
}

// A listed file the directory lacks: boards fetching it (a package's script,
// say) would find the server's answer at odds with the signed list.
void CheckListedFiles(const VersionSums& sums, const entity::VersionSection& section,
                      const std::vector<ServedItem>& items, const std::string& dir, TreeReport& report) {
  if (!sums.Sums) return;
  for (const auto& [name, sum] : *sums.Sums) {
    const bool requiredItem = std::any_of(
        items.begin(), items.end(), [&name](const ServedItem& item) { return item.Required && item.Name == name; });
    if (requiredItem) continue;  // a missing one is a finding already
    auto path = platform::PathBelow(dir, name);
    auto state = path ? ProbeFile(*path) : Result<FileState>(Fail(path.error()));
    if (state && *state == FileState::kRegular) continue;
    report.Item("listed", name, "not in the directory");
    report.Finding(fmt::format("{}: {} lists {}, which the directory does not hold as a file{}", Shown(section.Name),
                               config::kRelease.SumsFile, Shown(name), state ? "" : ": " + state.error().Text()));
  }
}

// The bytes of the files `sums` lists, or, without a readable list, of every
// file of the directory that scripts/sign-release would list.
Result<std::int64_t> ListedBytes(const VersionSums& sums, const std::string& dir) {
  std::vector<std::string> names;
  if (sums.Sums) {
    for (const auto& [name, sum] : *sums.Sums) names.push_back(name);
  } else {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name != config::kRelease.SumsFile && !name.ends_with(config::kRelease.SignatureSuffix) &&
          entry.is_regular_file(ec)) {
        names.push_back(name);
      }
    }
    if (ec) return Fail(platform::SysError("open", dir, ec.value()));
  }
  std::int64_t total = 0;
  for (const auto& name : names) {
    struct stat st {};
    const std::string path = dir + "/" + name;
    if (::stat(path.c_str(), &st) != 0) return Fail(platform::SysError("stat", path, errno));
    total += st.st_size;
  }
  return total;
}

// The section's Size against the bytes its files hold: boards stop the
// version's downloads at Size, and a signed build refuses a version without
// it. Files already found missing or changed (`filesSound` false) are that
// finding's; the sizes are not compared then.
void CheckSize(const PublishTree& tree, const version_table::VersionTable& table, const std::string& version,
               const std::string& dir, const VersionSums& sums, bool filesSound, TreeReport& report) {
  const std::string key(config::kRelease.SizeKey);
  auto refused = [&](const std::string& state, const std::string& why) {
    report.Item("size", key, state);
    report.Finding(fmt::format("{}: {}: boards refuse the version: {}", Shown(version), key, why));
  };
  auto value = table.GetString(version, key);
  if (!value) return refused("malformed", value.error().Text());
  if (value->empty()) {
    if (!tree.Keyring) return;
    return refused("not set", fmt::format("its section has no {} key, the bytes of the files its {} lists", key,
                                          config::kRelease.SumsFile));
  }
  auto size = version_table::ParseByteCount(*value);
  if (!size) return refused("malformed", size.error().Text());
  if (!filesSound) return report.Item("size", key, fmt::format("{} bytes, not compared", *size));
  auto actual = ListedBytes(sums, dir);
  if (!actual) {
    report.Item("size", key, "not compared");
    return report.Finding(fmt::format("{}: {}: {}", Shown(version), key, actual.error().Text()));
  }
  if (*actual == *size) return report.Item("size", key, fmt::format("{} bytes, as the files hold", *size));
  report.Item("size", key, fmt::format("{} bytes, but the files hold {}", *size, *actual));
  report.Finding(
      fmt::format("{}: {}: {} differs from the {} bytes of the files {} lists: boards stop the version's "
                  "downloads at {}; sign the release again",
                  Shown(version), key, *size, *actual, config::kRelease.SumsFile, key));
}

void CheckVersion(const std::string& baseUrl, const PublishTree& tree, const version_table::VersionTable& table,
                  const entity::VersionSection& section, TreeReport& report) {
  auto served = ServedPath(baseUrl, section.Name, ".");
  if (!served) {
    report.Line(Shown(section.Name) + ": no directory");
    report.Finding(fmt::format("{}: {}", Shown(section.Name), served.error().Text()));
    return;
  }
  const std::string dir = tree.Dir + "/" + *served;
  report.Line(fmt::format("{}: {}", Shown(section.Name), dir));
  const int before = report.FindingCount();
  const VersionSums sums = CheckSums(tree, table, section.Name, dir, report);
  const std::vector<ServedItem> items = ItemsOf(section);
  for (const auto& item : items) CheckItem(baseUrl, tree, section, item, sums, report);
  CheckListedFiles(sums, section, items, dir, report);
  CheckSize(tree, table, section.Name, dir, sums, report.FindingCount() == before, report);
}

// The table's one signature, checked as boards check it: its packets, then
// gpgv. A signature by a key the keyring lacks is shown but spoils nothing
// while another one is good.
void CheckTableSignature(const PublishTree& tree, sys_seconds now, TreeReport& report) {
  const std::string tableFile = config::Config{}.VersionListFile;
  const std::string signatureFile = tableFile + std::string(config::kRelease.SignatureSuffix);
  const std::string signaturePath = tree.Dir + "/" + signatureFile;
  auto signature = platform::ReadFileUpTo(signaturePath, platform::kMaxSignatureFile);
  auto check = signature ? storage::VerifySignedBytes(*tree.Keyring, tree.TableBytes, tableFile, *signature,
                                                      signaturePath, config::kRelease.TableSignedFile)
                         : Result<platform::SignatureCheck>(Fail(signature.error()));
  if (!check) {
    report.Line(signatureFile + ": signature refused");
    report.Finding(fmt::format("{}: boards refuse the table: {}", tableFile, check.error().Text()));
    return;
  }
  for (const auto& good : check->Good) {
    report.Line(fmt::format("{}: good signature by key {}", signatureFile, good.Fingerprint));
    // A board remembers the newest signature time per key and refuses older
    // tables from then on, so a time from a clock running ahead locks out
    // every table signed before it; boards guard against it by not
    // remembering times far ahead of their own clocks.
    if (good.Created > now) {
      report.Finding(fmt::format(
          "{}: signature by key {} made at {}, ahead of this machine's clock ({}): boards will not remember it "
          "while it is over {} minutes ahead of their clocks, and a board that does refuses every table signed "
          "before it; the signing machine's clock runs ahead, or this one's behind: sign again with a right clock",
          signatureFile, good.Fingerprint, FormatUtcTime(good.Created), FormatUtcTime(now),
          std::chrono::duration_cast<std::chrono::minutes>(storage::kSignatureClockSkew).count()));
    }
  }
  for (const auto& skipped : check->Skipped) {
    report.Line(fmt::format("{}: signature{} not counted: {}", signatureFile,
                            skipped.Key.empty() ? "" : " by key " + skipped.Key, skipped.Reason));
  }
}

// Valid-Until as boards whose clock is right judge it.
void CheckValidUntil(const version_table::VersionTable& table, sys_seconds now, TreeReport& report) {
  const std::string tableFile = config::Config{}.VersionListFile;
  const std::string key(config::kRelease.ValidUntilKey);
  auto refused = [&](const std::string& why) {
    report.Line(key + ": malformed");
    report.Finding(fmt::format("{}: {}: boards refuse the table: {}", tableFile, key, why));
  };
  auto value = table.GetString("DEFAULT", key);
  if (!value) return refused(value.error().Text());
  if (value->empty()) {
    report.Line(key + ": not set");
    report.Finding(fmt::format("{}: boards refuse the table: it has no {} in its default section", tableFile, key));
    return;
  }
  auto expiry = platform::ParseUtcTime(*value);
  if (!expiry) return refused(expiry.error().Text());
  if (now > *expiry) {
    report.Line(fmt::format("{}: {}, passed", key, FormatUtcTime(*expiry)));
    report.Finding(
        fmt::format("{}: {} {} has passed (this machine's clock: {}): boards whose clock is right refuse "
                    "the table",
                    tableFile, key, FormatUtcTime(*expiry), FormatUtcTime(now)));
    return;
  }
  const auto days = std::chrono::floor<std::chrono::days>(*expiry - now).count();
  const std::string left = days == 0 ? "less than a day" : fmt::format("{} day{}", days, days == 1 ? "" : "s");
  report.Line(fmt::format("{}: {}, {} left", key, FormatUtcTime(*expiry), left));
  if (*expiry - now < kValidUntilWarning) {
    report.Line(fmt::format("warning: boards refuse the table after {}: sign and publish the next one before then",
                            FormatUtcTime(*expiry)));
  }
}

// Counted before developer mode leaves test versions out, as boards count.
void CheckHasVersions(const version_table::VersionTable& table, TreeReport& report) {
  const auto names = table.SectionNames();
  if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return name != "DEFAULT"; })) return;
  report.Finding(
      fmt::format("{}: boards refuse the table: it has no version section", config::Config{}.VersionListFile));
}

}  // namespace

Result<PublishTree> OpenPublishTree(const std::string& dir, const std::optional<std::string>& keyring) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(platform::SysError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(Error::New(dir + ": not a directory"));
  auto table = ReadWholeFile(dir + "/" + config::Config{}.VersionListFile);
  if (!table) return Fail(table.error());
  if (keyring) {
    // gpgv would only say that no key fits; a keyring that is not there is a
    // mistyped argument, not a finding.
    if (auto bytes = ReadWholeFile(*keyring); !bytes) return Fail(bytes.error());
  }
  return PublishTree{.Dir = dir, .TableBytes = std::move(*table), .Keyring = keyring};
}

TreeCheck CheckPublishTree(const PublishTree& tree, bool devOnly, const std::string& baseUrl, sys_seconds now) {
  TreeReport report;
  report.Line(fmt::format("== Publish tree {} ==", tree.Dir));
  // A table boards cannot read offers no versions; the table report says why.
  auto table = version_table::VersionTable::Read(tree.TableBytes);
  if (!tree.Keyring) {
    report.Line("signatures and sums: not checked (no --keyring)");
  } else {
    CheckTableSignature(tree, now, report);
    if (table) CheckValidUntil(*table, now, report);
    if (table) CheckHasVersions(*table, report);
  }
  const auto versions = table ? OfferedVersions(tree, devOnly, baseUrl) : std::vector<entity::VersionSection>{};
  if (versions.empty()) report.Line("no versions to check");
  for (const auto& section : versions) {
    report.Line("");
    CheckVersion(baseUrl, tree, *table, section, report);
  }
  return std::move(report).Finish();
}

}  // namespace kelvo::tools
