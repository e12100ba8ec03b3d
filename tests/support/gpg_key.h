// A throwaway OpenPGP signing key made with the gpg command line in its own
// temporary GNUPGHOME, for tests of signature checks with the real gpgv.
// Nothing of it outlives the object; no key is ever stored in the tree.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelvo::testing {

// What scripts/sign-release writes into a release signature's notation.
inline const std::string kSignedFileNotation = "signed-file@kelvo-os.example";
inline const std::string kTableSignedFile = "kelvo-os-version-table";

// A moment for gpg's --faked-system-time, `offset` from now: seconds since 1970.
std::string GpgTime(std::chrono::seconds offset);

// An ed25519 signing key without a passphrase. Throws std::runtime_error,
// with gpg's own words, when gpg fails.
class GpgKey {
 public:
  // `expire` as gpg takes it ("never", "1d"); `madeAt` (GpgTime) makes the
  // key in the past, so that it can sign in the past or expire by now.
  explicit GpgKey(const std::string& userId = "Test <t@example.test>", const std::string& expire = "never",
                  const std::string& madeAt = "");
  ~GpgKey();  // stops the gpg-agent that gpg started for the home
  GpgKey(const GpgKey&) = delete;
  GpgKey& operator=(const GpgKey&) = delete;

  // 40 upper-case hex digits, as gpg prints them.
  const std::string& Fingerprint() const { return fingerprint_; }
  // The long key id: the last 16 digits of the fingerprint.
  std::string KeyId() const { return fingerprint_.substr(fingerprint_.size() - 16); }
  // The key's GNUPGHOME.
  const std::string& Home() const { return home_.Path(); }

  // Writes the public key as a binary keyring (`gpg --export`), or an
  // ASCII-armoured one, which gpgv cannot read.
  void ExportKeyring(const std::string& path, bool armor = false) const;

  // Writes a detached signature of `file` to `signature`, binary or
  // armoured, made at `at` (GpgTime; empty: now), saying in its signed
  // notation kSignedFileNotation that it was made for `signedFile` (empty:
  // no notation), as a release's signatures do.
  void Sign(const std::string& file, const std::string& signature, bool armor = false, const std::string& at = "",
            const std::string& signedFile = kTableSignedFile) const;

 private:
  void gpg(const std::vector<std::string>& args, const std::string& program = "gpg") const;

  TempDir home_;
  std::string fingerprint_;
};

}  // namespace kelvo::testing
