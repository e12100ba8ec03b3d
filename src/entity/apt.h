// A package from the system's apt repositories, with its optional
// pre-install script: `apt -y install NAME`.
#pragma once

#include <string>

#include "entity/package_item.h"

namespace kelvo::entity {

class Apt final : public PackageRecord {
 public:
  Apt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
      platform::HttpClient& client);
};

Apt NewApt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
           platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
