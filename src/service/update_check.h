// The check behind the login notice of a newer version: what the update
// dialogue would offer this board, found without asking, downloading or
// installing anything.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/error.h"
#include "service/ports.h"

namespace kelvo::service {

// The name of the last version, in table order, that the dialogue would
// offer (newer than the installed one by the table's number), or nullopt
// when it would offer none. Reads the installed version and the version
// list, nothing else. Errors are the dialogue's: a failed step's sentence
// above its cause (Details), or the refusal of a newer version's name
// (CheckVersionName), which would stop the dialogue there.
platform::Result<std::optional<std::string>> FindUpdate(const config::Config& cfg, LocalStorage& localStorage,
                                                        RemoteStorage& remoteStorage);

}  // namespace kelvo::service
