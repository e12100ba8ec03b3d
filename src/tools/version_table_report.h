// What boards make of a version table, as plain text for the maker who
// publishes it: read by the very code the boards run, with no network.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::tools {

// The versions a board would offer, in table order, each with its items in
// the order they are installed (entity::InstallationOrder) and notes on names that would fail later on the board. Fails
// with exactly the error a board built with `baseUrl` would get from the same
// bytes (a joining error names the base). Nothing is fetched.
platform::Result<std::string> DescribeVersionTable(std::string_view tableBytes, bool devMode,
                                                   const std::string& baseUrl);

// The text of the box a board shows when it refuses the table with `err`.
std::string VersionListFailureBoxText(const platform::Error& err);

}  // namespace kelvo::tools
