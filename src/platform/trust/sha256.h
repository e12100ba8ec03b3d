// SHA-256 computed piece by piece, so a download is hashed while it streams
// and never read a second time.
#pragma once

#include <string>
#include <string_view>

#include <openssl/types.h>

#include "platform/error.h"

namespace kelvo::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the digest; pieces of any size give the same digest as the
  // whole.
  void Update(std::string_view bytes);

  // The digest of everything added so far as 64 lowercase hex digits. It does
  // not end the digest: more bytes may follow and be asked for again. Fails
  // only when OpenSSL could not set up or run the digest (out of memory).
  Result<std::string> HexDigest() const;

 private:
  EVP_MD_CTX* ctx_;
  bool failed_ = false;
};

// The digest of `bytes` in one call, for what is already whole in memory.
Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace kelvo::platform
