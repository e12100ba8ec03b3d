#include "entity/item_record.h"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "platform/process/child_process.h"
#include "platform/name_rule.h"

namespace kelvo::entity {
namespace {

using platform::Error;
using platform::Fail;
using platform::Status;

using Start = InstallStep::Start;

bool NamesTheItem(const InstallStep& step) { return step.start == Start::kToolOnName; }

// A status query that succeeds: a script the server did not have was never
// stored, and is no failure.
bool IsPresent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ItemRecord::ItemRecord(const InstallerKind& kind, platform::Logger logger, std::string name,
                       std::string versionDirUrl, bool optional, platform::HttpClient& client)
    : Name(std::move(name)),
      VersionDirUrl(std::move(versionDirUrl)),
      kind_(&kind),
      optional_(optional),
      logger_(std::move(logger)),
      client_(&client) {}

platform::Logger::Event ItemRecord::event() const {
  auto e = logger_.Info();
  e.Str(kind_->nameField, Name).Str("version_dir_url", VersionDirUrl);
  if (kind_->logsOptional) e.Bool("optional", optional_);
  return e;
}

std::string ItemRecord::text(const char* format, const std::string& cause, const std::string& url) const {
  return fmt::format(fmt::runtime(format), fmt::arg("name", Name), fmt::arg("url", url), fmt::arg("cause", cause));
}

Status ItemRecord::Download(const std::string& downloadPath, const platform::Sha256Sums* sums) const {
  return DownloadItem(
      DownloadParams{
          .variant = kind_->variant,
          .name = Name,
          .versionDirUrl = VersionDirUrl,
          .event = [this] { return event(); },
          .urlFailure = [this](const std::string& cause) { return text(kind_->urlFailure, cause); },
          .requestFailure = [this](const std::string& url,
                                   const std::string& cause) { return text(kind_->requestFailure, cause, url); },
          .description = text(kind_->description, ""),
          .sums = sums,
      },
      downloadPath, *client_);
}

Status ItemRecord::Install(const std::string& downloadPath) const {
  event().Msg("Установка");
  for (const auto& step : kind_->install) {
    if (NamesTheItem(step) && !Name.empty() && Name.front() == '-') {
      return Fail(Error::New(text(step.failure, "имя пакета не может начинаться с \"-\"")));
    }
  }
  for (const auto& step : kind_->install) KELVO_TRY(run(step, downloadPath));
  return {};
}

Status ItemRecord::run(const InstallStep& step, const std::string& downloadPath) const {
  auto fail = [&](const std::string& cause) { return Fail(Error::New(text(step.failure, cause))); };
  std::string program = step.tool != nullptr ? step.tool : "";
  std::vector<std::string> args = step.args;
  if (NamesTheItem(step)) {
    args.push_back(Name);
  } else {
    // The same cleaned path the download stored the item at, so an install
    // never runs or installs anything but the downloaded file.
    auto path = platform::PathBelow(downloadPath, Name);
    if (!path) return fail(path.error().Text());
    if (step.start == Start::kItemFileIfPresent && !IsPresent(*path)) return {};
    if (step.start == Start::kToolOnFile) {
      args.push_back(*path);
    } else {
      program = *path;
    }
  }
  if (auto st = platform::RunChild(program, args); !st) return fail(st.error().Text());
  return {};
}

}  // namespace kelvo::entity
