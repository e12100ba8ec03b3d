// From the bytes of a version table to the versions a board may install,
// with no network: what the remote version list and the maker's checker share.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "entity/version_section.h"
#include "platform/error.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "version_table/version_table.h"

namespace kelvo::storage {

// The typed reads of a version's own keys, which the table format leaves to
// the version model: a day "dd.mm.yy", 00:00 UTC (helpers::ParseDay), and
// three decimal numbers (helpers::GetVersion).
platform::Result<std::chrono::sys_seconds> ReadDay(const version_table::VersionTable& table, std::string_view section,
                                                   std::string_view key);
platform::Result<entity::Version> ReadVersion(const version_table::VersionTable& table, std::string_view section,
                                              std::string_view key);

// Every used section in file order, each with its installers (which download
// through `client` and log through copies of `logger`). Test versions only
// when cfg.DevMode. The first fault of the table ends the walk.
platform::Result<std::vector<entity::VersionSection>> BuildVersionSections(std::string_view tableBytes,
                                                                           const config::Config& cfg,
                                                                           const platform::Logger& logger,
                                                                           platform::HttpClient& client);
// The same from a table already read.
platform::Result<std::vector<entity::VersionSection>> BuildVersionSections(const version_table::VersionTable& table,
                                                                           const config::Config& cfg,
                                                                           const platform::Logger& logger,
                                                                           platform::HttpClient& client);

}  // namespace kelvo::storage
