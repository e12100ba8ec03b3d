// Reading of a SHA256SUMS list as `sha256sum` writes it and `sha256sum -c`
// reads it. Pure: bytes in, a map or an error out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::platform {

// File name -> its SHA-256 as 64 lowercase hex digits.
using Sha256Sums = std::map<std::string, std::string>;

// A line is `<64 hex digits> <space or *><name>`: two spaces for text mode,
// " *" for binary mode (the mark is not part of the name; both modes hash the
// same bytes on Linux). The name runs to the line end, spaces included. A
// line that starts with "\" has an escaped name, as sha256sum writes names
// holding a backslash, a line feed or a carriage return ("\\", "\n", "\r";
// any other escape is refused). Upper-case digits are accepted and kept in
// lower case. Lines end in "\n" or "\r\n"; the last one needs no line end.
// Empty and white-space-only lines and lines starting with "#" are skipped.
//
// Refused, with the 1-based line number: a line of another form (the digest
// not exactly 64 hex digits, no separator, no name, an unknown escape, a NUL
// byte in the name) and a name listed twice, even with the same sum: a list
// that says one thing twice was not made by sha256sum, and refusing it leaves
// no question which of two lines counts.
Result<Sha256Sums> ParseSha256Sums(std::string_view text);

// A SHA-256 written by hand or by a tool: exactly 64 hex digits, either
// case, given back in lower case; nothing for any other text.
std::optional<std::string> ParseSha256Hex(std::string_view text);

// The sum listed for `name`, or an error naming the file that is not listed
// and the list (`listName`, the release's name of its file of sums).
Result<std::string> LookupSha256(const Sha256Sums& sums, const std::string& name, std::string_view listName);

// Success when `actualHex` (lower-case hex, as Sha256::HexDigest gives it) is
// the sum listed for `name`; otherwise the error of LookupSha256 or one naming
// the file, the list and both sums.
Status MatchSha256(const Sha256Sums& sums, const std::string& name, const std::string& actualHex,
                   std::string_view listName);

}  // namespace kelvo::platform
