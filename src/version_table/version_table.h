// The version table as published by the maker: its sections in file order
// and the typed reads of their keys that the remote version list makes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "version_table/table_values.h"

namespace kelvo::version_table {

class VersionTable {
 public:
  // The table in `bytes`, or the first fault of the file as the error.
  static platform::Result<VersionTable> Read(std::string_view bytes);

  // Every section in the order of first appearance, the default section
  // "DEFAULT" first: keys before any header belong to it, and a "[DEFAULT]"
  // header continues it.
  std::vector<std::string> SectionNames() const;

  // Every read below looks the key up in the section, then in its parent
  // sections; a key found nowhere reads as empty. References "%(name)s" are
  // replaced first. Reads of one table share one budget (see ReadBudget), so
  // the table's copies are for one thread at a time.

  // The value as text.
  platform::Result<std::string> GetString(std::string_view section, std::string_view key) const;
  // A boolean in one of its written forms (ParseBool).
  platform::Result<bool> GetBool(std::string_view section, std::string_view key) const;
  // A comma-separated list (SplitList).
  platform::Result<std::vector<std::string>> GetList(std::string_view section, std::string_view key) const;
  // A list of flagged names, failing on the first element in error
  // (ParseFlaggedName with `formatError`).
  platform::Result<std::vector<FlaggedName>> GetFlaggedNames(std::string_view section, std::string_view key,
                                                             const platform::Error& formatError) const;

 private:
  struct Impl;
  explicit VersionTable(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kelvo::version_table
