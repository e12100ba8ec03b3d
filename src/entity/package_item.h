// What apt and snap packages share: an optional pre-install script named
// after the package, then the package tool.
#pragma once

#include <string>
#include <vector>

#include "entity/download.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/logger.h"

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

platform::Logger::Event PackageEvent(const PackageKind& kind, const platform::Logger& logger,
                                     const std::string& name, const std::string& versionDirUrl, bool optional);

platform::Status DownloadPackageScript(const PackageKind& kind, const std::string& name,
                                       const std::string& versionDirUrl,
                                       std::function<platform::Logger::Event()> event,
                                       const std::string& downloadPath, platform::HttpClient& client);

// The pre-install step: runs the script named after the package when present.
platform::Status RunPackagePreinst(const PackageKind& kind, const std::string& name,
                                   const std::string& downloadPath);

// The package step: the tool with its arguments and the name.
platform::Status RunPackageTool(const PackageKind& kind, const std::string& name);

// A name that the tool would read as an option is refused before anything runs.
platform::Status CheckPackageName(const PackageKind& kind, const std::string& name);

}  // namespace kelvo::entity
