// The typed forms of version-table values: booleans, lists and flagged names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kelvo::version_table {

// One of the written forms "1", "t", "T", "y", "yes", "Yes", "YES", "true",
// "True", "TRUE", "on", "On", "ON" (true) or their "0", "f", ..., "OFF"
// counterparts (false), exactly; anything else fails with
// `parsing "<text>": invalid syntax`.
platform::Result<bool> ParseBool(std::string_view text);

// A count of bytes: decimal digits only (no sign, no spaces), at most
// INT64_MAX; anything else fails with
// "<quoted text> не является числом байт в десятичной записи".
platform::Result<std::int64_t> ParseByteCount(std::string_view text);

// Elements split at commas and trimmed; "\," is a comma inside an element,
// "\\" one backslash, any other "\x" stays as written, a lone backslash at
// the end is dropped. An empty text, and a comma at the very end, add nothing.
std::vector<std::string> SplitList(std::string_view text);

// A package name with its flag: "htop{0}" is optional, "curl{1}" mandatory.
struct FlaggedName {
  std::string Name;
  bool Optional = false;
};

// Fails with `formatError` when the element holds no "\S+{[1|0]}" anywhere,
// and with MandatoryInstallIncorrectValue when the byte before the last of
// the trimmed element is neither "0" nor "1"; the name is the trimmed element
// without its last three bytes.
platform::Result<FlaggedName> ParseFlaggedName(std::string_view element, const platform::Error& formatError);

// The fault of a flagged name whose flag is other than 0 or 1, compared by
// identity. The format errors are the callers': each key's own (the "Apt" and
// "Snap" kinds' rows in entity/installers.cpp point to theirs).
inline const platform::Error MandatoryInstallIncorrectValue =
    platform::Error::New("значение обязательной установки должно быть равно 1 или 0");

}  // namespace kelvo::version_table
