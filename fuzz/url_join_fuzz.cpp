// Any bytes as a base and an element joined as a URL and below a directory: every
// call returns, and an answer that breaks what must hold stops the run.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/url_join_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelvo::fuzz::RunCheck(data, size, kelvo::fuzz::CheckUrlJoin);
}
