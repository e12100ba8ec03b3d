// The names a signed release is made of, on the server and on the board: the
// board checks them and the maker's checker checks them, from this one place.
#pragma once

#include <string_view>

namespace kelvo::config {

// A file's detached OpenPGP signature sits beside it under this suffix.
inline constexpr std::string_view kSignatureSuffix = ".sig";
// A version directory's list of the SHA-256 sums of its files.
inline constexpr std::string_view kSumsFile = "SHA256SUMS";
// Key of a version section: the SHA-256 of that version's kSumsFile, which
// chains every file of the version to the table's one signature.
inline constexpr std::string_view kSumsKey = "Sums";
// Key of the table's default section: the moment the table stops being good,
// YYYY-MM-DDTHH:MM:SSZ.
inline constexpr std::string_view kValidUntilKey = "Valid-Until";
// The newest signature time the board has accepted from each key.
inline constexpr std::string_view kTableSignaturesPath = "/var/lib/kelvo-os-update/table-signatures";

}  // namespace kelvo::config
