#include "storage/remote_storage.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/url_join.h"
#include "storage/release_signature.h"
#include "storage/version_sections.h"

namespace kelvo::storage {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

// The answer to a GET: its status and, for 200 alone, its whole body.
struct Fetched {
  int status = 0;
  std::string body;
};

// A body beyond kMaxVersionListSize is refused with `tooLarge`: a declared
// length at once, an undeclared one as it arrives.
Result<Fetched> FetchWhole(platform::HttpClient& client, const platform::HttpRequest& request,
                           const Error& tooLarge) {
  auto response = client.Do(request);
  if (!response) return Fail(response.error());
  Fetched fetched;
  fetched.status = (*response)->StatusCode();
  if (fetched.status != 200) return fetched;
  const std::int64_t declared = (*response)->ContentLength();
  if (declared > kMaxVersionListSize) return Fail(tooLarge);

  std::string& body = fetched.body;
  if (declared > 0) body.reserve(static_cast<std::size_t>(declared));
  char piece[64 * 1024];
  while (true) {
    auto n = (*response)->Read(piece, sizeof piece);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (body.size() + *n > static_cast<std::size_t>(kMaxVersionListSize)) return Fail(tooLarge);
    body.append(piece, *n);
  }
  return fetched;
}

// A file of a signed release: only its whole body, fetched with 200, counts.
Result<std::string> FetchReleaseFile(platform::HttpClient& client, const std::string& url) {
  auto request = platform::NewGetRequest(url);
  if (!request) return Fail(request.error());
  auto fetched = FetchWhole(client, *request, Error::New(fmt::format("файл {} больше 8 МиБ", url)));
  if (!fetched) return Fail(fetched.error());
  if (fetched->status != 200) {
    return Fail(Error::New(fmt::format("файл {} недоступен: статус-код {} отличный от 200", url, fetched->status)));
  }
  return std::move(fetched->body);
}

std::string SignatureUrl(const std::string& url) { return url + std::string(kSignatureSuffix); }

}  // namespace

RemoteStorage::RemoteStorage(config::Config cfg, platform::Logger logger, platform::HttpClient& client)
    : cfg_(std::move(cfg)), logger_(std::move(logger)), client_(&client) {}

std::unique_ptr<RemoteStorage> NewRemoteStorage(config::Config cfg, platform::Logger logger,
                                                platform::HttpClient& httpClient) {
  return std::make_unique<RemoteStorage>(std::move(cfg), std::move(logger), httpClient);
}

Result<platform::HttpRequest> RemoteStorage::createRequest() const {
  auto url = platform::JoinUrlPath(cfg_.KelvoOsUpdateUrl, cfg_.VersionListFile);
  if (!url) return Fail(url.error());
  return platform::NewGetRequest(*url);
}

Result<std::vector<entity::VersionSection>> RemoteStorage::GetVersionList() {
  auto request = createRequest();
  if (!request) return Fail(request.error());
  auto table = FetchWhole(*client_, *request, VersionListFileTooLarge);
  if (!table) return Fail(table.error());
  if (table->status != 200) return Fail(VersionListFileStatusCodeNotOk);
  if (!cfg_.ReleaseKeyring.empty()) KELVO_TRY(verifyTable(request->Url, table->body));
  return BuildVersionSections(table->body, cfg_, logger_, *client_);
}

Status RemoteStorage::verifyTable(const std::string& tableUrl, const std::string& table) {
  auto refused = [&](const Error& cause) {
    return Fail(Error::New(
        fmt::format("подпись списка версий {} не прошла проверку: {}", tableUrl, cause.Text())));
  };
  auto signature = FetchReleaseFile(*client_, SignatureUrl(tableUrl));
  if (!signature) return refused(signature.error());
  // gpgv reads files; nothing of the server's stays behind once checked.
  auto dir = PrivateTempDir::Make();
  if (!dir) return refused(dir.error());
  auto fingerprint = VerifySignedFile(cfg_.ReleaseKeyring, dir->Path(), cfg_.VersionListFile, table, *signature);
  if (!fingerprint) return refused(fingerprint.error());
  logVerified(tableUrl, *fingerprint);
  return {};
}

Result<std::optional<platform::Sha256Sums>> RemoteStorage::GetVersionSums(const entity::VersionSection& section,
                                                                          const std::string& versionDir) {
  if (cfg_.ReleaseKeyring.empty()) return std::optional<platform::Sha256Sums>{};
  auto dirUrl = platform::JoinUrlPath(cfg_.KelvoOsUpdateUrl, section.Name);
  if (!dirUrl) return Fail(dirUrl.error());
  auto sumsUrl = platform::JoinUrlPath(*dirUrl, std::string(kSumsFile));
  if (!sumsUrl) return Fail(sumsUrl.error());

  auto refused = [&](const Error& cause) {
    return Fail(Error::New(
        fmt::format("список контрольных сумм {} не прошёл проверку: {}", *sumsUrl, cause.Text())));
  };
  auto sums = FetchReleaseFile(*client_, *sumsUrl);
  if (!sums) return refused(sums.error());
  auto signature = FetchReleaseFile(*client_, SignatureUrl(*sumsUrl));
  if (!signature) return refused(signature.error());
  auto fingerprint = VerifySignedFile(cfg_.ReleaseKeyring, versionDir, std::string(kSumsFile), *sums, *signature);
  if (!fingerprint) return refused(fingerprint.error());
  auto parsed = platform::ParseSha256Sums(*sums);
  if (!parsed) return refused(parsed.error());
  logVerified(*sumsUrl, *fingerprint);
  return std::optional<platform::Sha256Sums>(std::move(*parsed));
}

void RemoteStorage::logVerified(const std::string& signedUrl, const std::string& fingerprint) {
  logger_.Info().Str("signed_file", signedUrl).Str("fingerprint", fingerprint).Msg("Подпись проверена");
}

}  // namespace kelvo::storage
