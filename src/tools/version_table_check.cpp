// kelvo-version-table-check: shows a maker what boards will make of a version
// table before it is published, by reading it with the boards' own code.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/release_files.h"
#include "platform/error.h"
#include "tools/publish_tree_check.h"
#include "tools/served_file.h"
#include "tools/table_findings.h"
#include "tools/version_table_report.h"

namespace {

// The release's names from the one place that holds them.
std::string UsageText() {
  const auto& names = kelvo::config::kRelease;
  // The four {} take the arguments after the text by position: the table's file name, then the key
  // of the validity date, the sums file and the sums key. A {} added to the text needs its
  // argument at the same place in that list.
  return fmt::format(
      "usage: kelvo-version-table-check FILE [--dev] [--json] [--allow KEY]...\n"
      "       kelvo-version-table-check --tree DIR [--keyring FILE | --before-signing] [--dev] [--json]\n"
      "                                 [--allow KEY]...\n"
      "Reads the version table FILE as boards read it and prints the versions\n"
      "they would offer, or the error they would show: for normal and for\n"
      "developer mode, or with --dev for developer mode only; then the findings,\n"
      "each with its line of the table: what boards would refuse, and what they\n"
      "would silently get wrong (keys they do not read, a header written twice,\n"
      "package names that are not one package).\n"
      "With --tree, reads the table DIR/{} and checks that\n"
      "every file the offered versions name is in DIR/<version>/, and that no\n"
      "other file is there; with --keyring (a binary keyring as gpg --export\n"
      "writes it) also the table's signature and {}, each version's {}\n"
      "against its {}, and every served file's sum. --before-signing leaves\n"
      "out what signing writes (signatures, sums, sizes, Valid-Until), as\n"
      "scripts/sign-release asks before it signs. --allow KEY: KEY, a key a newer\n"
      "board reads, is no finding. --json prints only the findings, one JSON\n"
      "object per line.\n"
      "Exit status: 0 the table is accepted and there is no finding, 1 boards\n"
      "refuse it or there are findings, 2 usage error or unreadable file,\n"
      "directory or keyring.\n",
      kelvo::config::Config{}.VersionListFile, names.ValidUntilKey, names.SumsFile, names.SumsKey);
}

// One mode's block, read against the base URL the updater of this build uses,
// so that even a joining error reads as on the boards; false when boards in that mode refuse the table.
bool Report(std::string& out, std::string_view heading, std::string_view table, bool devMode) {
  // Appends to `out` instead of printing, so that main can drop the text for --json and still use
  // the verdict.
  out += "== ";
  out += heading;
  out += " ==\n";
  auto listing = kelvo::tools::DescribeVersionTable(table, devMode, KELVO_OS_UPDATE_URL);
  if (listing) {
    out += *listing;
    return true;
  }
  out += "Boards refuse the table and show:\n";
  out += kelvo::tools::VersionListFailureBoxText(listing.error());
  // The error's text may or may not end in a line feed, for instance when it quotes a faulty line
  // whole. `out` holds at least the heading here, so back() has a character to read.
  if (out.back() != '\n') out += '\n';
  return false;
}

// Returns the exit status, so that main can end with `return Usage(...)`. The problem stands
// before the usage text, both on standard error.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "kelvo-version-table-check: %s\n%s", problem.c_str(), UsageText().c_str());
  return 2;
}

int Unreadable(const kelvo::platform::Error& err) {
  // Written whole: a name in the text may hold a NUL byte.
  const std::string text = "kelvo-version-table-check: " + err.Text() + "\n";
  (void)!std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace

// Reads the arguments, then the table or tree, then collects the whole report in `out` and writes
// it once at the end. An early return for bad usage or an unreadable input therefore leaves
// standard output empty. Status 2 means no verdict was delivered; 0 and 1 are the verdict.
int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::optional<std::string> treeDir, keyring;
  kelvo::tools::TableRules rules;
  bool devOnly = false, json = false, beforeSigning = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // After the first -- every argument is a FILE, even one that starts with a dash; a second --
    // is then a file name too.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--dev") {
      devOnly = true;
    } else if (!optionsEnded && arg == "--json") {
      json = true;
    } else if (!optionsEnded && arg == "--before-signing") {
      beforeSigning = true;
    } else if (!optionsEnded && arg == "--allow") {
      if (i + 1 == argc) return Usage("--allow needs an argument");
      // Takes the next argument whatever it looks like, and steps over it so that the loop does
      // not read it again. Unlike --tree and --keyring, --allow may be repeated.
      rules.AllowedKeys.emplace_back(argv[++i]);
    } else if (!optionsEnded && (arg == "--tree" || arg == "--keyring")) {
      // Both options share this branch: `slot` is the one that `arg` names, and a slot already
      // filled means the option came twice.
      auto& slot = arg == "--tree" ? treeDir : keyring;
      if (slot) return Usage(std::string(arg) + " is given twice");
      if (i + 1 == argc) return Usage(std::string(arg) + " needs an argument");
      slot = argv[++i];
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      // A lone - comes here as well, since the test for unknown options asks for more than one
      // character.
      files.emplace_back(arg);
    }
  }
  // Checked only after all arguments are read, so that the order of the options does not matter:
  // --keyring may stand before --tree.
  if (keyring && !treeDir) return Usage("--keyring needs --tree");
  if (beforeSigning && !treeDir) return Usage("--before-signing needs --tree");
  if (beforeSigning && keyring) return Usage("--before-signing checks what precedes a signature: no --keyring");
  if (treeDir && !files.empty()) return Usage("--tree takes no FILE");
  if (!treeDir && files.size() != 1) return Usage("exactly one FILE is needed");

  std::optional<kelvo::tools::PublishTree> tree;
  std::string table, tableName;
  if (treeDir) {
    tableName = *treeDir + "/" + kelvo::config::Config{}.VersionListFile;
    auto opened = kelvo::tools::OpenPublishTree(*treeDir, keyring);
    if (!opened) return Unreadable(opened.error());
    tree = std::move(*opened);
    // Copied and not moved out, because CheckPublishTree gets the whole tree further down.
    table = tree->TableBytes;
  } else {
    tableName = files[0];
    auto read = kelvo::tools::ReadWholeFile(files[0]);
    if (!read) return Unreadable(read.error());
    table = std::move(*read);
  }

  std::string out;
  bool accepted = true;
  if (!devOnly) {
    accepted = Report(out, "Normal mode", table, false);
    out += "\n";
  }
  // Report stands left of && so that it runs even when normal mode has refused the table; the
  // other way round, the developer block would be missing from the output.
  accepted = Report(out, "Developer mode", table, true) && accepted;
  // Takes no mode: --dev drops the normal block and is passed on to the tree check, but leaves the
  // findings of the table's text as they are.
  std::vector<kelvo::tools::Finding> findings = kelvo::tools::CheckTableText(table, KELVO_OS_UPDATE_URL, rules);
  if (tree) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto check = kelvo::tools::CheckPublishTree(*tree, devOnly, KELVO_OS_UPDATE_URL, now);
    out += "\n" + check.Text;
    for (auto& f : check.Found) kelvo::tools::AddFinding(findings, std::move(f));
  }
  if (beforeSigning) {
    // What signing writes is no reason to hold the signing back.
    std::erase_if(findings, [](const kelvo::tools::Finding& f) { return f.SettledBySigning; });
  }
  // Comes after the findings that signing settles are removed, so those alone do not lead to
  // status 1. Any other finding does, even where both modes accept the table.
  accepted = findings.empty() && accepted;
  if (json) {
    // Both reports were still needed, as `accepted` comes from them; only their text is dropped,
    // so that each line of output is one JSON object.
    out.clear();
    for (const auto& f : findings) out += kelvo::tools::FindingJson(f, tableName) + "\n";
  } else {
    out += "\n== Findings ==\n";
    if (findings.empty()) out += "none\n";
    for (const auto& f : findings) out += kelvo::tools::FindingLine(f, tableName) + "\n";
  }

  // Output is buffered, so a full disk may show only at the flush. Without that check a cut-off
  // report could still end with status 0.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("kelvo-version-table-check: write standard output");
    return 2;
  }
  return accepted ? 0 : 1;
}
