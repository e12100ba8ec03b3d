/*
 * Answers from the list of sums, by the file's name. Without a list both checks succeed, so a
 * caller can make them in any build.
 */
#include "entity/listed_file.h"

#include "config/release_files.h"

namespace kelvo::entity {

platform::Status ListedFile::Listed() const {
  if (sums_ == nullptr) return {};
  auto listed = platform::LookupSha256(*sums_, name_, config::kRelease.SumsFile);
  if (!listed) return platform::Fail(listed.error());
  return {};
}

platform::Status ListedFile::Matches(const std::string& actualHex) const {
  if (sums_ == nullptr) return {};
  return platform::MatchSha256(*sums_, name_, actualHex, config::kRelease.SumsFile);
}

}  // namespace kelvo::entity
