// A package from the system's apt repositories, with its optional pre-install script.
#pragma once

#include <string>

#include "entity/installer.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace kelvo::entity {

class Apt final : public Installer {
 public:
  Apt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
      platform::HttpClient& client);

  platform::Status Download(const std::string& downloadPath) const override;
  std::string GetName() const override { return Name; }
  platform::Status Install(const std::string& downloadPath) const override;
  bool IsOptional() const override { return Optional; }

  std::string Name;
  std::string VersionDirUrl;
  bool Optional;

 private:
  platform::Logger::Event event() const;
  platform::Status installPreinst(const std::string& downloadPath) const;
  platform::Status installApt() const;
  platform::Logger logger;
  platform::HttpClient* client;
};

Apt NewApt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
          platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
