// What a signed table vouches for of one version's files, and what that
// version's downloads have stored against it so far.
#pragma once

#include <cstdint>

#include "platform/trust/sha256_sums.h"

namespace kelvo::entity {

struct SignedFiles {
  // The version's verified SHA256SUMS: a file it does not name is refused,
  // and so is one whose bytes do not have the listed SHA-256.
  platform::Sha256Sums Sums;
  // The version's Size: the byte lengths of the listed files added up. No
  // choice of items stores more, so a server that stretches a file is
  // stopped there instead of when the disk is full.
  std::int64_t Size = 0;
  // The bytes of the version's files in its scratch directory, counted by
  // the downloads as they store them.
  std::int64_t Stored = 0;
};

}  // namespace kelvo::entity
