// The version table on the update server, fetched over HTTPS and read into
// the versions a board may install.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/logger.h"
#include "service/ports.h"
#include "storage/storage_errors.h"

namespace kelvo::storage {

// Room for tens of thousands of versions. Reading a table costs about twenty
// times its size in memory, so a larger one would put a small board at risk.
inline constexpr std::int64_t kMaxVersionListSize = 8 << 20;

class RemoteStorage final : public service::RemoteStorage {
 public:
  RemoteStorage(config::Config cfg, platform::Logger logger, platform::HttpClient& client);

  // Fetches the table anew on every call; any fault refuses the whole table,
  // and so does a body beyond kMaxVersionListSize (VersionListFileTooLarge).
  // With a release keyring, the table's signature beside it must verify
  // before a line of it is read.
  platform::Result<std::vector<entity::VersionSection>> GetVersionList() override;
  // With a release keyring: SHA256SUMS and its signature from the version's
  // directory, verified and read; without one, no list.
  platform::Result<std::optional<platform::Sha256Sums>> GetVersionSums(const entity::VersionSection& section,
                                                                       const std::string& versionDir) override;

 private:
  platform::Result<platform::HttpRequest> createRequest() const;
  platform::Status verifyTable(const std::string& tableUrl, const std::string& table);
  void logVerified(const std::string& signedUrl, const std::string& fingerprint);

  config::Config cfg_;
  platform::Logger logger_;
  platform::HttpClient* client_;
};

// `httpClient` also serves every download of the versions it lists.
std::unique_ptr<RemoteStorage> NewRemoteStorage(config::Config cfg, platform::Logger logger,
                                                platform::HttpClient& httpClient);

}  // namespace kelvo::storage
