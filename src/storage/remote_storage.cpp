#include "storage/remote_storage.h"

#include <string>
#include <utility>

#include "platform/url_join.h"
#include "storage/version_sections.h"

namespace kelvo::storage {

using platform::Fail;
using platform::Result;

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
  auto response = client_->Do(*request);
  if (!response) return Fail(response.error());
  if ((*response)->StatusCode() != 200) return Fail(VersionListFileStatusCodeNotOk);
  // A declared length is checked at once; an undeclared one as it arrives.
  const std::int64_t declared = (*response)->ContentLength();
  if (declared > kMaxVersionListSize) return Fail(VersionListFileTooLarge);

  std::string body;
  if (declared > 0) body.reserve(static_cast<std::size_t>(declared));
  char piece[64 * 1024];
  while (true) {
    auto n = (*response)->Read(piece, sizeof piece);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (body.size() + *n > static_cast<std::size_t>(kMaxVersionListSize)) return Fail(VersionListFileTooLarge);
    body.append(piece, *n);
  }
  return BuildVersionSections(body, cfg_, logger_, *client_);
}

}  // namespace kelvo::storage
