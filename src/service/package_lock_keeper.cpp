/*
 * Decides, before a child process starts, whether the package lock is taken, kept or dropped, and
 * which environment entries the child gets.
 */
#include "service/package_lock_keeper.h"

#include <utility>

namespace kelvo::service {

platform::Result<std::vector<std::string>> PackageLockKeeper::BeforeChild(entity::PackageUse use) {
  if (use != entity::PackageUse::kDpkg) {
    // Dropped before the wait, so apt never starts while this keeper holds the lock.
    held_.reset();
    if (use == entity::PackageUse::kApt) KELVO_TRY(packageManager_.WaitForLock());
    return std::vector<std::string>{};
  }
  if (!held_) {
    auto lock = packageManager_.HoldLock();
    if (!lock) return platform::Fail(lock.error());
    held_ = std::move(*lock);
  }
  return held_->DpkgEnv();
}

}  // namespace kelvo::service
