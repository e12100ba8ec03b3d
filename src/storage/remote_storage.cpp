#include "storage/remote_storage.h"

#include <string>
#include <utility>

#include "platform/url_join.h"
#include "storage/version_sections.h"

namespace kelvo::storage {

using platform::Fail;
using platform::Result;

RemoteStorage::RemoteStorage(config::Config cfg, platform::Logger logger, platform::HttpClient& client)
    : cfg(std::move(cfg)), logger(std::move(logger)), client(&client) {}

std::shared_ptr<RemoteStorage> NewRemoteStorage(config::Config cfg, platform::Logger logger,
                                                platform::HttpClient& httpClient) {
  return std::make_shared<RemoteStorage>(std::move(cfg), std::move(logger), httpClient);
}

Result<platform::HttpRequest> RemoteStorage::createRequest() const {
  auto url = platform::JoinUrlPath(cfg.KelvoOsUpdateUrl, cfg.VersionListFile);
  if (!url) return Fail(url.error());
  return platform::NewGetRequest(*url);
}

Result<std::vector<entity::VersionSection>> RemoteStorage::GetVersionList() {
  auto request = createRequest();
  if (!request) return Fail(request.error());
  auto response = client->Do(*request);
  if (!response) return Fail(response.error());
  if ((*response)->StatusCode() != 200) return Fail(VersionListFileStatusCodeNotOk);

  std::string body;
  char piece[64 * 1024];
  while (true) {
    auto n = (*response)->Read(piece, sizeof piece);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    body.append(piece, *n);
  }
  return BuildVersionSections(body, cfg, logger, *client);
}

}  // namespace kelvo::storage
