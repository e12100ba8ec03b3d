/*
 * Wraps one OpenSSL digest context that Update feeds and HexDigest reads. Errors are not reported
 * where they happen: the constructor and Update record them in failed_, later updates then do
 * nothing, and HexDigest turns the flag into an Error.
 */
#include "platform/trust/sha256.h"

#include <utility>

#include <openssl/evp.h>

namespace kelvo::platform {
namespace {

std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0xba becomes "ba".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  failed_ = ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// The source is left with a null context and failed_ set, so its updates are ignored, its
// HexDigest fails and its destructor frees nothing.
Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), failed_(std::exchange(other.failed_, true)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test a self-move would free the context it is about to keep.
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    failed_ = std::exchange(other.failed_, true);
  }
  return *this;
}

void Sha256::Update(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  failed_ = EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1;
}

Result<std::string> Sha256::HexDigest() const {
  const Error failure = Error::New("SHA-256: OpenSSL could not compute the digest");
  if (failed_) return Fail(failure);
  // Finishing a copy keeps this digest open for more bytes.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) return Fail(failure);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = EVP_MD_CTX_copy_ex(copy, ctx_) == 1 && EVP_DigestFinal_ex(copy, digest, &size) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) return Fail(failure);
  return Hex(digest, size);
}

Result<std::string> Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

}  // namespace kelvo::platform
