// What a board remembers of the tables it accepted: per signing key, the
// newest signature time, so that an older table served again (which hides
// every newer version for ever) is refused.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::storage {

// Primary key fingerprint (upper-case hex) -> newest accepted signature time.
using TableSignatureTimes = std::map<std::string, std::chrono::sys_seconds>;

// One line per key, "<fingerprint> <seconds since 1970>\n", sorted by
// fingerprint (the map's order). Refused: any other line, a key twice.
platform::Result<TableSignatureTimes> ParseTableSignatures(std::string_view text);
std::string FormatTableSignatures(const TableSignatureTimes& times);

// The state file at `path`: an absent file is an empty record; one that
// cannot be read or parsed is an error (the caller logs it and starts anew).
platform::Result<TableSignatureTimes> LoadTableSignatures(const std::string& path);
// Creates the file's directory (0755) when missing and replaces the file
// atomically (0644), as the installed version is written.
platform::Status SaveTableSignatures(const std::string& path, const TableSignatureTimes& times);

}  // namespace kelvo::storage
