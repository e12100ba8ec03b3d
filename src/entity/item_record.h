// The one installer record: the steps every kind shares, written once, run
// from its kind's row (installer_kind.h; the rows are in installers.cpp).
#pragma once

#include <optional>
#include <string>

#include "entity/download.h"
#include "entity/installer.h"
#include "entity/installer_kind.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

namespace kelvo::entity {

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
  // Its row of the kinds' table.
  const InstallerKind& Kind() const { return *kind_; }

  std::string Name;
  std::string VersionDirUrl;

 private:
  // An info event with the name under the kind's field, then "version_dir_url".
  platform::Logger::Event event() const;
  std::string text(const char* format, const std::string& cause, const std::string& url = {}) const;
  platform::Status run(const InstallStep& step, const std::string& downloadPath, PackageGate& gate) const;

  const InstallerKind* kind_;
  bool optional_;
  // What this run's Download did: a script "if present" runs only when it
  // was fetched or kept whole now, never because a file of that name lies in
  // the scratch directory (a leftover the signed list does not name).
  // Without a Download (an install driven on its own) the file on disk
  // decides.
  mutable std::optional<DownloadOutcome> downloaded_;
  platform::Logger logger_;
  platform::HttpClient* client_;
};

}  // namespace kelvo::entity
