#include "storage/dpkg_package_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process/child_process.h"

namespace kelvo::storage {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;
using std::chrono::milliseconds;

constexpr const char* kRepairCommand = "dpkg --configure -a";
// The mode dpkg and apt create the frontend lock with.
constexpr mode_t kLockFileMode = 0640;

// "другой процесс (PID 812)", without the PID when the kernel did not say it.
std::string HolderText(pid_t pid) {
  return pid > 0 ? fmt::format("другой процесс (PID {})", pid) : std::string("другой процесс");
}

// In the largest unit that states the limit exactly: "10 мин", "3 с".
std::string LimitText(milliseconds limit) {
  const auto ms = limit.count();
  if (ms > 0 && ms % 60000 == 0) return fmt::format("{} мин", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{} с", ms / 1000);
  return fmt::format("{} мс", ms);
}

Error LockProbeFailed(const Error& cause) {
  return Error::New(fmt::format("во время проверки блокировки dpkg произошла ошибка: {}", cause.Text()));
}

void WriteNotice(std::string_view line) {
  std::string text(line);
  text += '\n';
  // A notice that cannot be shown must not stop the update.
  (void)platform::WriteAll(STDERR_FILENO, text, "stderr");
}

// dpkg's frontend lock while it is ours.
class HeldFrontendLock final : public service::HeldPackageLock {
 public:
  explicit HeldFrontendLock(platform::OfdLock lock) : lock_(std::move(lock)) {}
  std::vector<std::string> DpkgEnv() const override { return {kDpkgFrontendLockedEnv}; }

 private:
  platform::OfdLock lock_;
};

}  // namespace

Result<LockHolder> FcntlLockHolder(const std::string& path) {
  // Read-only and never created: looking must not change the board. Not
  // blocking, so that whatever lies under that name cannot hold us up.
  auto opened = platform::OpenFile(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!opened) {
    if (opened.error().Errno() == ENOENT) return LockHolder{};
    return Fail(opened.error());
  }
  // Closing it cannot drop a lock of ours: ours is an open-file-description
  // lock, which only the close of its own descriptor lets go of.
  const platform::File file = std::move(*opened);
  struct flock probe {};
  probe.l_type = F_WRLCK;  // conflicts with every lock, read or write
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file
  if (::fcntl(file.Fd(), F_GETLK, &probe) != 0) return Fail(platform::SysError("fcntl", path, errno));
  if (probe.l_type == F_UNLCK) return LockHolder{};
  // An open-file-description lock reports -1, a holder in another PID namespace 0.
  return LockHolder{probe.l_pid > 0 ? probe.l_pid : 0};
}

bool DpkgJournalPending(const std::string& updatesDir) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(updatesDir.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    // dpkg leaves other names behind after clean runs too ("tmp.i"); ".",
    // ".." and those do not count.
    const std::string_view name = entry->d_name;
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

DpkgPackageManager::DpkgPackageManager(platform::Logger logger, Options options, Seams seams)
    : logger_(std::move(logger)), options_(std::move(options)), seams_(std::move(seams)) {
  if (!seams_.Holder) seams_.Holder = FcntlLockHolder;
  if (!seams_.Run) {
    seams_.Run = [](const std::string& program, const std::vector<std::string>& args,
                    const platform::ChildOptions& childOptions) {
      return platform::RunChild(program, args, childOptions);
    };
  }
  if (!seams_.Now) seams_.Now = [] { return std::chrono::steady_clock::now(); };
  if (!seams_.Sleep) seams_.Sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
  if (!seams_.Notice) seams_.Notice = WriteNotice;
}

std::unique_ptr<DpkgPackageManager> NewDpkgPackageManager(platform::Logger logger, milliseconds waitLimit) {
  DpkgPackageManager::Options options;
  options.WaitLimit = waitLimit;
  return std::make_unique<DpkgPackageManager>(std::move(logger), std::move(options));
}

Status DpkgPackageManager::MakeReadyToInstall() {
  KELVO_TRY(WaitForLock());
  return finishInterruptedRun();
}

Status DpkgPackageManager::WaitForLock() {
  return waitWhileHeld([this] { return seams_.Holder(options_.LockFrontend); });
}

Result<std::unique_ptr<service::HeldPackageLock>> DpkgPackageManager::HoldLock() {
  auto lock = takeLock();
  if (!lock) return Fail(lock.error());
  return std::make_unique<HeldFrontendLock>(std::move(*lock));
}

Result<platform::OfdLock> DpkgPackageManager::takeLock() {
  std::optional<platform::OfdLock> taken;
  KELVO_TRY(waitWhileHeld([&]() -> Result<LockHolder> {
    auto attempt = platform::TryOfdLock(options_.LockFrontend, kLockFileMode);
    if (!attempt) return Fail(attempt.error());
    if (!attempt->Lock) return LockHolder{attempt->Holder};
    taken = std::move(attempt->Lock);
    return LockHolder{};
  }));
  return std::move(*taken);
}

Status DpkgPackageManager::waitWhileHeld(const std::function<Result<LockHolder>()>& attempt) {
  auto holder = attempt();
  if (!holder) return Fail(LockProbeFailed(holder.error()));
  if (!*holder) return {};

  // One limit for the whole wait: apt-daily and then apt-daily-upgrade
  // holding it one after the other count together.
  const auto deadline = seams_.Now() + options_.WaitLimit;
  std::optional<pid_t> announced;
  while (*holder) {
    const pid_t pid = **holder;
    if (announced != pid) {
      seams_.Notice(fmt::format("Ожидание: пакеты устанавливает {}…", HolderText(pid)));
      announced = pid;
    }
    const auto now = seams_.Now();
    if (now >= deadline) {
      return Fail(Error::New(
          fmt::format("во время ожидания освобождения dpkg произошла ошибка: {} держит блокировку {} дольше {}",
                      HolderText(pid), options_.LockFrontend, LimitText(options_.WaitLimit))));
    }
    seams_.Sleep(std::min(options_.PollInterval, std::chrono::ceil<milliseconds>(deadline - now)));
    holder = attempt();
    if (!holder) return Fail(LockProbeFailed(holder.error()));
  }
  return {};
}

Status DpkgPackageManager::finishInterruptedRun() {
  if (!DpkgJournalPending(options_.UpdatesDir)) return {};
  // Kept for the repair alone, and let go of however it ends: between here
  // and the version's own dpkg runs, its scripts may call apt.
  auto lock = takeLock();
  if (!lock) return Fail(lock.error());
  logger_.Info().Str("dpkg_journal", options_.UpdatesDir).Str("command", kRepairCommand).Msg("Восстановление");
  seams_.Notice(fmt::format("Восстановление: установка пакетов была прервана, выполняется {}", kRepairCommand));
  platform::ChildOptions underOurLock;
  underOurLock.SetEnv = {kDpkgFrontendLockedEnv};
  auto repaired = seams_.Run("dpkg", {"--configure", "-a"}, underOurLock);
  if (!repaired) {
    // Not the version's end: a package cut off while it was unpacked ("must
    // be reinstalled") is beyond --configure, and only the version's own
    // `dpkg --install` of it heals the board. Stopping here would fail every
    // later run the same way. Whatever stays broken fails the step it breaks.
    const std::string cause =
        fmt::format("во время восстановления прерванной установки пакетов ({}) произошла ошибка: {}", kRepairCommand,
                    repaired.error().Text());
    logger_.Info().Str("command", kRepairCommand).Str("error", cause).Msg("Восстановление не удалось");
    seams_.Notice(fmt::format("Восстановление не удалось ({}), установка продолжается", repaired.error().Text()));
  }
  return {};
}

}  // namespace kelvo::storage
