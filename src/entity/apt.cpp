#include "entity/apt.h"

#include <utility>

#include "entity/package_item.h"

namespace kelvo::entity {
namespace {

const PackageKind& AptKind() {
  static const PackageKind kind{
      .nameField = "apt_name",
      .urlFailure = "во время формирования url для запроса preinst-скрипта для apt-приложения {} произошла ошибка: {}",
      .description = "Скачивание preinst-скрипта для {}",
      .preinstFailure = "во время выполнения скрипта перед установкой apt-приложения {} произошла ошибка: {}",
      .packageFailure = "во время установки apt-приложения {} произошла ошибка: {}",
      .tool = "apt",
      .toolArgs = {"-y", "install"},
  };
  return kind;
}

}  // namespace

Apt::Apt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
         platform::HttpClient& client)
    : Name(std::move(name)),
      VersionDirUrl(std::move(versionDirUrl)),
      Optional(optional),
      logger(std::move(logger)),
      client(&client) {}

Apt NewApt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
           platform::HttpClient& client) {
  return Apt(std::move(logger), std::move(name), std::move(versionDirUrl), optional, client);
}

platform::Logger::Event Apt::event() const { return PackageEvent(AptKind(), logger, Name, VersionDirUrl, Optional); }

platform::Status Apt::Download(const std::string& downloadPath) const {
  return DownloadPackageScript(AptKind(), Name, VersionDirUrl, [this] { return event(); }, downloadPath, *client);
}

platform::Status Apt::Install(const std::string& downloadPath) const {
  event().Msg("Установка");
  KELVO_TRY(CheckPackageName(AptKind(), Name));
  KELVO_TRY(installPreinst(downloadPath));
  return installApt();
}

platform::Status Apt::installPreinst(const std::string& downloadPath) const {
  return RunPackagePreinst(AptKind(), Name, downloadPath);
}

platform::Status Apt::installApt() const { return RunPackageTool(AptKind(), Name); }

}  // namespace kelvo::entity
