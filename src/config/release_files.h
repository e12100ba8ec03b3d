// The names a signed release is made of, on the server and on the board: the
// board checks them and the maker's checker checks them, from this one place.
#pragma once

#include <string_view>

namespace kelvo::config {

struct ReleaseNames {
  // A file's detached OpenPGP signature sits beside it under this suffix.
  std::string_view SignatureSuffix;
  // A version directory's list of the SHA-256 sums of its files.
  std::string_view SumsFile;
  // Key of a version section: the SHA-256 of that version's SumsFile, which
  // chains every file of the version to the table's one signature.
  std::string_view SumsKey;
  // Key of the table's default section: the moment the table stops being
  // good, YYYY-MM-DDTHH:MM:SSZ.
  std::string_view ValidUntilKey;
  // The newest signature time the board has accepted from each key.
  std::string_view TableSignaturesPath;
};

inline constexpr ReleaseNames kRelease{
    .SignatureSuffix = ".sig",
    .SumsFile = "SHA256SUMS",
    .SumsKey = "Sums",
    .ValidUntilKey = "Valid-Until",
    .TableSignaturesPath = "/var/lib/kelvo-os-update/table-signatures",
};

}  // namespace kelvo::config
