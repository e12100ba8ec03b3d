// The one installer record: the steps every kind shares, written once, and
// the data that tells the kinds apart (installers.h lists the kinds).
#pragma once

#include <string>
#include <vector>

#include "entity/download.h"
#include "entity/installer.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

namespace kelvo::entity {

// One child that Install starts; the first failing step ends the install.
struct InstallStep {
  enum class StartKind {
    kItemFile,           // the stored file itself, with no arguments
    kItemFileIfPresent,  // the same, when the download stored one
    kToolOnFile,         // `tool` with `args`, then the stored file's path
    kToolOnName,         // `tool` with `args`, then the item's name
  };
  StartKind Start;
  const char* Tool = nullptr;          // the tool steps only
  std::vector<std::string> Args = {};  // the tool steps only
  PackageUse Use = PackageUse::kNone;  // what its child is to the package tools
  const char* Failure;                 // {name} {cause}
};

// What differs between installer kinds. Message templates name their parts:
// {name} the item's name, {url} the requested URL, {cause} the cause.
struct InstallerKind {
  const char* NameField;  // log field of the name, e.g. "deb_name"
  bool LogsOptional;      // log lines end their fields with "optional"
  DownloadVariant Variant;
  const char* UrlFailure;      // {name} {cause}
  const char* RequestFailure;  // {url} {name} {cause}
  const char* Description;     // the progress line's: {name}
  std::vector<InstallStep> Install;
};

class ItemRecord : public Installer {
 public:
  // `kind` outlives the record (a row of the kinds' table).
  ItemRecord(const InstallerKind& kind, platform::Logger logger, std::string name, std::string versionDirUrl,
             bool optional, platform::HttpClient& client);

  // Writes "Скачивание", then fetches the item's file with its kind's variant.
  platform::Status Download(const std::string& downloadPath, VersionFiles* versionFiles) const override;
  std::string GetName() const override { return Name; }
  // Writes "Установка", then starts the kind's children in order, each with
  // what `gate` answers for its step's use; a name a tool would read as an
  // option is refused before anything runs.
  platform::Status Install(const std::string& downloadPath, PackageGate& gate) const override;
  bool IsOptional() const override { return optional_; }

  std::string Name;
  std::string VersionDirUrl;

 private:
  // An info event with the name under the kind's field, then "version_dir_url".
  platform::Logger::Event event() const;
  std::string text(const char* format, const std::string& cause, const std::string& url = {}) const;
  platform::Status run(const InstallStep& step, const std::string& downloadPath, PackageGate& gate) const;

  const InstallerKind* kind_;
  bool optional_;
  platform::Logger logger_;
  platform::HttpClient* client_;
};

}  // namespace kelvo::entity
