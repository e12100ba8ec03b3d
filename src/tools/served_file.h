// Where a board's request for a file of a version lands in the maker's
// publish directory, and what is there: the file facts of the tree check.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::tools {

// The path, relative to the publish directory, of the file a board fetches
// for item `name` of version `version`: the board joins both to `baseUrl` as
// URL path elements (so "." and ".." are cleaned and "%XX" escapes stand for
// their byte), and the web server maps the decoded URL path below the base
// onto the directory. Fails, naming the URL, when the request would leave
// the base or cannot be built at all.
platform::Result<std::string> ServedPath(const std::string& baseUrl, const std::string& version,
                                         const std::string& name);

enum class FileState {
  kRegular,     // a regular file, after symbolic links: what a web server serves
  kAbsent,      // nothing by that name, or a parent is no directory
  kNotRegular,  // a directory, a FIFO, a device: never a file a board can use
};

// What `path` is; a failing status query other than "not there" is an error
// ("stat <path>: <reason>").
platform::Result<FileState> ProbeFile(const std::string& path);

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in
// pieces so that a large deb never sits in memory whole.
platform::Result<std::string> HashFile(const std::string& path);

// The whole file at `path`, for the small files of the tree (the table,
// SHA256SUMS, the keyring), up to the largest table boards read; the error
// says "open"/"read" with the path ("read <path>: File too large" beyond).
platform::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace kelvo::tools
