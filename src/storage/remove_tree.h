// Removal of a file-system object and everything below it.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::storage {

// Removes `path` and, if it is a directory, its content depth first.
// Symbolic links are removed themselves, never followed. Nothing at `path`
// (or an entry vanishing meanwhile) is success. Stops at the first entry
// that cannot be removed: "remove <entry>: <reason>" (or "open" for a
// directory that cannot be listed); what was removed stays removed.
platform::Status RemoveTree(const std::string& path);

}  // namespace kelvo::storage
