// Any bytes as a version table: reading gives a table or an error, and every
// typed read a board makes on every section returns, without a crash, a hang
// or runaway memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/version_table_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelvo::fuzz::RunCheck(data, size, kelvo::fuzz::CheckVersionTable);
}
