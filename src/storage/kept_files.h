// What an earlier attempt of a version left in its scratch directory: the
// record of the release it was for, and the listed files it fetched.
#pragma once

#include <string>

#include "entity/version_files.h"
#include "platform/error.h"

namespace kelvo::storage {

// The text of the record of `version`'s scratch directory kept for the
// release whose Sums is `sums`.
std::string KeptRecordText(const std::string& version, const std::string& sums);

// Hashes every file of `files.Sums` that lies in `versionDir` and adds it to
// `files.Kept` and its bytes to `files.Stored`: whole when its SHA-256 is the
// listed one, else a part of its length (an empty one is not kept). What is
// not a regular file there, or cannot be read, is removed so that its
// download starts afresh, and so is every entry the list does not name; when
// the kept bytes already reach `files.Size`, every part goes too (whole files
// stay). An error only when a removal fails. Nothing is done without Sums.
platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files);

}  // namespace kelvo::storage
