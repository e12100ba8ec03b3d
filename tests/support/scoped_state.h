// Process-wide settings a test changes for one scope: the old value comes
// back on every way out, a failed ASSERT included, so no later test in the
// same process inherits it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kelvo::testing {

// Sets an environment variable (or, with nullopt, unsets it).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the file mode creation mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace kelvo::testing
