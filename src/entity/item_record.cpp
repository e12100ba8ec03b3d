#include "entity/item_record.h"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "platform/name_rule.h"
#include "platform/process/child_process.h"

namespace kelvo::entity {
namespace {

using platform::Error;
using platform::Fail;
using platform::Status;

using Start = InstallStep::StartKind;

// Install's name check and run's choice of argument share this test, so the steps that pass the
// bare name are the ones it was checked for.
bool NamesTheItem(const InstallStep& step) { return step.Start == Start::kToolOnName; }

// A status query that succeeds: a script the server did not have was never
// stored, and is no failure.
bool IsPresent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ItemRecord::ItemRecord(const InstallerKind& kind, platform::Logger logger, std::string name, std::string versionDirUrl,
                       bool optional, platform::HttpClient& client)
    : Name(std::move(name)),
      VersionDirUrl(std::move(versionDirUrl)),
      kind_(&kind),
      optional_(optional),
      logger_(std::move(logger)),
      client_(&client) {}

platform::Logger::Event ItemRecord::event() const {
  auto e = logger_.Info();
  e.Str(kind_->NameField, Name).Str("version_dir_url", VersionDirUrl);
  if (kind_->LogsOptional) e.Bool("optional", optional_);
  return e;
}

std::string ItemRecord::text(const char* format, const std::string& cause, const std::string& url) const {
  // The row's text is known only at run time, so a malformed placeholder throws from fmt here
  // instead of failing the build. The arguments are named: a text may use them in any order or
  // leave some out.
  return fmt::format(fmt::runtime(format), fmt::arg("name", Name), fmt::arg("url", url), fmt::arg("cause", cause));
}

Status ItemRecord::Download(const std::string& downloadPath, VersionFiles* versionFiles) const {
  downloaded_.reset();
  auto downloaded = DownloadItem(
      DownloadParams{
          .Variant = kind_->Variant,
          .Name = Name,
          .VersionDirUrl = VersionDirUrl,
          .Event = [this] { return event(); },
          .UrlFailure = [this](const std::string& cause) { return text(kind_->UrlFailure, cause); },
          .RequestFailure = [this](const std::string& url,
                                   const std::string& cause) { return text(kind_->RequestFailure, cause, url); },
          .Description = text(kind_->Description, ""),
          .Files = versionFiles,
      },
      downloadPath, *client_);
  if (!downloaded) return Fail(downloaded.error());
  downloaded_ = *downloaded;
  return {};
}

Status ItemRecord::Install(const std::string& downloadPath, PackageGate& gate) const {
  event().Msg("Установка");
  for (const auto& step : kind_->Install) {
    // A pass of its own, so that a refused name stops the install before an earlier step, such as
    // a script, has run.
    if (NamesTheItem(step) && !Name.empty() && Name.front() == '-') {
      return Fail(Error::New(text(step.Failure, "имя пакета не может начинаться с \"-\"")));
    }
  }
  for (const auto& step : kind_->Install) KELVO_TRY(run(step, downloadPath, gate));
  return {};
}

Status ItemRecord::run(const InstallStep& step, const std::string& downloadPath, PackageGate& gate) const {
  auto fail = [&](const std::string& cause) { return Fail(Error::New(text(step.Failure, cause))); };
  std::string program = step.Tool != nullptr ? step.Tool : "";
  std::vector<std::string> args(step.Args.begin(), step.Args.end());
  if (NamesTheItem(step)) {
    args.push_back(Name);
  } else {
    // The same cleaned path the download stored the item at, so an install
    // never runs or installs anything but the downloaded file.
    auto path = platform::PathBelow(downloadPath, Name);
    if (!path) return fail(path.error().Text());
    if (step.Start == Start::kItemFileIfPresent) {
      const bool present = downloaded_ ? *downloaded_ == DownloadOutcome::kStored : IsPresent(*path);
      if (!present) return {};
    }
    if (step.Start == Start::kToolOnFile) {
      args.push_back(*path);
    } else {
      program = *path;
    }
  }
  // Asked only for a child that starts: a script never stored asks nothing.
  auto env = gate.BeforeChild(step.Use);
  if (!env) return Fail(env.error());
  platform::ChildOptions options;
  options.SetEnv = std::move(*env);
  if (auto st = platform::RunChild(program, args, options); !st) return fail(st.error().Text());
  return {};
}

}  // namespace kelvo::entity
