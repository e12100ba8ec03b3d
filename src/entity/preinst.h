// A version's own "preinst" or "postinst" script, run when the server has it.
#pragma once

#include <string>

#include "entity/item_record.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace kelvo::entity {

class Preinst final : public ItemRecord {
 public:
  using ItemRecord::ItemRecord;

  platform::Status Download(const std::string& downloadPath) const override;
  platform::Status Install(const std::string& downloadPath) const override;
  bool IsOptional() const override { return false; }
};

Preinst NewPreinst(platform::Logger logger, std::string name, std::string versionDirUrl,
           platform::HttpClient& client = platform::DefaultHttpClient());

}  // namespace kelvo::entity
