// The one signature a board checks per run: the version table's detached
// signature beside it on the server. Everything else of a release chains to
// the table by SHA-256 sums.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/trust/gpgv_verify.h"

namespace kelvo::storage {

// A directory of its own (mkdtemp, mode 0700) under /tmp, removed with its
// content when the object goes.
class PrivateTempDir {
 public:
  static platform::Result<PrivateTempDir> Make();
  ~PrivateTempDir();
  PrivateTempDir(PrivateTempDir&& other) noexcept;
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  explicit PrivateTempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Checks `signature` (the served bytes of the file called `signatureName`)
// over `data` (of the file called `dataName`) with the keyring alone: first
// its packets (CheckSignaturePackets, so that nothing but a few signatures
// ever reaches gpgv), then gpgv on private copies of the checked bytes.
// Errors name the files by the names given, never by the private copies.
platform::Result<platform::SignatureCheck> VerifySignedBytes(const std::string& keyring, std::string_view data,
                                                             const std::string& dataName, std::string_view signature,
                                                             const std::string& signatureName);

}  // namespace kelvo::storage
