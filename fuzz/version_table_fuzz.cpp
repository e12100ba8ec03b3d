// Any bytes as a version table: reading gives a table or an error, and every
// typed read a board makes on every section returns, without a crash, a hang
// or runaway memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "version_table/version_table.h"
#include "storage/version_table_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = kelvo::version_table::VersionTable::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (table) kelvo::storage::ReadEverySection(*table);
  return 0;
}
