/*
 * Checks a detached signature over bytes held in memory and accepts it only if it was made for one
 * named file. VerifySignedBytes filters the signature's packets, writes data and packets into a
 * private directory, has gpgv run over the copies and passes the judged result to KeepSignedFor.
 * The directory object must live until gpgv has finished, since its destructor removes the copies.
 */
#include "storage/release_signature.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "config/release_files.h"
#include "platform/files.h"
#include "platform/trust/signature_packets.h"
#include "storage/remove_tree.h"

namespace kelvo::storage {
namespace {

using platform::Error;
using platform::Fail;
using platform::Status;

// O_NOFOLLOW refuses a link in the last place of the path. Close is checked as well, because some
// file systems report a failed write only then.
Status WriteNewFile(const std::string& path, std::string_view bytes) {
  auto file = platform::CreateFile(path, O_WRONLY | O_TRUNC | O_NOFOLLOW, 0600);
  if (!file) return Fail(file.error());
  KELVO_TRY(platform::WriteAll(file->Fd(), bytes, path));
  return file->Close(path);
}

}  // namespace

platform::Result<PrivateTempDir> PrivateTempDir::Make() {
  std::string pattern = "/tmp/kelvo-os-update.XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer, so afterwards `pattern` is the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(platform::SysError("mkdtemp", pattern, errno));
  return PrivateTempDir(std::move(pattern));
}

// Emptying the source leaves one owner; otherwise its destructor would remove the directory still
// in use.
PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempDir::~PrivateTempDir() {
  // Only copies of what the server sent lie there; a leftover is harmless.
  if (!path_.empty()) (void)RemoveTree(path_);
}

platform::Result<platform::SignatureCheck> KeepSignedFor(platform::SignatureCheck check, std::string_view signedFor,
                                                         const std::string& signatureName) {
  const std::string_view name = config::kRelease.SignedFileNotation;
  auto madeFor = [&](const platform::GoodSignature& good) {
    // Several notations of that name would be a signer's muddle: all must agree.
    bool found = false;
    for (const auto& notation : good.Notations) {
      if (notation.Name != name) continue;
      // One differing value rejects the signature even after a match, while a signature without
      // the notation ends with `found` false.
      if (notation.Value != signedFor) return false;
      found = true;
    }
    return found;
  };
  platform::SignatureCheck kept;
  kept.Skipped = std::move(check.Skipped);
  for (auto& good : check.Good) {
    if (madeFor(good)) {
      kept.Good.push_back(std::move(good));
      continue;
    }
    kept.Skipped.push_back(platform::SkippedSignature{
        .Key = good.Fingerprint, .Reason = fmt::format("подпись сделана не для файла {}", signedFor)});
  }
  // Also reached when `check` came in with no good signature, so a success always carries at least
  // one.
  if (kept.Good.empty()) {
    return Fail(Error::New(fmt::format("подпись {} сделана не для файла {}: в ней нет отметки {}={}", signatureName,
                                       signedFor, name, signedFor)));
  }
  return kept;
}

platform::Result<platform::SignatureCheck> VerifySignedBytes(const std::string& keyring, std::string_view data,
                                                             const std::string& dataName, std::string_view signature,
                                                             const std::string& signatureName,
                                                             std::string_view signedFor) {
  auto packets = platform::CheckSignaturePackets(signature);
  if (!packets) {
    return Fail(Error::New(fmt::format("файл подписи {} не принят: {}", signatureName, packets.error().Text())));
  }
  // gpgv reads files; nothing of the server's stays behind once checked.
  auto dir = PrivateTempDir::Make();
  if (!dir) return Fail(dir.error());
  const std::string dataPath = dir->Path() + "/data";
  const std::string signaturePath = dataPath + std::string(config::kRelease.SignatureSuffix);
  KELVO_TRY(WriteNewFile(dataPath, data));
  // What gpgv gets is the output of the packet check, not the `signature` that was passed in.
  KELVO_TRY(WriteNewFile(signaturePath, *packets));
  auto status = platform::RunGpgv(keyring, signaturePath, dataPath);
  if (!status) return Fail(status.error());
  auto check = platform::JudgeGpgvStatus(*status, keyring, signatureName, dataName);
  if (!check) return Fail(check.error());
  return KeepSignedFor(std::move(*check), signedFor, signatureName);
}

}  // namespace kelvo::storage
