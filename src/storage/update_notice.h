// The file behind the login notice of a newer version: the version's name,
// then its number, a line each. The check for updates writes or removes it; the updater
// removes it; the login script reads it.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::storage {

// Makes the notice's directory (mode 0755) when it is not there, then
// replaces `path` atomically with `text` (mode 0644), so a login never
// reads half a name.
platform::Status WriteUpdateNotice(const std::string& path, const std::string& text);

// Removes the notice; no file there is success ("unlink <path>: <reason>").
platform::Status RemoveUpdateNotice(const std::string& path);

}  // namespace kelvo::storage
