// Paths built from names that come from the server: lexical cleaning and the
// rule that such a name may only ever point strictly below its directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::platform {

// Lexical cleaning of a slash-separated path: runs of "/" become one, "."
// elements go, ".." removes the element before it (and stops at the root),
// the empty path becomes ".". No file system access.
std::string CleanPath(std::string_view path);

// `dir` + "/" + `name`, cleaned. Refused (an error naming both) unless the
// result lies strictly below the cleaned `dir`: so "", ".", ".." and names
// that climb out are refused before anything is touched, and so is any name
// (or directory) holding a NUL byte, which the system would cut short.
Result<std::string> PathBelow(const std::string& dir, const std::string& name);

// PathBelow for a name that must be one entry of `dir` itself, as a version's
// scratch directory is: a name holding "/" is refused too, even one that
// cleans to an entry ("sbin/v1.0.0_d01.01.24/.." is /usr/local/sbin).
Result<std::string> ChildPath(const std::string& dir, const std::string& name);

}  // namespace kelvo::platform
