/*
 * Gives DownloadItem the log fields and messages of a deb package, and later hands the stored file
 * to dpkg. Install fetches nothing: it rebuilds the path from downloadPath and Name, so Download
 * must have succeeded with the same directory first.
 */
#include "entity/deb.h"

#include <utility>

#include <fmt/format.h>

#include "entity/download.h"
#include "entity/item_file.h"
#include "platform/child_process.h"

namespace kelvo::entity {

using platform::Error;
using platform::Fail;
using platform::Status;

Deb NewDeb(platform::Logger logger, std::string name, std::string versionDirUrl, platform::HttpClient& client) {
  return Deb(std::move(logger), std::move(name), std::move(versionDirUrl), client);
}

Status Deb::Download(const std::string& downloadPath) const {
  // With kCreateFirst any answer but 200 is a failure, where the other variant would take a 404 as
  // "no file" and go on without the package. The callbacks hold `this`, which is enough because
  // the parameters live only for this call.
  return DownloadItem(
      DownloadParams{
          .variant = DownloadVariant::kCreateFirst,
          .name = Name,
          .versionDirUrl = VersionDirUrl,
          .event = [this] { return itemEvent("deb_name"); },
          .urlFailure =
              [this](const std::string& cause) {
                return fmt::format("во время формирование ссылки для скачивания deb-пакета {} произошла ошибка: {}",
                                   Name, cause);
              },
          .requestFailure =
              [this](const std::string& url, const std::string& cause) {
                return fmt::format("во время запроса по адресу {} для получения deb-пакета {} произошла ошибка: {}",
                                   url, Name, cause);
              },
          .description = fmt::format("Скачивание {}", Name),
      },
      downloadPath, *client);
}

Status Deb::Install(const std::string& downloadPath) const {
  itemEvent("deb_name").Msg("Установка");
  auto fail = [this](const std::string& cause) {
    return Fail(Error::New(fmt::format("во время установки deb-пакета {} произошла ошибка: {}", Name, cause)));
  };
  auto path = ItemPath(downloadPath, Name);
  if (!path) return fail(path.error().Text());
  // A dpkg failure gets the same wrapping as a bad path, so the user sees which package failed.
  if (auto st = platform::RunChild("dpkg", {"--install", *path}); !st) return fail(st.error().Text());
  return {};
}

}  // namespace kelvo::entity
