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
  // Key of a version section: the byte lengths of the files its SumsFile
  // lists, added up, in decimal; no choice of items downloads more.
  std::string_view SizeKey;
  // Key of the table's default section: the moment the table stops being
  // good, YYYY-MM-DDTHH:MM:SSZ.
  std::string_view ValidUntilKey;
  // The signature notation (name=value, non-critical, in the signed area)
  // that says which file a release signature was made for: a good signature
  // of a version's SumsFile must never pass as the table's.
  std::string_view SignedFileNotation;
  // Its value on the table's signature and on a SumsFile's signature.
  std::string_view TableSignedFile;
  std::string_view SumsSignedFile;
  // The newest signature time the board has accepted from each key.
  std::string_view TableSignaturesPath;
  // One record per version whose scratch directory a failed attempt left:
  // the version's name and the Sums of its release, so that the next attempt
  // keeps the files only for that very release.
  std::string_view KeptVersionsDir;
};

inline constexpr ReleaseNames kRelease{
    .SignatureSuffix = ".sig",
    .SumsFile = "SHA256SUMS",
    .SumsKey = "Sums",
    .SizeKey = "Size",
    .ValidUntilKey = "Valid-Until",
    .SignedFileNotation = "signed-file@kelvo-os.example",
    .TableSignedFile = "kelvo-os-version-table",
    .SumsSignedFile = "SHA256SUMS",
    .TableSignaturesPath = "/var/lib/kelvo-os-update/table-signatures",
    .KeptVersionsDir = "/var/lib/kelvo-os-update/kept",
};

}  // namespace kelvo::config
