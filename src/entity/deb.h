// A deb package file of a version, installed with dpkg.
#pragma once

#include <string>

#include "entity/installer.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace kelvo::entity {

// Download and Install share no state but these fields; the link between them is the file called
// Name in the directory both are given.
class Deb final : public Installer {
 public:
  Deb(platform::Logger logger, std::string name, std::string versionDirUrl, platform::HttpClient& client);

  platform::Status Download(const std::string& downloadPath) const override;
  std::string GetName() const override { return Name; }
  platform::Status Install(const std::string& downloadPath) const override;
  // A deb cannot be marked optional, unlike an Apt, whose constructor takes that flag.
  bool IsOptional() const override { return false; }

  std::string Name;
  std::string VersionDirUrl;

 private:
  platform::Logger::Event event() const;
  platform::Logger logger;
  // Borrowed, not owned: the client must outlive the last Download call.
  platform::HttpClient* client;
};

Deb NewDeb(platform::Logger logger, std::string name, std::string versionDirUrl,
           platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
