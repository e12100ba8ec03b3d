// A snap package, with its optional
// pre-install script: `snap install NAME`.
#pragma once

#include <string>

#include "entity/package_item.h"

namespace kelvo::entity {

class Snap final : public PackageRecord {
 public:
  Snap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
      platform::HttpClient& client);
};

Snap NewSnap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
           platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
