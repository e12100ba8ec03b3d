#include "entity/snap.h"

#include <utility>

#include "entity/package_item.h"

namespace kelvo::entity {
namespace {

const PackageKind& SnapKind() {
  static const PackageKind kind{
      .nameField = "snap_name",
      .urlFailure = "во время формирования url для запроса preinst-скрипта для snap-пакета {} произошла ошибка: {}",
      .description = "Скачивание {}",
      .preinstFailure = "во время выполнения скрипта перед установкой snap-пакета {} произошла ошибка: {}",
      .packageFailure = "во время установки snap-пакета {} произошла ошибка: {}",
      .tool = "snap",
      .toolArgs = {"install"},
  };
  return kind;
}

}  // namespace

Snap::Snap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
         platform::HttpClient& client)
    : Name(std::move(name)),
      VersionDirUrl(std::move(versionDirUrl)),
      Optional(optional),
      logger(std::move(logger)),
      client(&client) {}

Snap NewSnap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
           platform::HttpClient& client) {
  return Snap(std::move(logger), std::move(name), std::move(versionDirUrl), optional, client);
}

platform::Logger::Event Snap::event() const { return PackageEvent(SnapKind(), logger, Name, VersionDirUrl, Optional); }

platform::Status Snap::Download(const std::string& downloadPath) const {
  return DownloadPackageScript(SnapKind(), Name, VersionDirUrl, [this] { return event(); }, downloadPath, *client);
}

platform::Status Snap::Install(const std::string& downloadPath) const {
  event().Msg("Установка");
  KELVO_TRY(CheckPackageName(SnapKind(), Name));
  KELVO_TRY(preinstInstall(downloadPath));
  return snapInstall();
}

platform::Status Snap::preinstInstall(const std::string& downloadPath) const {
  return RunPackagePreinst(SnapKind(), Name, downloadPath);
}

platform::Status Snap::snapInstall() const { return RunPackageTool(SnapKind(), Name); }

}  // namespace kelvo::entity
