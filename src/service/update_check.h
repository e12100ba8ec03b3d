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

// A version the dialogue would offer: its name and its number.
struct FoundUpdate {
  std::string Name;
  entity::Version Version;
};

// The last version, in table order, that the dialogue would offer (newer
// than the installed one by the table's number), or nullopt when it would
// offer none. Reads the installed version and the version
// list, nothing else. Errors are the dialogue's: a failed step's sentence
// above its cause (Details), or the refusal of a newer version's name
// (CheckVersionName), which would stop the dialogue there.
platform::Result<std::optional<FoundUpdate>> FindUpdate(const config::Config& cfg, LocalStorage& localStorage,
                                                        RemoteStorage& remoteStorage);

// The notice's text as the check writes it: the name, then the number
// ("1.2.0") on a line of its own.
std::string UpdateNoticeText(const FoundUpdate& found);

// Whether the notice (UpdateNoticeText) still names a version newer than
// the installed one, `installedName` read by the dialogue's own rule
// (GetVersionAndDate: the old naming scheme is 0.0.0). No: a notice without
// a number (an older check's), one that does not read, or an installed name
// that does not: the login line must never name an older version.
bool NoticeNamesANewerVersion(const std::string& noticeText, const std::string& installedName);

}  // namespace kelvo::service
