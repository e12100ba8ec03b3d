// The rule for the name of a version the dialogue installs, which the check
// for a login notice applies too: a notice must not name a version the
// dialogue would then refuse.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::service {

// Refuses a name that the next run could not read back as the installed
// version (UnreadableVersionNameText), or that is not one entry of
// `downloadDir`, where its scratch directory goes (VersionNameIsAPathText).
platform::Status CheckVersionName(const std::string& downloadDir, const std::string& name);

}  // namespace kelvo::service
