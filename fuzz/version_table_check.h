// Any bytes as a version table: reading gives a table or an error, and every
// typed read a board makes on every section returns, without a crash, a hang
// or runaway memory. The walk also drives the version-table benchmark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "entity/installers.h"
#include "storage/version_sections.h"
#include "version_table/version_table.h"

namespace kelvo::fuzz {

// Every typed read the remote version list makes, on every section of a
// table, whatever each gives; the number of reads that succeeded.
inline std::size_t ReadEverySection(const version_table::VersionTable& table) {
  std::size_t succeeded = 0;
  for (const std::string& section : table.SectionNames()) {
    succeeded += table.GetBool(section, "Test").has_value();
    succeeded += storage::ReadDay(table, section, "Date").has_value();
    succeeded += storage::ReadVersion(table, section, "Version").has_value();
    for (const entity::InstallerKind& kind : entity::InstallerKinds()) {
      if (kind.TableKey == nullptr) continue;
      succeeded += kind.FormatError != nullptr
                       ? table.GetFlaggedNames(section, kind.TableKey, *kind.FormatError).has_value()
                       : table.GetList(section, kind.TableKey).has_value();
    }
  }
  return succeeded;
}

// Always empty: what must hold is that reading and walking return at all.
inline std::string CheckVersionTable(std::string_view bytes) {
  auto table = version_table::VersionTable::Read(bytes);
  if (table) ReadEverySection(*table);
  return {};
}

}  // namespace kelvo::fuzz
