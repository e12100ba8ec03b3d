// A version number: major, minor, patch.
#pragma once

#include <cstdint>

namespace kelvo::entity {

struct Version {
  std::int64_t Major = 0;
  std::int64_t Minor = 0;
  std::int64_t Patch = 0;

  // True when `candidateVersion` is strictly newer than this one.
  bool After(const Version& candidateVersion) const;

  friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace kelvo::entity
