// The one download procedure every installer uses: fetch the item's file
// from its version directory into the scratch directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "entity/version_files.h"
#include "platform/error.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

namespace kelvo::entity {

// Room that a download leaves free beyond the file's own length: the file
// system's bookkeeping and the board's other services need some.
inline constexpr std::int64_t kSpaceReserve = 1 << 20;

enum class DownloadVariant {
  // The file is created only for an answer of 200; 408, 429 and 5xx fail the
  // download (IsTransientStatus), any other status means the item has no
  // file and the download succeeds.
  kStatusChecking,
  // The file is created before the request; only an answer of 200 is stored.
  kCreateFirst,
};

// What differs between the installers: their log fields and their messages.
struct DownloadParams {
  DownloadVariant Variant;
  std::string Name;
  std::string VersionDirUrl;
  std::function<platform::Logger::Event()> Event;  // started with the item's fields
  std::function<std::string(const std::string& cause)> UrlFailure;
  std::function<std::string(const std::string& url, const std::string& cause)> RequestFailure;
  std::string Description;  // progress description, already filled
  // What the table vouches for of the version, or null when nothing is
  // checked. With its Sums, a file the list does not name is refused, and so
  // is one whose bytes do not have the listed SHA-256; a script the list
  // names must be there; and the version's bytes stored may not pass Size.
  VersionFiles* Files = nullptr;
  const platform::Sha256Sums* Sums() const { return Files != nullptr && Files->Sums ? &*Files->Sums : nullptr; }
};

// Writes the "Скачивание" event first; refuses a name that leaves
// `downloadPath`; refuses a declared length that would leave less than a
// small reserve free in `downloadPath`; stores the body with mode 0755 on
// success. A write that finds the disk full removes the partly written file.
// With the Sums of `params.Files` the body is hashed as it streams and compared before
// the file is made executable; a file whose sum differs is removed, and so
// is the file being written when the version's bytes pass its Size.
// kNoFile: a script the server has no file for (kStatusChecking), which is
// no failure; the item's file is then not there for this run, whatever a
// kept directory may hold under its name.
enum class DownloadOutcome { kStored, kNoFile };
platform::Result<DownloadOutcome> DownloadItem(const DownloadParams& params, const std::string& downloadPath,
                                               platform::HttpClient& client);

// Answers that say the server is in trouble rather than that a file is
// missing: 408, 429 and every 5xx.
bool IsTransientStatus(int status);

}  // namespace kelvo::entity
