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
#include "tools/table_lines.h"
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
  std::string Key;   // the table's key that names it; empty for the version's own scripts
  std::string Name;  // as the table names it: what boards request and look up in SHA256SUMS
  bool Required;     // a missing file fails boards (debs, executables); scripts are fetched only when there
};

std::vector<ServedItem> ItemsOf(const entity::VersionSection& section) {
  std::vector<ServedItem> items;
  // A package's own script is named like the package.
  for (const entity::SectionItem& item : entity::InstallationOrder(section)) {
    items.push_back({ItemLabel(item), item.Kind->TableKey != nullptr ? item.Kind->TableKey : "", item.Item->GetName(),
                     entity::FileRequired(item.Kind->Kind)});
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

// The report under construction: listing lines and findings, each finding
// placed on the table's line that boards read for it.
class TreeReport {
 public:
  explicit TreeReport(const std::string& table) : where_(table) {}

  void Line(const std::string& line) { text_ += line + "\n"; }
  void Item(const char* kind, const std::string& name, const std::string& state) {
    Line(fmt::format("  {:<9}{}: {}", kind, Shown(name), state));
  }
  // Said once however often it is met.
  void Add(tools::Finding f) { AddFinding(found_, std::move(f)); }
  // A finding of the version's key `key` (its line, else the header's).
  void OfKey(const std::string& rule, const std::string& version, const std::string& key,
             std::optional<std::string> item, std::string what, std::string fix, bool settled) {
    Add({.Rule = rule,
         .Line = where_.Line(version, key),
         .Section = version,
         .Key = key,
         .Item = std::move(item),
         .What = std::move(what),
         .Fix = std::move(fix),
         .SettledBySigning = settled});
  }
  // A finding of the table or its signature, on no line or on the default
  // section's `key`.
  void OfTable(const std::string& rule, std::optional<std::string> item, const std::string& key, std::string what,
               std::string fix) {
    Add({.Rule = rule,
         .Line = key.empty() ? 0 : where_.Line(std::string(version_table::SectionStore::kDefaultName), key),
         .Key = key,
         .Item = std::move(item),
         .What = std::move(what),
         .Fix = std::move(fix),
         .SettledBySigning = true});
  }

  int FindingCount() const { return static_cast<int>(found_.size()); }

  TreeCheck Finish() && { return TreeCheck{std::move(text_), std::move(found_)}; }

 private:
  KeyLocator where_;
  std::string text_;
  std::vector<tools::Finding> found_;
};

const std::string kSignAgain = "sign the release again (scripts/sign-release) after the last change";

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
    report.OfKey("sums", version, std::string(config::kRelease.SumsKey), std::nullopt,
                 "boards refuse the version: " + why, kSignAgain, true);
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
    report.OfKey("sums-list", version, "", sumsFile, "boards refuse the version without it: " + bytes.error().Text(),
                 kSignAgain, true);
    return result;
  }
  auto actual = platform::Sha256Hex(*bytes);
  if (!actual) {
    report.Item("sums", sumsFile, "cannot be hashed");
    report.OfKey("sums-list", version, "", sumsFile, actual.error().Text(), kSignAgain, true);
  } else if (!listed) {
    report.Item("sums", sumsFile, fmt::format("not matched, no valid {}", config::kRelease.SumsKey));
  } else if (*actual == *listed) {
    report.Item("sums", sumsFile, fmt::format("matches {}", config::kRelease.SumsKey));
  } else {
    report.Item("sums", sumsFile, fmt::format("differs from {}", config::kRelease.SumsKey));
    report.OfKey("sums", version, std::string(config::kRelease.SumsKey), sumsFile,
                 fmt::format("boards refuse the version: its SHA-256 is {}, but {} in the table is {}", *actual,
                             config::kRelease.SumsKey, *listed),
                 kSignAgain, true);
  }
  auto sums = platform::ParseSha256Sums(*bytes);
  if (!sums) {
    report.OfKey("sums-list", version, "", sumsFile, "boards refuse the version: " + sums.error().Text(), kSignAgain,
                 true);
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
    report.OfKey("file-sum", version, item.Key, item.Name, "boards refuse the version: " + why, kSignAgain, true);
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
  auto finding = [&](const std::string& rule, const std::string& what, const std::string& fix) {
    report.OfKey(rule, section.Name, item.Key, item.Name, what, fix, false);
  };
  // The board refuses such a name before it requests anything, optional or
  // not: the table's finding.
  const std::string boardDir = config::Config{}.DownloadVersionDir + "/" + section.Name;
  if (auto local = platform::PathBelow(boardDir, item.Name); !local) {
    return report.Item(item.Kind, item.Name, "name refused by boards");
  }
  auto served = ServedPath(baseUrl, section.Name, item.Name);
  if (!served) {
    report.Item(item.Kind, item.Name, "outside the publish directory");
    return finding("item-name", served.error().Text(), "name a file right in the version's directory");
  }
  const std::string path = tree.Dir + "/" + *served;
  auto state = ProbeFile(path);
  if (!state) {
    report.Item(item.Kind, item.Name, "unreadable");
    return finding("missing-file", state.error().Text(), "make the file readable");
  }
  switch (*state) {
    case FileState::kAbsent:
      if (!item.Required) return report.Item(item.Kind, item.Name, "absent (optional)");
      report.Item(item.Kind, item.Name, "MISSING");
      return finding("missing-file",
                     fmt::format("missing from {}: boards stop the update before installing anything", path),
                     "put the file there, or take its name out of the table");
    case FileState::kNotRegular:
      report.Item(item.Kind, item.Name, "not a regular file");
      return finding("missing-file", fmt::format("{} is not a regular file", path),
                     "put the file itself there, as boards fetch it");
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
    report.OfKey("sums-list", section.Name, "", std::string(config::kRelease.SumsFile),
                 fmt::format("lists {}, which the directory does not hold as a file{}", Shown(name),
                             state ? "" : ": " + state.error().Text()),
                 kSignAgain, true);
  }
}

// What may name a file of a version, from the kinds' rows: "Debs, Exec,
// preinst, postinst, or an Apt or Snap package's own script".
std::string ItemsThatNameFiles() {
  std::vector<std::string> files, ownScripts;
  for (const entity::InstallerKind& kind : entity::InstallerKinds()) {
    if (kind.TableKey == nullptr) {
      for (const entity::ItemRole& role : kind.Roles) files.emplace_back(role.ScriptName);
    } else if (!kind.Install.Empty() &&
               kind.Install.begin()->Start == entity::InstallStep::StartKind::kItemFileIfPresent) {
      ownScripts.emplace_back(kind.TableKey);
    } else {
      files.emplace_back(kind.TableKey);
    }
  }
  std::string text = fmt::format("{}", fmt::join(files, ", "));
  if (ownScripts.empty()) return text;
  std::string kinds = ownScripts.back();
  if (ownScripts.size() > 1)
    kinds = fmt::format("{} or {}", fmt::join(ownScripts.begin(), ownScripts.end() - 1, ", "), kinds);
  return fmt::format("{}, or an {} package's own script", text, kinds);
}

// A file of the version's directory that no item of the version, as boards
// read it, names: boards never fetch it, which is most often a name misspelt
// in the table or a key boards do not read.
void CheckStrayFiles(const std::string& baseUrl, const entity::VersionSection& section,
                     const std::vector<ServedItem>& items, const std::string& dir, TreeReport& report) {
  auto versionPath = ServedPath(baseUrl, section.Name, ".");
  if (!versionPath) return;
  std::set<std::string> used;  // the directory's entries that hold an item
  for (const auto& item : items) {
    auto served = ServedPath(baseUrl, section.Name, item.Name);
    if (!served || !served->starts_with(*versionPath + "/")) continue;
    const std::string inside = served->substr(versionPath->size() + 1);
    used.insert(inside.substr(0, inside.find('/')));
  }
  std::error_code ec;
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == config::kRelease.SumsFile || name.ends_with(config::kRelease.SignatureSuffix) ||
        name.starts_with(".sign-release.") || used.contains(name) || entry.is_directory(ec)) {
      continue;
    }
    stray.push_back(name);
  }
  std::sort(stray.begin(), stray.end());
  for (const auto& name : stray) {
    report.Item("unused", name, "no item of the version");
    report.OfKey("stray-file", section.Name, "", name,
                 fmt::format("boards never fetch it: no item of the version names it ({})", ItemsThatNameFiles()),
                 name.ends_with(".deb") ? "name it in the version's Debs, or remove it"
                                        : "name it in the version's Exec or Debs if boards are to use it, or remove it",
                 false);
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
    report.OfKey("size", version, key, std::nullopt, "boards refuse the version: " + why, kSignAgain, true);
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
    return report.OfKey("size", version, key, std::nullopt, actual.error().Text(), kSignAgain, true);
  }
  if (*actual == *size) return report.Item("size", key, fmt::format("{} bytes, as the files hold", *size));
  report.Item("size", key, fmt::format("{} bytes, but the files hold {}", *size, *actual));
  report.OfKey("size", version, key, std::nullopt,
               fmt::format("{} differs from the {} bytes of the files {} lists: boards stop the version's "
                           "downloads at {}",
                           *size, *actual, config::kRelease.SumsFile, key),
               kSignAgain, true);
}

void CheckVersion(const std::string& baseUrl, const PublishTree& tree, const version_table::VersionTable& table,
                  const entity::VersionSection& section, TreeReport& report) {
  auto served = ServedPath(baseUrl, section.Name, ".");
  if (!served) {
    report.Line(Shown(section.Name) + ": no directory");
    report.OfKey("version-name", section.Name, "", std::nullopt, served.error().Text(),
                 "give the version a name that is one directory name", false);
    return;
  }
  const std::string dir = tree.Dir + "/" + *served;
  report.Line(fmt::format("{}: {}", Shown(section.Name), dir));
  const int before = report.FindingCount();
  const VersionSums sums = CheckSums(tree, table, section.Name, dir, report);
  const std::vector<ServedItem> items = ItemsOf(section);
  for (const auto& item : items) CheckItem(baseUrl, tree, section, item, sums, report);
  CheckListedFiles(sums, section, items, dir, report);
  CheckStrayFiles(baseUrl, section, items, dir, report);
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
    report.OfTable("signature", signatureFile, "", "boards refuse the table: " + check.error().Text(),
                   "sign the table again (scripts/sign-release) after its last change, with a key of the keyring");
    return;
  }
  for (const auto& good : check->Good) {
    report.Line(fmt::format("{}: good signature by key {}", signatureFile, good.Fingerprint));
    // A board remembers the newest signature time per key and refuses older
    // tables from then on, so a time from a clock running ahead locks out
    // every table signed before it; boards guard against it by not
    // remembering times far ahead of their own clocks.
    if (good.Created > now) {
      report.OfTable(
          "signature-time", signatureFile, "",
          fmt::format("signature by key {} made at {}, ahead of this machine's clock ({}): boards will not remember "
                      "it while it is over {} minutes ahead of their clocks, and a board that does refuses every "
                      "table signed before it",
                      good.Fingerprint, FormatUtcTime(good.Created), FormatUtcTime(now),
                      std::chrono::duration_cast<std::chrono::minutes>(storage::kSignatureClockSkew).count()),
          "the signing machine's clock runs ahead, or this one's behind: sign again with a right clock");
    }
  }
  for (const auto& skipped : check->Skipped) {
    report.Line(fmt::format("{}: signature{} not counted: {}", signatureFile,
                            skipped.Key.empty() ? "" : " by key " + skipped.Key, skipped.Reason));
  }
}

// Valid-Until as boards whose clock is right judge it.
void CheckValidUntil(const version_table::VersionTable& table, sys_seconds now, TreeReport& report) {
  const std::string key(config::kRelease.ValidUntilKey);
  const std::string resign = "sign the table again (scripts/sign-release writes Valid-Until)";
  auto refused = [&](const std::string& why) {
    report.Line(key + ": malformed");
    report.OfTable("valid-until", std::nullopt, key, "boards refuse the table: " + why, resign);
  };
  auto value = table.GetString("DEFAULT", key);
  if (!value) return refused(value.error().Text());
  if (value->empty()) {
    report.Line(key + ": not set");
    report.OfTable("valid-until", std::nullopt, key,
                   fmt::format("boards refuse the table: it has no {} in its default section", key), resign);
    return;
  }
  auto expiry = platform::ParseUtcTime(*value);
  if (!expiry) return refused(expiry.error().Text());
  if (now > *expiry) {
    report.Line(fmt::format("{}: {}, passed", key, FormatUtcTime(*expiry)));
    report.OfTable("valid-until", std::nullopt, key,
                   fmt::format("{} has passed (this machine's clock: {}): boards whose clock is right refuse the table",
                               FormatUtcTime(*expiry), FormatUtcTime(now)),
                   resign);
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
  tools::Finding f{.Rule = "no-versions",
                   .What = "boards refuse the table: it has no version section",
                   .Fix = "publish at least one version"};
  report.Add(std::move(f));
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
    auto bytes = ReadWholeFile(*keyring);
    if (!bytes) return Fail(bytes.error());
    // gpgv takes an armoured keyring for one without keys; so would boards.
    const bool packets = !bytes->empty() && (static_cast<unsigned char>((*bytes)[0]) & 0x80) != 0;
    if (!packets && bytes->find("-----BEGIN PGP") != std::string::npos) {
      return Fail(Error::New(*keyring +
                             ": an ASCII-armoured keyring; boards and this check read a binary one, as gpg --export "
                             "writes it without --armor (gpg --dearmor turns this one into it)"));
    }
  }
  return PublishTree{.Dir = dir, .TableBytes = std::move(*table), .Keyring = keyring};
}

TreeCheck CheckPublishTree(const PublishTree& tree, bool devOnly, const std::string& baseUrl, sys_seconds now) {
  TreeReport report(tree.TableBytes);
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
