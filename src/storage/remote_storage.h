// The version table on the update server, fetched over HTTPS and read into
// the versions a board may install.
//
// The signed chain, end to end (the walkthrough of the whole):
//
// A board built with `KELVO_RELEASE_KEYRING` checks one signature per run, and
// everything of a release hangs from it by SHA-256:
//
// 1. `storage/remote_storage.cpp` fetches `kelvo-os-version-table` and its
//    `kelvo-os-version-table.sig` (at most 16 KiB).
// 2. `storage/release_signature.cpp` (`VerifySignedBytes`) hands the served
//    signature to `platform/trust/signature_packets` (armour decoded; 1 to 4
//    signature packets and nothing else, so a compressed packet of thousands
//    of signatures never reaches gpgv), writes private copies and runs gpgv
//    through `platform/trust/gpgv_verify` (`RunChild` with a status descriptor,
//    quiet streams and a 30 s limit). The status lines are judged signature by
//    signature (`JudgeGpgvStatus`, which also collects each signature's signed
//    notations): one good signature by a key of the keyring passes unless any
//    signature is BAD; an unknown or expired key beside a good one is logged
//    and ignored, which lets keys change without a flag day. Then
//    `KeepSignedFor` keeps only the good signatures whose notation
//    `signed-file@kelvo-os.example` names the table: a good signature made for
//    a version's `SHA256SUMS` is skipped like an unknown key's.
// 3. `RemoteStorage::GetVersionList` refuses a table without a version
//    section; `RemoteStorage::checkTableTime` runs its steps in turn:
//    `loadRememberedTimes` (`storage/table_signatures`,
//    `/var/lib/kelvo-os-update/table-signatures`), `refuseReplay` (any counted
//    signature older than its key's remembered time, or a newest signature
//    older than the newest remembered time of any key, is a freeze),
//    `checkValidUntil` (required; an expired table is refused when the clock
//    can be trusted: not before `KELVO_BUILD_TIME` nor before the newest
//    remembered time) and `timesToRemember` (with a trusted clock nothing more
//    than an hour ahead of it; with an untrusted one at most an hour past the
//    newer of the key's previous time and the build time). An accepted
//    table's times are written at once, by the updater only: the check for
//    the login notice builds its `RemoteStorage` with
//    `SignatureTimes::kReadOnly`, which runs every check against the
//    remembered times and writes none (a time it alone saw could otherwise
//    refuse the very table the updater is shown next).
// 4. For an accepted version, before any question or download,
//    `RemoteStorage::GetVersionSums` reads the section's `Sums` and `Size`,
//    fetches the version's `SHA256SUMS`, and requires its SHA-256 to be
//    `Sums`; only then is the list read (`platform/trust/sha256_sums`). The
//    result, `entity::VersionFiles`, is the list (absent in an unsigned
//    build), the `Size` (read in both builds, from the section's raw value,
//    for the free-space check before the first question) and the bytes the
//    version's downloads stored so far.
// 5. Every download (`entity/download.cpp`) asks `entity/listed_file` whether
//    the file is listed, hashes it while it streams
//    (`platform/trust/background_sha256`) and has it matched before it is made
//    executable; a file that does not match is removed, and so is the file
//    being written once the version's stored bytes would pass `Size`.
// 6. What a failed attempt fetched serves the next attempt at the same
//    release (next section).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/trust/gpgv_verify.h"
#include "service/ports.h"
#include "storage/storage_errors.h"
#include "storage/table_signatures.h"
#include "version_table/version_table.h"

namespace kelvo::storage {

// Room for tens of thousands of versions. Reading a table costs about twenty
// times its size in memory, so a larger one would put a small board at risk.
inline constexpr std::int64_t kMaxVersionListSize = 8 << 20;

// A maker's clock a little ahead of the board's is normal; a signature time
// further ahead is not remembered, so that it cannot lock the board out of
// every table signed before that time comes.
inline constexpr std::chrono::seconds kSignatureClockSkew = std::chrono::hours(1);

// Whether an accepted table's signature times are recorded. The updater
// records them; the check for a login notice only reads them, so that what
// it saw can never refuse a table the updater is about to be shown.
enum class SignatureTimes { kRemember, kReadOnly };

class RemoteStorage final : public service::RemoteStorage {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` defaults to the system clock; tests pass their own.
  RemoteStorage(config::Config cfg, platform::Logger logger, platform::HttpClient& client, Clock now = {},
                SignatureTimes times = SignatureTimes::kRemember);

  // Fetches the table anew on every call; any fault refuses the whole table,
  // and so does a body beyond kMaxVersionListSize (VersionListFileTooLarge).
  // With a release keyring, before a line of it is read, the table's
  // signature must verify and say it was made for the table; the table must
  // hold Valid-Until and a version section; then a table with a signature
  // older than one this board already accepted from the same key, or whose
  // newest signature is older than any accepted, or past its Valid-Until
  // by a clock that can be trusted, is refused; an accepted table's
  // signature times are remembered at once (cfg.TableSignaturesPath): with a
  // trusted clock none more than kSignatureClockSkew ahead of it, with an
  // untrusted one none more than kSignatureClockSkew past the newer of the
  // key's previous time and the build time. With SignatureTimes::kReadOnly
  // the same checks run on the remembered times, and nothing is written.
  platform::Result<std::vector<entity::VersionSection>> GetVersionList() override;
  // The section's Size, when it names one (not a decimal count of bytes:
  // the version is refused); with a release keyring also the version's
  // SHA256SUMS, whose SHA-256 must be the section's Sums (read with the
  // table), and the Size is required; without one, no list.
  platform::Result<entity::VersionFiles> GetVersionSums(const entity::VersionSection& section) override;

 private:
  platform::Result<platform::HttpRequest> createRequest() const;
  platform::Result<platform::SignatureCheck> verifyTable(const std::string& tableUrl, const std::string& table);
  // The times to remember once the table is accepted, or the refusal of a
  // table older than the board has seen or past its expiry.
  platform::Result<TableSignatureTimes> checkTableTime(const std::string& tableUrl,
                                                       const platform::SignatureCheck& check,
                                                       const version_table::VersionTable& table);
  // The steps of checkTableTime.
  TableSignatureTimes loadRememberedTimes();
  platform::Status refuseReplay(const std::string& tableUrl, const platform::SignatureCheck& check,
                                const TableSignatureTimes& known) const;
  platform::Status checkValidUntil(const std::string& tableUrl, const version_table::VersionTable& table,
                                   std::chrono::sys_seconds now, bool clockTrusted) const;
  TableSignatureTimes timesToRemember(const platform::SignatureCheck& check, const TableSignatureTimes& known,
                                      std::chrono::sys_seconds now, bool clockTrusted) const;
  void rememberTableTime(const TableSignatureTimes& times);

  config::Config cfg_;
  platform::Logger logger_;
  platform::HttpClient* client_;
  Clock now_;
  SignatureTimes times_;
  // The state file as read, to write it only when something changed;
  // nullopt when it could not be read, so that it is written anew.
  std::optional<TableSignatureTimes> remembered_;
};

// `httpClient` also serves every download of the versions it lists.
std::unique_ptr<RemoteStorage> NewRemoteStorage(config::Config cfg, platform::Logger logger,
                                                platform::HttpClient& httpClient,
                                                SignatureTimes times = SignatureTimes::kRemember);

}  // namespace kelvo::storage
