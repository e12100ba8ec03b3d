/*
 * Supplies the snap tool and its texts to PackageRecord, which does the downloading and
 * installing.
 */
#include "entity/snap.h"

#include <utility>

namespace kelvo::entity {
namespace {

const PackageKind& SnapKind() {
  // Records keep a pointer to this row, so it has to outlive them: a local static is built once,
  // on first use, and stays until the program ends. In the texts with two placeholders the first
  // takes the name and the second the cause.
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
    : PackageRecord(SnapKind(), std::move(logger), std::move(name), std::move(versionDirUrl), optional, client) {}

Snap NewSnap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
           platform::HttpClient& client) {
  return Snap(std::move(logger), std::move(name), std::move(versionDirUrl), optional, client);
}

}  // namespace kelvo::entity
