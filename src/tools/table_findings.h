// What boards would silently get wrong, or refuse, in a version table, found
// from its text alone: every faulty line, a header written twice, keys boards
// do not read, package names that are not one package, and each cause for
// which boards refuse the table or a version (not only the first).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/finding.h"

namespace kelvo::tools {

// The keys a newer board reads on purpose: not reported as unknown.
struct TableRules {
  std::vector<std::string> AllowedKeys;
};

// The findings of the table in `bytes` as boards built with `baseUrl` read
// it, in the order of their lines.
std::vector<Finding> CheckTableText(std::string_view bytes, const std::string& baseUrl, const TableRules& rules);

// The key of the version table closest to `key` (a case difference or a
// slip of a letter or two), or "" when none is close.
std::string NearestKnownKey(std::string_view key);

}  // namespace kelvo::tools
