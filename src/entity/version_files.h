// What the version table vouches for of one version's files, and what that
// version's downloads have stored against it so far.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/trust/sha256.h"
#include "platform/trust/sha256_sums.h"

namespace kelvo::entity {

// A listed file that an earlier attempt of the same release left in the
// scratch directory.
struct KeptFile {
  std::int64_t Bytes = 0;
  // Its SHA-256 is the listed one: it is not fetched again.
  bool Whole = false;
  // A part: the digest of its Bytes so far, for the rest to go on from;
  // the one download of the file takes it.
  std::shared_ptr<platform::Sha256> Hash{};
};

struct VersionFiles {
  // The version's verified SHA256SUMS; absent in a build that checks no
  // signatures. With it, a file it does not name is refused, and so is one
  // whose bytes do not have the listed SHA-256.
  std::optional<platform::Sha256Sums> Sums;
  // The version's Size, when its section has one: the byte lengths of the
  // listed files added up. No choice of items stores more, so the board
  // makes sure of the room before the first download, and a signed build
  // stops a server that stretches a file there instead of when the disk is
  // full.
  std::optional<std::int64_t> Size;
  // The bytes of the version's files in its scratch directory: those kept
  // from an earlier attempt, then what the downloads store.
  std::int64_t Stored = 0;
  // By name, the listed files that an earlier attempt left, every one hashed
  // before this attempt's first request (a signed build only). A part that
  // the server does not continue leaves the map.
  std::map<std::string, KeptFile> Kept{};

  // Whether the downloads stop once Stored would pass Size.
  bool Capped() const { return Sums.has_value() && Size.has_value(); }
};

}  // namespace kelvo::entity
