// What every installer record holds: the item's name, its version directory
// on the server, its own copy of the logger and the client its download uses.
#pragma once

#include <string>

#include "entity/installer.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace kelvo::entity {

class ItemRecord : public Installer {
 public:
  ItemRecord(platform::Logger logger, std::string name, std::string versionDirUrl, platform::HttpClient& client);

  std::string GetName() const override { return Name; }

  std::string Name;
  std::string VersionDirUrl;

 protected:
  // An info event with the name under `nameField`, then "version_dir_url".
  platform::Logger::Event itemEvent(const char* nameField) const;

  platform::Logger logger;
  platform::HttpClient* client;
};

}  // namespace kelvo::entity
