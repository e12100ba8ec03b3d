/*
 * Takes the run lock in a fixed order: open the file, check what was opened, then flock it without
 * waiting. Each failure has its own text, and only success gives up ownership of the descriptor so
 * that it stays open.
 */
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.h"

namespace kelvo::platform {

std::string RunInProgressText(const std::string& path) {
  return fmt::format("другой запуск kelvo-os-update уже выполняется (блокировка {} занята); дождитесь его окончания",
                     path);
}

Status TakeRunLock(const std::string& path) {
  auto lock = CreateFile(path, O_RDWR | O_NOFOLLOW | O_NOCTTY, 0600);
  if (!lock) return Fail(lock.error());
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks apply to the very file that is locked
  // below, even if the name is changed meanwhile.
  if (::fstat(lock->Fd(), &st) != 0) return Fail(SysError("fstat", path, errno));
  const auto refused = [&](const std::string& why) {
    return Fail(Error::New(
        fmt::format("блокировка {} не принята: {}; этот файл создал не kelvo-os-update, удалите его", path, why)));
  };
  if (!S_ISREG(st.st_mode)) return refused("это не обычный файл");
  if (st.st_uid != 0) return refused(fmt::format("её владелец — пользователь {}, а не root", st.st_uid));
  if (st.st_nlink != 1) return refused(fmt::format("у файла {} жёстких ссылок", st.st_nlink));
  int rc;
  // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK at once; an interrupting signal only
  // repeats the attempt.
  do {
    rc = ::flock(lock->Fd(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return Fail(Error::New(RunInProgressText(path)));
    return Fail(SysError("flock", path, errno));
  }
  (void)lock->Release();
  return {};
}

}  // namespace kelvo::platform
