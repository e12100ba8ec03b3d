// The file of an item in the scratch directory, and running it when present.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::entity {

// The same cleaned path the download stored the item at, so an install
// never runs or installs anything but the downloaded file.
platform::Result<std::string> ItemPath(const std::string& downloadPath, const std::string& name);

// Runs the script at `path` with no arguments when a status query of it
// succeeds; a script that is not there is no failure.
platform::Status RunScriptIfPresent(const std::string& path);

}  // namespace kelvo::entity
