// Any bytes as a version table built into version sections in both modes: every
// call returns, and an answer that breaks what must hold stops the run.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/version_sections_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelvo::fuzz::RunCheck(data, size, kelvo::fuzz::CheckVersionSections);
}
