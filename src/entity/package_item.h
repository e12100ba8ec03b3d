// What apt and snap packages share: an optional pre-install script named
// after the package, then the package tool.
#pragma once

#include <string>
#include <vector>

#include "entity/item_record.h"

namespace kelvo::entity {

// The texts and the tool that tell an apt package from a snap package.
struct PackageKind {
  const char* nameField;       // log field of the name
  const char* urlFailure;      // {name} {cause}
  const char* description;     // {name}
  const char* preinstFailure;  // {name} {cause}
  const char* packageFailure;  // {name} {cause}
  const char* tool;
  std::vector<std::string> toolArgs;  // before the package name
};

class PackageRecord : public ItemRecord {
 public:
  PackageRecord(const PackageKind& kind, platform::Logger logger, std::string name, std::string versionDirUrl,
                bool optional, platform::HttpClient& client);

  // The package's pre-install script, when the server has one.
  platform::Status Download(const std::string& downloadPath) const override;
  // The pre-install step, then the package step; a name the tool would read
  // as an option is refused before anything runs.
  platform::Status Install(const std::string& downloadPath) const override;
  bool IsOptional() const override { return Optional; }

  bool Optional;

 private:
  platform::Logger::Event event() const;
  platform::Status preinstStep(const std::string& downloadPath) const;
  platform::Status packageStep() const;

  const PackageKind* kind;
};

}  // namespace kelvo::entity
