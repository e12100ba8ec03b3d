// dpkg's frontend lock through a version's install steps. It is taken before
// the version's first dpkg run and kept through its dpkg runs (its debs
// install one after another, with nothing of ours between them), so that no
// other front end gets in between them; it is let go of before any other
// child starts (scripts and executables may call apt or dpkg themselves) and
// when the keeper goes away, however the version's steps end. apt takes the
// lock itself, so it starts only after a fresh wait for other holders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "entity/package_gate.h"
#include "platform/error.h"
#include "service/ports.h"

namespace kelvo::service {

class PackageLockKeeper final : public entity::PackageGate {
 public:
  // `packageManager` outlives the keeper.
  explicit PackageLockKeeper(PackageManager& packageManager) : packageManager_(packageManager) {}

  // A dpkg child gets the held lock's variables, taking the lock first when
  // it is not held yet; every other child gets the lock let go of and none.
  // The errors of the wait come back unchanged.
  platform::Result<std::vector<std::string>> BeforeChild(entity::PackageUse use) override;

 private:
  PackageManager& packageManager_;
  std::unique_ptr<HeldPackageLock> held_;
};

}  // namespace kelvo::service
