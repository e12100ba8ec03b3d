// Any bytes as a version name, a version text and a day: every
// call returns, and an answer that breaks what must hold stops the run.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/version_names_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelvo::fuzz::RunCheck(data, size, kelvo::fuzz::CheckVersionNames);
}
