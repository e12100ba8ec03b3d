// Replacing a small file's content so that a crash or a failure at any step
// leaves either the old content or the new one, never a mix or nothing.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::storage {

// Writes `content` exactly into a temporary file beside `path`, syncs it,
// gives it the existing file's permission bits and owner (`newMode`, subject
// to the umask, when there is no file yet), renames it over `path` and syncs
// the directory. A symbolic link at `path` is replaced at its target. Returns
// the first error ("op <path>: <reason>"); on failure before the rename the
// temporary file is removed and `path` is untouched. Temporary files of
// `path` that a writer which no longer runs left behind are removed first.
platform::Status ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t newMode);

}  // namespace kelvo::storage
