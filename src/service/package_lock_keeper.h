// dpkg's frontend lock through a version's install steps. It is taken before
// the version's first dpkg run and kept through its dpkg runs (its debs
// install one after another, with nothing of ours between them), so that no
// other front end gets in between them; it is let go of before any other
// child starts (scripts and executables may call apt or dpkg themselves) and
// when the keeper goes away, however the version's steps end. apt takes the
// lock itself, so it starts only after a fresh wait for other holders.
//
// dpkg's lock through a version's install steps (the walkthrough of the whole):
//
// Other package front ends (the boot-time apt timers, a user's apt) are kept
// out of dpkg while the program runs its own dpkg, and let in everywhere else:
//
// 1. The service's port `PackageManager` (`service/ports.h`) has three
//    calls: `MakeReadyToInstall` (before the first install step: the wait,
//    then `dpkg --configure -a` when dpkg's journal is pending),
//    `WaitForLock` (the same wait alone) and `HoldLock` (the same wait, ended
//    by taking the lock; the move-only `HeldPackageLock` it returns lets go
//    in its destructor and names the variables a dpkg child started under it
//    needs, `DPKG_FRONTEND_LOCKED=1`).
// 2. `entity` declares what an install asks before each child it starts
//    (`entity/package_gate.h`): `PackageGate::BeforeChild(use)` readies the
//    board and answers with the child's extra environment. Each install step
//    of the kinds' table says its child's use (`InstallStep::Use`): the deb
//    row's `dpkg --install` is `kDpkg`, the apt row's `apt -y install` is
//    `kApt`, everything else (scripts, executables, snap) `kNone`.
// 3. `service/package_lock_keeper` is the gate of one version's steps
//    (`updateVersion` makes one after `MakeReadyToInstall`): a dpkg child
//    takes the lock if it is not held yet and keeps it, so a version's debs,
//    which install one after another, run under one hold; any other child
//    drops it first, and apt waits afresh (it takes the lock itself: a held
//    lock would make `apt-get` fail at once). The keeper's end drops it on
//    every way out.
// 4. `storage/dpkg_package_manager` waits by probing the holder
//    (`FcntlLockHolder`, F_GETLK) or by trying to take the lock
//    (`platform/ofd_lock`: `F_OFD_SETLK` on `/var/lib/dpkg/lock-frontend`,
//    read-write, close-on-exec), one loop with one limit and one notice per
//    holder for both. An open-file-description lock, because a classic fcntl
//    lock would be dropped by the close of any descriptor of that file in the
//    process, the holder probe's included; close-on-exec, so no child keeps
//    it after us. `main.cpp` drops an inherited `DPKG_FRONTEND_LOCKED`, so
//    only our own dpkg children ever carry it.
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
