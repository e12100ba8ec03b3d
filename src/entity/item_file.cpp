/*
 * Finds an item's file under the download directory and runs it as a script, where a failed stat,
 * whatever its cause, counts as success.
 */
#include "entity/item_file.h"

#include <sys/stat.h>

#include "platform/child_process.h"
#include "platform/name_rule.h"

namespace kelvo::entity {

platform::Result<std::string> ItemPath(const std::string& downloadPath, const std::string& name) {
  return platform::PathBelow(downloadPath, name);
}

platform::Status RunScriptIfPresent(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return platform::RunChild(path, {});
}

}  // namespace kelvo::entity
