/*
 * Fetches one executable of a version into a directory and runs it from there. Download and
 * Install share no state beyond the record: Install finds the file again from `downloadPath` and
 * Name, so it needs a successful Download into the same directory first.
 */
#include "entity/exec.h"

#include <utility>

#include <fmt/format.h>

#include "entity/download.h"
#include "entity/item_file.h"
#include "platform/child_process.h"

namespace kelvo::entity {

using platform::Error;
using platform::Fail;
using platform::Status;

Exec NewExec(platform::Logger logger, std::string name, std::string versionDirUrl, platform::HttpClient& client) {
  return Exec(std::move(logger), std::move(name), std::move(versionDirUrl), client);
}

Status Exec::Download(const std::string& downloadPath) const {
  // With kCreateFirst the local file is opened before the request, and a file missing on the
  // server is an error.
  return DownloadItem(
      DownloadParams{
          .variant = DownloadVariant::kCreateFirst,
          .name = Name,
          .versionDirUrl = VersionDirUrl,
          .event = [this] { return itemEvent("exec_name"); },
          .urlFailure =
              [this](const std::string& cause) {
                return fmt::format("во время формирования url для запроса исполняемого файла {} произошла ошибка: {}",
                                   Name, cause);
              },
          .requestFailure = GetRequestFailure,
          .description = fmt::format("Скачивание {}", Name),
      },
      downloadPath, *client);
}

Status Exec::Install(const std::string& downloadPath) const {
  itemEvent("exec_name").Msg("Установка");
  // Keeps only the text of the cause, so callers get a new Error naming the item.
  auto fail = [this](const std::string& cause) {
    return Fail(
        Error::New(fmt::format("во время выполнения исполняемого файла {} произошла ошибка: {}", Name, cause)));
  };
  auto path = ItemPath(downloadPath, Name);
  // Without a path, nothing is started.
  if (!path) return fail(path.error().Text());
  if (auto st = platform::RunChild(*path, {}); !st) return fail(st.error().Text());
  return {};
}

}  // namespace kelvo::entity
