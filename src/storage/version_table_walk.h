// Every typed read the remote version list makes, on every section of a
// table, whatever each gives: for the harnesses that must drive the whole
// reading path (fuzzing, the corpus test, the benchmark).
#pragma once

#include <cstddef>
#include <string>

#include "version_table/version_table.h"

namespace kelvo::storage {

// The number of reads that succeeded.
inline std::size_t ReadEverySection(const version_table::VersionTable& table) {
  std::size_t succeeded = 0;
  for (const std::string& section : table.SectionNames()) {
    succeeded += table.GetBool(section, "Test").has_value();
    succeeded += table.GetDay(section, "Date").has_value();
    succeeded += table.GetVersion(section, "Version").has_value();
    succeeded += table.GetList(section, "Debs").has_value();
    succeeded += table.GetList(section, "Exec").has_value();
    succeeded += table.GetFlaggedNames(section, "Apt", version_table::IncorrectAptNameFormat).has_value();
    succeeded += table.GetFlaggedNames(section, "Snap", version_table::IncorrectSnapNameFormat).has_value();
  }
  return succeeded;
}

}  // namespace kelvo::storage
