#include "entity/item_record.h"

#include <utility>

namespace kelvo::entity {

ItemRecord::ItemRecord(platform::Logger logger, std::string name, std::string versionDirUrl,
                       platform::HttpClient& client)
    : Name(std::move(name)), VersionDirUrl(std::move(versionDirUrl)), logger(std::move(logger)), client(&client) {}

platform::Logger::Event ItemRecord::itemEvent(const char* nameField) const {
  auto e = logger.Info();
  e.Str(nameField, Name).Str("version_dir_url", VersionDirUrl);
  return e;
}

}  // namespace kelvo::entity
