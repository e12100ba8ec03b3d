// The maker's check of a whole publish directory as boards will fetch it:
// every file a version names is there and, given the boards' keyring, the
// table's signature holds, its Valid-Until and signature times will not trip
// boards up, each version's SHA256SUMS is the one its Sums names and every
// served file's sum matches, so that nothing is first found wrong on a board.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tools/finding.h"

namespace kelvo::tools {

// Less time than this before the table's Valid-Until earns a warning: the
// maker has to sign and publish the next table before boards refuse this one.
inline constexpr std::chrono::days kValidUntilWarning{7};

// A publish directory whose inputs could be read: the update base directory,
// its version table and, when given, the boards' keyring.
struct PublishTree {
  std::string Dir;
  std::string TableBytes;
  std::optional<std::string> Keyring;
};

// What a maker may have mistyped ends the run before anything is reported:
// fails with "<dir>: not a directory", or with the "stat"/"open"/"read"
// error of the directory, the table or the keyring.
platform::Result<PublishTree> OpenPublishTree(const std::string& dir, const std::optional<std::string>& keyring);

struct TreeCheck {
  std::string Text;  // the tree's block
  std::vector<Finding> Found;
};

// Checks the directories of the versions boards offer in developer mode and,
// unless `devOnly`, in normal mode: each directory once, in table order (a
// mode whose table boards refuse offers none; that refusal is the table
// report's to show). Versions are read with the boards' own code, their
// files located as boards built with `baseUrl` request them; a file of a
// version's directory that is none of its items is a finding. Signature times
// and Valid-Until are judged by `now`, the maker's clock.
TreeCheck CheckPublishTree(const PublishTree& tree, bool devOnly, const std::string& baseUrl,
                           std::chrono::sys_seconds now);

}  // namespace kelvo::tools
