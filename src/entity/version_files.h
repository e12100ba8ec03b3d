// What the version table vouches for of one version's files, and what that
// version's downloads have stored against it so far.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/trust/sha256_sums.h"

namespace kelvo::entity {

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
  // The bytes of the version's files in its scratch directory, counted by
  // the downloads as they store them.
  std::int64_t Stored = 0;

  // Whether the downloads stop once Stored would pass Size.
  bool Capped() const { return Sums.has_value() && Size.has_value(); }
};

}  // namespace kelvo::entity
