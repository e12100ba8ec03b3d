// The maker's check of a whole publish directory as boards will fetch it:
// every file a version names is there and, given the boards' keyring, the
// table and each version's SHA256SUMS are signed and every served file's sum
// matches, so that nothing is first found wrong on a board.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace kelvo::tools {

// Beside the table: its detached signature. In each version directory: the
// list of sums as `sha256sum` writes it, and that list's detached signature.
inline constexpr char kTableSignatureName[] = "kelvo-os-version-table.sig";
inline constexpr char kSumsName[] = "SHA256SUMS";
inline constexpr char kSumsSignatureName[] = "SHA256SUMS.sig";

// A publish directory whose inputs could be read: the update base directory,
// its version table and, when given, the boards' keyring.
struct PublishTree {
  std::string dir;
  std::string tablePath;
  std::string tableBytes;
  std::optional<std::string> keyring;
};

// What a maker may have mistyped ends the run before anything is reported:
// fails with "<dir>: not a directory", or with the "stat"/"open"/"read"
// error of the directory, the table or the keyring.
platform::Result<PublishTree> OpenPublishTree(const std::string& dir, const std::optional<std::string>& keyring);

struct TreeCheck {
  std::string text;  // the tree's block, then a "== Findings ==" block
  int findings = 0;
};

// Checks the directories of the versions boards offer in developer mode and,
// unless `devOnly`, in normal mode: each directory once, in table order (a
// mode whose table boards refuse offers none; that refusal is the table
// report's to show). Versions are read with the boards' own code, their
// files located as boards built with `baseUrl` request them.
TreeCheck CheckPublishTree(const PublishTree& tree, bool devOnly, const std::string& baseUrl);

}  // namespace kelvo::tools
