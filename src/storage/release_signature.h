// Release signatures as boards check them: a detached signature beside the
// signed file on the server, both written to a directory of the board and
// handed to gpgv there.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace kelvo::storage {

// The name of a file's detached signature beside it.
inline constexpr std::string_view kSignatureSuffix = ".sig";
// A version directory's list of the SHA-256 sums of its files.
inline constexpr std::string_view kSumsFile = "SHA256SUMS";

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

// Writes `data` to `dir`/`name` and `signature` beside it with kSignatureSuffix,
// then checks the signature with the keyring alone (VerifyDetachedSignature):
// the signing key's fingerprint, or the error that tells what failed.
platform::Result<std::string> VerifySignedFile(const std::string& keyring, const std::string& dir,
                                               const std::string& name, std::string_view data,
                                               std::string_view signature);

}  // namespace kelvo::storage
