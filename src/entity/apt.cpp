/*
 * Supplies the apt wording and the `apt -y install` arguments as one shared PackageKind and leaves
 * all the work to PackageRecord, which each Apt is built on.
 */
#include "entity/apt.h"

#include <utility>

namespace kelvo::entity {
namespace {

const PackageKind& AptKind() {
  // Built on the first call and kept until the program exits, so the returned reference stays good
  // for every Apt made. In the failure messages the first {} is the application and the last one
  // the cause.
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
    : PackageRecord(AptKind(), std::move(logger), std::move(name), std::move(versionDirUrl), optional, client) {}

Apt NewApt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
           platform::HttpClient& client) {
  return Apt(std::move(logger), std::move(name), std::move(versionDirUrl), optional, client);
}

}  // namespace kelvo::entity
