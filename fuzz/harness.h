// The body every harness shares: a check that names what broke stops the run,
// so libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kelvo::fuzz {

using Check = std::string (*)(std::string_view bytes);

inline int RunCheck(const std::uint8_t* data, std::size_t size, Check check) {
  const std::string broken = check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace kelvo::fuzz
