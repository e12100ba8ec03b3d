// The version table on the update server, fetched over HTTPS and read into
// the versions a board may install.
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
