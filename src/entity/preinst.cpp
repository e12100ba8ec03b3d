/*
 * Fetches a version's own script and runs it if it was stored. Download and Install meet through
 * the file: both work from downloadPath and Name, so Install must get the directory that Download
 * filled. The same class serves the script before and the script after the installation, and Name
 * tells them apart.
 */
#include "entity/preinst.h"

#include <utility>

#include <fmt/format.h>

#include "entity/download.h"
#include "entity/item_file.h"

namespace kelvo::entity {

using platform::Error;
using platform::Fail;
using platform::Status;

Preinst NewPreinst(platform::Logger logger, std::string name, std::string versionDirUrl,
                   platform::HttpClient& client) {
  return Preinst(std::move(logger), std::move(name), std::move(versionDirUrl), client);
}

Status Preinst::Download(const std::string& downloadPath) const {
  return DownloadItem(
      DownloadParams{
          .variant = DownloadVariant::kStatusChecking,
          .name = Name,
          .versionDirUrl = VersionDirUrl,
          .event = [this] { return itemEvent("preinst_name"); },
          // Names the postinst script for both scripts: the maker's texts read so.
          .urlFailure =
              [](const std::string& cause) {
                return fmt::format("во время формирования url для запроса postinst-скрипта произошла ошибка: {}",
                                   cause);
              },
          .requestFailure = GetRequestFailure,
          .description = fmt::format("Скачивание {}", Name),
      },
      downloadPath, *client);
}

Status Preinst::Install(const std::string& downloadPath) const {
  // Logged before the script is looked for, so the entry appears even when there is none to run.
  itemEvent("preinst_name").Msg("Установка");
  auto fail = [this](const std::string& cause) {
    return Fail(Error::New(fmt::format("во время выполнения preinst-скрипта {} произошла ошибка: {}", Name, cause)));
  };
  auto path = ItemPath(downloadPath, Name);
  // A name that gives no usable path is reported with the same text as a script that failed, and
  // nothing is started.
  if (!path) return fail(path.error().Text());
  if (auto st = RunScriptIfPresent(*path); !st) return fail(st.error().Text());
  return {};
}

}  // namespace kelvo::entity
