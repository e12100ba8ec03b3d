// kelvo-version-table-check: shows a maker what boards will make of a version
// table before it is published, by reading it with the boards' own code.
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "tools/version_table_report.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvo-version-table-check FILE [--dev]\n"
    "Reads the version table FILE as boards read it and prints the versions\n"
    "they would offer, or the error they would show: for normal and for\n"
    "developer mode, or with --dev for developer mode only.\n"
    "Exit status: 0 the table is accepted, 1 boards refuse it, 2 usage error\n"
    "or unreadable file.\n";

// One mode's block, read against the base URL the updater of this build uses,
// so that even a joining error reads as on the boards; false when boards in that mode refuse the table.
bool Report(std::string& out, std::string_view heading, std::string_view table, bool devMode) {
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
  if (out.back() != '\n') out += '\n';
  return false;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "kelvo-version-table-check: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool devOnly = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--dev") {
      devOnly = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + std::string(arg)).c_str());
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.size() != 1) return Usage("exactly one FILE is needed");

  // No limit: the checker runs on the maker's machine, where a large table
  // is only slow to read.
  auto table = kelvo::platform::ReadFileUpTo(files[0], std::numeric_limits<std::size_t>::max());
  if (!table) {
    // Written whole: a name in the text may hold a NUL byte.
    const std::string text = "kelvo-version-table-check: " + table.error().Text() + "\n";
    (void)!std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }

  std::string out;
  bool accepted = true;
  if (!devOnly) {
    accepted = Report(out, "Normal mode", *table, false);
    out += "\n";
  }
  accepted = Report(out, "Developer mode", *table, true) && accepted;

  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("kelvo-version-table-check: write standard output");
    return 2;
  }
  return accepted ? 0 : 1;
}
