// The board's dpkg made ready for a version's install steps: a package run
// of another process (the boot-time apt timers, unattended-upgrades, a user's
// apt) is waited for, and one that was cut off (power loss, a kill) is
// finished with `dpkg --configure -a`, as apt would otherwise demand of the
// user before it installs anything. Between our own dpkg runs, dpkg's
// frontend lock is held here, so that no other front end gets in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/log/logger.h"
#include "platform/ofd_lock.h"
#include "platform/process/child_process.h"
#include "service/ports.h"

namespace kelvo::storage {

// The lock that dpkg and every apt front end take before they change the
// package database (an fcntl lock on the whole file).
inline const std::string kDpkgLockFrontend = "/var/lib/dpkg/lock-frontend";
// What a front end that holds that lock hands to the dpkg it starts, so that
// dpkg does not try to take it again (apt does the same).
inline constexpr const char* kDpkgFrontendLockedName = "DPKG_FRONTEND_LOCKED";
inline constexpr const char* kDpkgFrontendLockedEnv = "DPKG_FRONTEND_LOCKED=1";
// dpkg's journal: a file named only by digits there means that a dpkg run
// ended before it folded its journal into the status file.
inline const std::string kDpkgUpdatesDir = "/var/lib/dpkg/updates";
// Long enough for the boot-time package timers to finish their run.
inline constexpr std::chrono::milliseconds kDpkgWaitLimit = std::chrono::minutes(10);
inline constexpr std::chrono::milliseconds kDpkgPollInterval = std::chrono::seconds(1);

// Who holds a lock: nothing, or a process, whose PID is 0 when the kernel
// cannot tell it (an open-file-description lock, a process of another PID
// namespace).
using LockHolder = std::optional<pid_t>;

// The holder of an fcntl lock on `path` that would keep a write lock out
// (F_GETLK); a missing file is held by nobody. Takes no lock itself.
platform::Result<LockHolder> FcntlLockHolder(const std::string& path);

// Whether `updatesDir` holds a name made only of digits: the check apt makes
// before it refuses to work ("dpkg was interrupted"). A directory that
// cannot be read holds none, for apt as for us.
bool DpkgJournalPending(const std::string& updatesDir);

class DpkgPackageManager final : public service::PackageManager {
 public:
  // The ways out to the machine; each left empty is the real one.
  struct Seams {
    std::function<platform::Result<LockHolder>(const std::string& lockPath)> Holder;  // FcntlLockHolder
    std::function<platform::Status(const std::string& program, const std::vector<std::string>& args,
                                   const platform::ChildOptions& options)>
        Run;                                                     // platform::RunChild
    std::function<std::chrono::steady_clock::time_point()> Now;  // the steady clock
    std::function<void(std::chrono::milliseconds)> Sleep;        // the thread sleeps
    std::function<void(std::string_view line)> Notice;           // one line on standard error
  };

  struct Options {
    std::string LockFrontend = kDpkgLockFrontend;
    std::string UpdatesDir = kDpkgUpdatesDir;
    // How long another process may hold the lock, in all, before the
    // version is given up; the lock is looked at again after each interval.
    std::chrono::milliseconds WaitLimit = kDpkgWaitLimit;
    std::chrono::milliseconds PollInterval = kDpkgPollInterval;
  };

  DpkgPackageManager(platform::Logger logger, Options options, Seams seams = {});

  // WaitForLock. Then, only when dpkg's journal is pending: a log event and
  // a line on standard error, and `dpkg --configure -a` once (found on PATH,
  // with our standard streams) under the frontend lock, taken as HoldLock
  // takes it and let go of when it ends. Its failure is logged and shown,
  // and the version goes on: its own installs may be what heals dpkg. A
  // dpkg that is free and clean is left alone: nothing is run or locked.
  platform::Status MakeReadyToInstall() override;
  // While another process holds the frontend lock: one line on standard
  // error per holder, then a look every PollInterval, for at most WaitLimit
  // ("во время ожидания освобождения dpkg произошла ошибка: ..." naming the
  // holder). Takes nothing.
  platform::Status WaitForLock() override;
  // The same wait, ended by taking the frontend lock (created, 0640, when
  // missing) as an open-file-description lock of our own.
  platform::Result<std::unique_ptr<service::HeldPackageLock>> HoldLock() override;

 private:
  // The wait of WaitForLock and HoldLock: `attempt` names the holder, or
  // none when the wait is over.
  platform::Status waitWhileHeld(const std::function<platform::Result<LockHolder>()>& attempt);
  platform::Result<platform::OfdLock> takeLock();
  platform::Status finishInterruptedRun();

  platform::Logger logger_;
  Options options_;
  Seams seams_;
};

// The board's own dpkg; `waitLimit` as DpkgPackageManager::Options.
std::unique_ptr<DpkgPackageManager> NewDpkgPackageManager(platform::Logger logger,
                                                          std::chrono::milliseconds waitLimit = kDpkgWaitLimit);

}  // namespace kelvo::storage
