// An executable file of a version, run once.
#pragma once

#include <string>

#include "entity/item_record.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace kelvo::entity {

// Adds no fields to ItemRecord and inherits its constructors.
class Exec final : public ItemRecord {
 public:
  using ItemRecord::ItemRecord;

  platform::Status Download(const std::string& downloadPath) const override;
  platform::Status Install(const std::string& downloadPath) const override;
  // False for each executable, so the user is not asked before it runs.
  bool IsOptional() const override { return false; }
};

// The record reaches `client` through a pointer, so a client passed here must outlive it.
Exec NewExec(platform::Logger logger, std::string name, std::string versionDirUrl,
           platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
