// What a release's verified list of sums says of one file being downloaded:
// the one place that decides whether the file may be stored, whether the
// server owed it, and whether its bytes are the ones signed for.
#pragma once

#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/trust/sha256_sums.h"

namespace kelvo::entity {

class ListedFile {
 public:
  // `sums` null: nothing is checked (an unsigned build).
  ListedFile(const platform::Sha256Sums* sums, std::string name) : sums_(sums), name_(std::move(name)) {}

  // Whether the bytes must be hashed and matched.
  bool Checked() const { return sums_ != nullptr; }
  // The list names the file: a server that answers without it broke a promise.
  bool Promised() const { return sums_ != nullptr && sums_->contains(name_); }
  // Before a byte is stored: a checked file the list does not name is refused.
  platform::Status Listed() const;
  // After the last byte: `actualHex` must be the listed sum.
  platform::Status Matches(const std::string& actualHex) const;

 private:
  const platform::Sha256Sums* sums_;
  std::string name_;
};

}  // namespace kelvo::entity
