/*
 * Saves a process-wide setting on construction, replaces it, and restores it on destruction.
 */
#include "support/scoped_state.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kelvo::testing {

namespace {
void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer. A variable that was unset
  // leaves old_ empty and is unset again, while an empty one returns as empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

}  // namespace kelvo::testing
