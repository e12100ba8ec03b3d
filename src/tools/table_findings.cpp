/*
 * Turns what boards would refuse, ignore or misread in the text of a version table into findings,
 * each with a rule, a line and advice on mending it. CheckTableText hands the bytes to a one-shot
 * checker, which first walks the raw lines for syntax faults, repeated headers and unread keys. It
 * then parses a mended copy of the text and tries the values of each version section, so that a
 * broken line need not hide errors elsewhere. The passes share one list of findings, sorted by
 * line at the end. The free functions ahead of the checker hold the rules that need no table:
 * spelling distance, advice on syntax and the form of package arguments.
 */
#include "tools/table_findings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "config/release_files.h"
#include "entity/installers.h"
#include "helpers/version_adaptor.h"
#include "platform/http/url_join.h"
#include "platform/name_rule.h"
#include "platform/text/go_quote.h"
#include "storage/version_sections.h"
#include "tools/table_lines.h"
#include "version_table/ini_scanner.h"
#include "version_table/section_store.h"
#include "version_table/table_values.h"
#include "version_table/version_table.h"

namespace kelvo::tools {
namespace {

using platform::GoQuote;
using version_table::SectionStore;
using version_table::VersionTable;

// Line sections and section names are compared with this to leave the default section out of the
// checks meant for versions.
constexpr std::string_view kDefault = SectionStore::kDefaultName;

// Every key a version section is read for, in the boards' order of reading.
std::vector<std::string> VersionKeys() {
  std::vector<std::string> keys = {"Test", "Date", "Version", std::string(config::kRelease.SizeKey),
                                   std::string(config::kRelease.SumsKey)};
  // The list keys come from the installer rows, so a new row with a TableKey is known to the
  // spelling check without a change here. A row with a null TableKey has no key in the table.
  for (const entity::InstallerKind& kind : entity::InstallerKinds()) {
    if (kind.TableKey != nullptr) keys.emplace_back(kind.TableKey);
  }
  return keys;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edits between two words, a swap of neighbours counting as one.
std::size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i bytes of a into the first j bytes of b. Row and
  // column 0 stand for the empty word, hence the extra one in both sizes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping a byte of a, adding a byte of b, or replacing one by the other,
      // which is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "dtae" against "date", at i = j = 3 the crossed pairs "ta" and "at" match, so the cost
      // is d[1][1] + 1 = 1 instead of the 2 that replacements would give. The i > 1 and j > 1
      // tests keep the indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The names "%(name)s" references ask for anywhere in the table: such a key
// is read, through the value that refers to it.
std::set<std::string> ReferencedNames(const TableLines& lines) {
  std::set<std::string> names;
  for (const auto& line : lines.Lines()) {
    const std::string_view text = line.Text;
    // The search resumes one byte after the last "%(" and not after its ")s", so a reference that
    // follows an unclosed one is still found: "%(a %(b)s" yields "b" as well as "a %(b".
    for (std::size_t open = text.find("%("); open != std::string_view::npos; open = text.find("%(", open + 1)) {
      const std::size_t close = text.find(")s", open + 2);
      // In "%(base)s/x", open is 0 and close is 6, so the 4 bytes from 2 on give "base". An empty
      // "%()s" has close == open + 2 and is skipped.
      if (close != std::string_view::npos && close > open + 2) names.emplace(text.substr(open + 2, close - open - 2));
    }
  }
  return names;
}

// How to mend the scanner's fault, by the rule it breaks.
std::string ScanFix(const std::string& error) {
  // The advice is picked by the opening words of the scanner's message, so these prefixes must
  // follow its wording; a message that matches none of them gets the last advice.
  if (error.starts_with("unclosed section")) return "end the section header with ]";
  if (error.starts_with("empty section name")) return "write the version's name between [ and ]";
  if (error.starts_with("key-value delimiter"))
    return "write KEY = VALUE, or begin the line with # to make it a comment";
  if (error.starts_with("empty key name")) return "write the key's name before the =";
  // The word "from" is part of the match: a closing-quote message without it falls through to the
  // advice about the key's quote.
  if (error.starts_with("missing closing key quote from")) return "close the value's quote, or remove the opening one";
  return "close the key's quote";
}

// The two halves of a package-name finding: what happens on the board, and how to mend the entry.
struct PackageProblem {
  std::string What, Fix;
};

// A fixed set of bytes, independent of the locale, in a plain function so that it can be passed as
// a predicate.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Empty text fails. AptTakes relies on this to refuse an argument that ends right after its
// separator, such as "name=" or "name:".
bool AllOf(std::string_view s, bool (*ok)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), ok); }
bool NameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'; }
bool ArchByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
// The colon is allowed here because a Debian version may begin with an epoch, as in "1:2.3-1".
bool VersionByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".+~:-").find(c) != std::string_view::npos;
}
// Unlike a version, a release may hold an underscore but no colon.
bool ReleaseByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".+~_-").find(c) != std::string_view::npos;
}

// What apt makes of one argument: name[:arch], then =version or /release.
bool AptTakes(std::string_view arg) {
  // For "libssl3:arm64=3.0.2-1", end is 7 and the name is "libssl3". The rest is ":arm64=3.0.2-1",
  // where archEnd is 6, so "arm64" is checked as the architecture and "3.0.2-1" as the version.
  const std::size_t end = arg.find_first_of(":=/");
  const std::string_view name = arg.substr(0, end);
  // The size is tested first, so name[0] is read only when it exists.
  if (name.size() < 2 ||
      !(std::islower(static_cast<unsigned char>(name[0])) || std::isdigit(static_cast<unsigned char>(name[0]))) ||
      !AllOf(name, NameByte)) {
    return false;
  }
  // Keeps the separator as the first byte, since it decides what the following text has to be.
  std::string_view rest = end == std::string_view::npos ? std::string_view() : arg.substr(end);
  if (rest.starts_with(':')) {
    const std::size_t archEnd = rest.find_first_of("=/");
    if (!AllOf(rest.substr(1, archEnd == std::string_view::npos ? std::string_view::npos : archEnd - 1), ArchByte)) {
      return false;
    }
    rest = archEnd == std::string_view::npos ? std::string_view() : rest.substr(archEnd);
  }
  if (rest.empty()) return true;
  // Only '=' or '/' can stand first here, because a ':' part was cut off above; whatever is not
  // '=' is therefore a release.
  return rest[0] == '=' ? AllOf(rest.substr(1), VersionByte) : AllOf(rest.substr(1), ReleaseByte);
}

// The step of a kind's row that hands the item's name to a package tool, or
// null: the kind's names are files, not packages.
const entity::InstallStep* PackageStep(const entity::InstallerKind& kind) {
  for (const entity::InstallStep& step : kind.Install) {
    // The first such step wins, and the pointer refers into the kind's own row, so it must not
    // outlive that row.
    if (step.Start == entity::InstallStep::StartKind::kToolOnName) return &step;
  }
  return nullptr;
}

// A name boards hand over as one argument that is not one package. Apt's
// own rule for its arguments is checked too when the step is apt's.
std::optional<PackageProblem> CheckPackageName(const std::string& name, const std::string& element,
                                               const entity::InstallStep& step) {
  // `name` is the entry without its flag, and `element` is the entry as written. Braces are tested
  // before white space because an entry with a missing comma usually has both, and the comma is
  // then the better advice.
  std::string command = step.Tool;
  for (const char* arg : step.Args) command += fmt::format(" {}", arg);
  const bool apt = step.Use == entity::PackageUse::kApt;
  const std::string handed = fmt::format("boards run {} {}", command, GoQuote(name));
  if (name.find('{') != std::string::npos || name.find('}') != std::string::npos) {
    std::string split;
    // Puts a comma wherever a closing brace is followed by white space, swallowing the whole run
    // of spaces: "foo{1} bar{0}" becomes "foo{1}, bar{0}".
    for (std::size_t i = 0; i < element.size(); ++i) {
      split += element[i];
      if (element[i] == '}' && i + 1 < element.size() && IsSpace(element[i + 1])) {
        split += ", ";
        while (i + 1 < element.size() && IsSpace(element[i + 1])) ++i;
      }
    }
    // If nothing was split, the brace is a stray one inside a single name, and the message says so
    // instead of blaming a comma.
    const bool runTogether = split != element;
    return PackageProblem{
        handed +
            (runTogether ? ": two names run together, a comma missing between them"
                         : ": a brace is part of no package name") +
            ", and the version fails there",
        runTogether ? "separate the packages with a comma: " + split : "write the package's name, then {1} or {0}"};
  }
  if (std::any_of(name.begin(), name.end(), IsSpace)) {
    std::string joined;
    // Builds the suggested name: leading white space is dropped and a run of it becomes one
    // hyphen, so "my  tool" gives "my-tool".
    for (char c : name) {
      if (!IsSpace(c)) {
        joined += c;
      } else if (!joined.empty() && joined.back() != '-') {
        joined += '-';
      }
    }
    return PackageProblem{handed +
                              ": one argument with white space, which names no package, and the version fails "
                              "there",
                          fmt::format("a package name holds no white space (did you mean {}?); two packages are "
                                      "separated by a comma",
                                      joined)};
  }
  if (apt && !AptTakes(name)) {
    // Lower case is suggested only if it is a change and cures the fault: "Nginx" gets "nginx",
    // while "Foo_Bar" gets the general advice because of its underscore.
    const std::string lower = Lower(name);
    return PackageProblem{
        handed + ": apt takes no such package argument, and the version fails there",
        lower != name && AptTakes(lower)
            ? fmt::format("package names are in lower case: {}", lower)
            : "write the package as name, name:arch, name=version or name/release (the name of lower-case letters, "
              "digits and + . -, at least two)"};
  }
  return std::nullopt;
}

// Holds one check of one table. It keeps references to the base URL and the rules, so both must
// outlive it, and Run may be called only on an rvalue because it moves the findings out.
class TableChecker {
 public:
  TableChecker(std::string_view bytes, const std::string& baseUrl, const TableRules& rules)
      : locator_(bytes), lines_(locator_.Lines()), baseUrl_(baseUrl), rules_(rules) {}

  std::vector<Finding> Run() && {
    ScanFaults();
    RepeatedHeaders();
    UnknownKeys();
    // Sections are read from the mended text, because the faults already reported would make the
    // original unreadable as a whole. If the mended text cannot be read either, the findings from
    // the line passes are returned alone.
    auto table = VersionTable::Read(lines_.Mended());
    if (table) {
      for (const auto& name : table->SectionNames()) {
        if (name != kDefault) CheckSection(*table, name);
      }
    }
    // The sort is stable, so findings on the same line stay in the order in which the passes made
    // them.
    std::stable_sort(found_.begin(), found_.end(), [](const Finding& a, const Finding& b) { return a.Line < b.Line; });
    return std::move(found_);
  }

 private:
  void Add(Finding f) { AddFinding(found_, std::move(f)); }

  void ScanFaults() {
    // The scanner gives up at its first fault, so only the first finding is what boards report
    // today; the later ones carry the note that they show once the earlier lines are mended.
    bool first = true;
    for (const auto& line : lines_.Lines()) {
      if (line.What != TableLine::Kind::kFault) continue;
      // The faulty line is scanned again by itself, only to get the scanner's message for it; the
      // store is thrown away.
      SectionStore store;
      auto scanned = version_table::ScanIni(line.Text, store);
      const std::string error = scanned ? std::string("unreadable line") : scanned.error().Text();
      // Trailing line breaks are cut so that the message stays on one line.
      std::string shown = error;
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      Add({.Rule = "table-syntax",
           .Line = line.Number,
           .Section = line.Section == kDefault ? "" : line.Section,
           .What = fmt::format("boards refuse the whole table{}: {}",
                               first ? "" : " (once the lines before are mended)", shown),
           .Fix = ScanFix(error)});
      first = false;
    }
  }

  void RepeatedHeaders() {
    std::map<std::string, int> first;
    for (const auto& line : lines_.Lines()) {
      if (line.What != TableLine::Kind::kHeader || line.Section == kDefault) continue;
      auto [at, added] = first.emplace(line.Section, line.Number);
      if (added) continue;
      Add({.Rule = "duplicate-section",
           .Line = line.Number,
           .Section = line.Section,
           .What = fmt::format("the header repeats that of line {}: boards add the keys below it to that section (a "
                               "key set in both takes the later value) and offer the version once, in line {}'s place",
                               at->second, at->second),
           .Fix = "merge the two sections into one, or give this version a name of its own"});
    }
  }

  void UnknownKeys() {
    const std::vector<std::string> known = VersionKeys();
    const std::set<std::string> referenced = ReferencedNames(lines_);
    for (const auto& line : lines_.Lines()) {
      if (line.What != TableLine::Kind::kKey || line.Section == kDefault) continue;
      // Keys match exactly, case included, so "test" is unknown although "Test" is read. A key
      // that some "%(name)s" asks for counts as read.
      if (std::find(known.begin(), known.end(), line.Key) != known.end() || referenced.contains(line.Key)) continue;
      if (std::find(rules_.AllowedKeys.begin(), rules_.AllowedKeys.end(), line.Key) != rules_.AllowedKeys.end()) {
        continue;
      }
      Finding f{.Rule = "unknown-key", .Line = line.Number, .Section = line.Section, .Key = line.Key};
      // Handled before the spelling search: the key is spelled correctly but stands in the wrong
      // section, so a similar name would be misleading advice.
      if (line.Key == config::kRelease.ValidUntilKey) {
        f.What = "boards read it in the default section only, and ignore it here";
        f.Fix = "move it above the table's first section header";
        Add(std::move(f));
        continue;
      }
      const std::string nearest = NearestKnownKey(line.Key);
      // A misspelt list key has worse results than other unknown keys, since the version counts as
      // installed without its items, and so gets a message of its own. The null test must come
      // first, as comparing a string with a null pointer is undefined.
      const bool listKey =
          std::any_of(entity::InstallerKinds().begin(), entity::InstallerKinds().end(),
                      [&](const entity::InstallerKind& k) { return k.TableKey && nearest == k.TableKey; });
      f.What = listKey ? "boards do not read this key: they install nothing it names, run preinst and postinst, "
                         "and record the version as installed"
                       : "boards do not read this key and ignore it";
      f.Fix = nearest.empty() ? "remove it; a key a newer board reads is published with scripts/sign-release --allow "
                                "KEY"
                              : fmt::format("write {} (keys are case-sensitive)", nearest);
      Add(std::move(f));
    }
  }

  // One finding per key in error: the boards' own reads, key by key, rather
  // than their walk that stops at the first.
  void CheckSection(const VersionTable& table, const std::string& name) {
    // Test is read first because its value decides the wording of the refusals below: a readable
    // true limits them to boards in developer mode. An unreadable Test gets the general wording.
    auto test = table.GetBool(name, "Test");
    const std::string refuse = test && *test ? "boards in developer mode refuse the whole table"
                                             : "boards refuse the "
                                               "whole table";
    // Reports one refusal at the line of its key and does not end the check, so a section with a
    // bad Date and a bad Version gets two findings.
    auto refused = [&](std::string_view key, std::optional<std::string> item, const platform::Error& err,
                       std::string fix) {
      Add({.Rule = "version-refused",
           .Line = locator_.Line(name, key),
           .Section = name,
           .Key = std::string(key),
           .Item = std::move(item),
           .What = refuse + ", no version offered: " + err.Text(),
           .Fix = std::move(fix)});
    };
    if (!test) {
      refused("Test", std::nullopt, test.error(),
              "write true for a test version or false (or one of 1 yes on, 0 no off)");
    }
    auto date = storage::ReadDay(table, name, "Date");
    if (!date) refused("Date", std::nullopt, date.error(), "write the release day as dd.mm.yy, for instance 15.03.24");
    auto version = storage::ReadVersion(table, name, "Version");
    if (!version)
      refused("Version", std::nullopt, version.error(), "write the version as major.minor.patch, for instance 1.4.0");
    // Only whether the name can be joined to the base URL matters; the result is not used. The
    // fault lies in the section's name, so the key is left empty.
    if (auto url = platform::JoinUrlPath(baseUrl_, name); !url) {
      refused("", std::nullopt, url.error(), "give the version a name that is one directory name");
    }
    for (std::string_view key : {config::kRelease.SizeKey, config::kRelease.SumsKey}) {
      if (auto value = table.GetString(name, key); !value)
        refused(key, std::nullopt, value.error(), "shorten the value");
    }
    for (const entity::InstallerKind& kind : entity::InstallerKinds()) {
      if (kind.TableKey != nullptr) CheckItems(table, name, kind, refused);
    }
    // A Version that could not be read is passed as nullopt, which drops the comparison with the
    // name but keeps the checks of the name itself.
    CheckVersionName(name, version ? std::optional<entity::Version>(*version) : std::nullopt);
  }

  // A template because `refused` is a lambda of CheckSection, whose type has no name to write
  // here.
  template <class Refused>
  void CheckItems(const VersionTable& table, const std::string& name, const entity::InstallerKind& kind,
                  Refused& refused) {
    auto elements = table.GetList(name, kind.TableKey);
    // Without a readable list there are no items to judge, so this kind ends here while the caller
    // goes on to the next.
    if (!elements) return refused(kind.TableKey, std::nullopt, elements.error(), "shorten the value");
    const std::string versionDir = config::Config{}.DownloadVersionDir + "/" + name;
    for (const std::string& element : *elements) {
      std::string item = element;
      // Kinds with a FormatError have entries that carry a {1} or {0} flag, which must be taken
      // off before the name is checked. For the other kinds the entry itself is the name.
      if (kind.FormatError != nullptr) {
        auto flagged = version_table::ParseFlaggedName(element, *kind.FormatError);
        if (!flagged) {
          refused(kind.TableKey, element, flagged.error(),
                  "write each package as its name followed by {1} (installed) or {0} (the user is asked), the "
                  "packages separated by commas");
          continue;
        }
        item = flagged->Name;
        const entity::InstallStep* step = PackageStep(kind);
        // A flagged kind with no step that hands the name to a package tool skips the package
        // rules and goes straight to the path check.
        if (auto problem = step == nullptr ? std::nullopt : CheckPackageName(item, element, *step)) {
          Add({.Rule = "package-name",
               .Line = locator_.Line(name, kind.TableKey),
               .Section = name,
               .Key = kind.TableKey,
               .Item = element,
               .What = problem->What,
               .Fix = problem->Fix});
          // One finding per entry is enough: a name already refused as a package is not tested as
          // a path too.
          continue;
        }
      }
      // Reached by plain file names and by package names that passed above.
      if (auto local = platform::PathBelow(versionDir, item); !local) {
        Add({.Rule = "item-name",
             .Line = locator_.Line(name, kind.TableKey),
             .Section = name,
             .Key = kind.TableKey,
             .Item = item,
             .What = "boards refuse the name, so its download fails and the update stops: " + local.error().Text(),
             .Fix = "name a file right in the version's directory"});
      }
    }
  }

  void CheckVersionName(const std::string& name, const std::optional<entity::Version>& version) {
    // These findings concern the name itself, so they point to the section's header line and carry
    // no key.
    auto add = [&](std::string what, std::string fix) {
      Add({.Rule = "version-name",
           .Line = lines_.HeaderLine(name),
           .Section = name,
           .What = std::move(what),
           .Fix = std::move(fix)});
    };
    const std::string scheme = "name the version v<major>.<minor>.<patch>_d<dd>.<mm>.<yy>";
    // Each failure returns, because the later tests make sense only for a name that passed the
    // earlier ones.
    if (auto dir = platform::ChildPath(config::Config{}.DownloadVersionDir, name); !dir) {
      return add("boards refuse to install it: its name is no directory name of " +
                     config::Config{}.DownloadVersionDir + ": " + dir.error().Text(),
                 scheme);
    }
    auto recorded = helpers::GetVersionAndDate(name);
    if (!recorded) {
      return add(fmt::format("boards refuse to install it: the next run could not read the name back as the installed "
                             "version: {}",
                             recorded.error().Text()),
                 scheme);
    }
    // A section [v1.4.0_d15.03.24] with Version = 1.4.1 is installed as 1.4.1 but read back from
    // its name as 1.4.0. Unlike the two cases above, this is no refusal, and the finding describes
    // what later runs will believe.
    if (version && !(recorded->Version == *version)) {
      add(fmt::format("once it is installed, later runs take the recorded name for version {}.{}.{}, not {}.{}.{}",
                      recorded->Version.Major, recorded->Version.Minor, recorded->Version.Patch, version->Major,
                      version->Minor, version->Patch),
          "make the name's version and the Version key agree");
    }
  }

  // Must be declared before lines_, which is bound to the object inside it: members are
  // initialised in the order of declaration.
  KeyLocator locator_;
  const TableLines& lines_;
  const std::string& baseUrl_;
  const TableRules& rules_;
  std::vector<Finding> found_;
};

}  // namespace

std::string NearestKnownKey(std::string_view key) {
  // Both sides are lowered, so a key that is wrong only in case has distance 0 and gets its proper
  // spelling back.
  const std::string lower = Lower(key);
  std::string best;
  // The largest distance still taken for a misspelling. Words of up to four bytes allow one edit,
  // since two would change half of them.
  std::size_t bestDistance = lower.size() <= 4 ? 1 : 2;
  for (const std::string& known : VersionKeys()) {
    const std::size_t d = Distance(lower, Lower(known));
    // The first match may lie right on the limit, while later ones must be strictly closer, so a
    // tie goes to the key that comes first in VersionKeys. "Versoin" is one swap from "Version"
    // and gets it; an empty result means that nothing was near enough.
    if (d <= bestDistance && (best.empty() || d < bestDistance)) {
      best = known;
      bestDistance = d;
    }
  }
  return best;
}

std::vector<Finding> CheckTableText(std::string_view bytes, const std::string& baseUrl, const TableRules& rules) {
  // The checker is a temporary that lives until the end of this statement, so its references to
  // the arguments hold for the whole run.
  return TableChecker(bytes, baseUrl, rules).Run();
}

}  // namespace kelvo::tools
