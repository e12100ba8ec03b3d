// An executable file of a version, run once.
#pragma once

#include <string>

#include "entity/installer.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace kelvo::entity {

class Exec final : public Installer {
 public:
  Exec(platform::Logger logger, std::string name, std::string versionDirUrl, platform::HttpClient& client);

  platform::Status Download(const std::string& downloadPath) const override;
  std::string GetName() const override { return Name; }
  platform::Status Install(const std::string& downloadPath) const override;
  bool IsOptional() const override { return false; }

  std::string Name;
  std::string VersionDirUrl;

 private:
  platform::Logger::Event event() const;
  platform::Logger logger;
  platform::HttpClient* client;
};

Exec NewExec(platform::Logger logger, std::string name, std::string versionDirUrl,
           platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
