/*
 * Orders versions by the first field that differs, so 1.9.9 comes before 2.0.0; equal versions
 * give false.
 */
#include "entity/version.h"

namespace kelvo::entity {

bool Version::After(const Version& candidateVersion) const {
  if (Major != candidateVersion.Major) return Major < candidateVersion.Major;
  if (Minor != candidateVersion.Minor) return Minor < candidateVersion.Minor;
  return Patch < candidateVersion.Patch;
}

}  // namespace kelvo::entity
