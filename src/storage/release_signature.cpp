#include "storage/release_signature.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/gpgv_verify.h"
#include "storage/remove_tree.h"

namespace kelvo::storage {
namespace {

using platform::Fail;
using platform::Status;

Status WriteNewFile(const std::string& path, std::string_view bytes) {
  auto file = platform::CreateFile(path, O_WRONLY | O_TRUNC | O_NOFOLLOW, 0600);
  if (!file) return Fail(file.error());
  KELVO_TRY(platform::WriteAll(file->Fd(), bytes, path));
  return file->Close(path);
}

}  // namespace

platform::Result<PrivateTempDir> PrivateTempDir::Make() {
  std::string pattern = "/tmp/kelvo-os-update.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(platform::SysError("mkdtemp", pattern, errno));
  return PrivateTempDir(std::move(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempDir::~PrivateTempDir() {
  // Only copies of what the server sent lie there; a leftover is harmless.
  if (!path_.empty()) (void)RemoveTree(path_);
}

platform::Result<std::string> VerifySignedFile(const std::string& keyring, const std::string& dir,
                                               const std::string& name, std::string_view data,
                                               std::string_view signature) {
  const std::string dataPath = dir + "/" + name;
  const std::string signaturePath = dataPath + std::string(kSignatureSuffix);
  KELVO_TRY(WriteNewFile(dataPath, data));
  KELVO_TRY(WriteNewFile(signaturePath, signature));
  return platform::VerifyDetachedSignature(keyring, signaturePath, dataPath);
}

}  // namespace kelvo::storage
