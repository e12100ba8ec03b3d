/*
 * Downloads and installs a package whose kind supplies the tool, its leading arguments and the
 * texts. Download fetches the script stored under the package's name; Install runs that script if
 * it is there and then starts the tool with the package name, so the package itself does not come
 * from downloadPath. Both steps wrap their errors in the kind's own text for that step.
 */
#include "entity/package_item.h"

#include <utility>

#include <fmt/format.h>

#include "entity/download.h"
#include "entity/item_file.h"
#include "platform/child_process.h"

namespace kelvo::entity {

using platform::Error;
using platform::Fail;
using platform::Status;

PackageRecord::PackageRecord(const PackageKind& kind, platform::Logger logger, std::string name,
                             std::string versionDirUrl, bool optional, platform::HttpClient& client)
    : ItemRecord(std::move(logger), std::move(name), std::move(versionDirUrl), client),
      Optional(optional),
      kind(&kind) {}

platform::Logger::Event PackageRecord::event() const {
  auto e = itemEvent(kind->nameField);
  e.Bool("optional", Optional);
  return e;
}

Status PackageRecord::Download(const std::string& downloadPath) const {
  return DownloadItem(
      DownloadParams{
          .variant = DownloadVariant::kStatusChecking,
          .name = Name,
          .versionDirUrl = VersionDirUrl,
          .event = [this] { return event(); },
          .urlFailure =
              [this](const std::string& cause) {
                // The placeholders are filled by position, name first and cause second, so a
                // kind's text must keep that order.
                return fmt::format(fmt::runtime(kind->urlFailure), Name, cause);
              },
          .requestFailure = GetRequestFailure,
          .description = fmt::format(fmt::runtime(kind->description), Name),
      },
      downloadPath, *client);
}

Status PackageRecord::Install(const std::string& downloadPath) const {
  event().Msg("Установка");
  // Tested ahead of the script step as well, so a refused name leaves the board as it was.
  if (!Name.empty() && Name.front() == '-') {
    return Fail(Error::New(
        fmt::format(fmt::runtime(kind->packageFailure), Name, "имя пакета не может начинаться с \"-\"")));
  }
  // The script prepares for the package, so it goes first, and its failure returns here before the
  // tool starts.
  KELVO_TRY(preinstStep(downloadPath));
  return packageStep();
}

Status PackageRecord::preinstStep(const std::string& downloadPath) const {
  auto fail = [this](const std::string& cause) {
    return Fail(Error::New(fmt::format(fmt::runtime(kind->preinstFailure), Name, cause)));
  };
  auto path = ItemPath(downloadPath, Name);
  if (!path) return fail(path.error().Text());
  if (auto st = RunScriptIfPresent(*path); !st) return fail(st.error().Text());
  return {};
}

Status PackageRecord::packageStep() const {
  // A copy, because the kind is shared by its packages and must not collect their names. With the
  // tool "snap", toolArgs {"install"} and the name "foo", the child is `snap install foo`.
  std::vector<std::string> args = kind->toolArgs;
  args.push_back(Name);
  if (auto st = platform::RunChild(kind->tool, args); !st) {
    return Fail(Error::New(fmt::format(fmt::runtime(kind->packageFailure), Name, st.error().Text())));
  }
  return {};
}

}  // namespace kelvo::entity
