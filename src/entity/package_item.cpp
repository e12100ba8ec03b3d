#include "entity/package_item.h"

#include <fmt/format.h>

#include "entity/item_file.h"
#include "platform/child_process.h"

namespace kelvo::entity {

using platform::Error;
using platform::Fail;
using platform::Status;

platform::Logger::Event PackageEvent(const PackageKind& kind, const platform::Logger& logger,
                                     const std::string& name, const std::string& versionDirUrl, bool optional) {
  auto e = logger.Info();
  e.Str(kind.nameField, name).Str("version_dir_url", versionDirUrl).Bool("optional", optional);
  return e;
}

Status DownloadPackageScript(const PackageKind& kind, const std::string& name, const std::string& versionDirUrl,
                             std::function<platform::Logger::Event()> event, const std::string& downloadPath,
                             platform::HttpClient& client) {
  return DownloadItem(
      DownloadParams{
          .variant = DownloadVariant::kStatusChecking,
          .name = name,
          .versionDirUrl = versionDirUrl,
          .event = std::move(event),
          .urlFailure =
              [&](const std::string& cause) { return fmt::format(fmt::runtime(kind.urlFailure), name, cause); },
          .requestFailure = GetRequestFailure,
          .description = fmt::format(fmt::runtime(kind.description), name),
      },
      downloadPath, client);
}

Status RunPackagePreinst(const PackageKind& kind, const std::string& name, const std::string& downloadPath) {
  auto fail = [&](const std::string& cause) {
    return Fail(Error::New(fmt::format(fmt::runtime(kind.preinstFailure), name, cause)));
  };
  auto path = ItemPath(downloadPath, name);
  if (!path) return fail(path.error().Text());
  if (auto st = RunScriptIfPresent(*path); !st) return fail(st.error().Text());
  return {};
}

Status RunPackageTool(const PackageKind& kind, const std::string& name) {
  std::vector<std::string> args = kind.toolArgs;
  args.push_back(name);
  if (auto st = platform::RunChild(kind.tool, args); !st) {
    return Fail(Error::New(fmt::format(fmt::runtime(kind.packageFailure), name, st.error().Text())));
  }
  return {};
}

Status CheckPackageName(const PackageKind& kind, const std::string& name) {
  if (!name.empty() && name.front() == '-') {
    return Fail(Error::New(fmt::format(fmt::runtime(kind.packageFailure), name,
                                       "имя пакета не может начинаться с \"-\"")));
  }
  return {};
}

}  // namespace kelvo::entity
