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
// Only a good signature whose notation kRelease.SignedFileNotation is
// exactly `signedFor` counts; any other good one is skipped like a key the
// keyring lacks, and when none is left the file fails with
// "подпись S сделана не для файла <signedFor>: в ней нет отметки <name>=<signedFor>".
// Errors name the files by the names given, never by the private copies.
platform::Result<platform::SignatureCheck> VerifySignedBytes(const std::string& keyring, std::string_view data,
                                                             const std::string& dataName, std::string_view signature,
                                                             const std::string& signatureName,
                                                             std::string_view signedFor);

// The part of VerifySignedBytes after gpgv: `check` with every good signature
// not made for `signedFor` moved to its skipped ones.
platform::Result<platform::SignatureCheck> KeepSignedFor(platform::SignatureCheck check, std::string_view signedFor,
                                                         const std::string& signatureName);

}  // namespace kelvo::storage
