#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/log/logger.h"

namespace kelvo::platform {
namespace {

class FdLogOutput final : public LogOutput {
 public:
  FdLogOutput(File file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

  // One write(2) per line so that the file holds every finished event even
  // if the process dies right after. A short write (disk nearly full) is
  // continued rather than left as half a line followed by the next one.
  Status WriteLine(std::string_view line) override { return WriteAll(file_.Fd(), line, name_); }

 private:
  File file_;
  std::string name_;
};

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Error NotRegular(const std::string& path, mode_t mode) {
  return Error::New(fmt::format("open {}: the operation log must be a regular file, this is {}", path, KindOf(mode)));
}

}  // namespace

namespace {

// Root appends to the log in whatever directory it was started in, a
// world-writable one included: a log that another user owns, or that is
// linked elsewhere, would let that user forge or erase the record.
Status CheckLogOwner(const std::string& path, const struct stat& st) {
  const auto refused = [&](const std::string& why) {
    return Fail(
        Error::New(fmt::format("журнал {} не принят: {}; удалите или переименуйте его, либо запустите "
                               "kelvo-os-update в другой директории",
                               path, why)));
  };
  if (st.st_nlink > 1) return refused(fmt::format("у файла {} жёстких ссылок", st.st_nlink));
  if (st.st_uid == ::geteuid()) return {};
  // The directory's owner may remove the file anyway: a run by hand in one's
  // own home after an earlier run as root keeps working.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat dirSt {};
  if (::stat(dir.c_str(), &dirSt) != 0) return Fail(SysError("stat", dir, errno));
  if (st.st_uid == dirSt.st_uid) return {};
  return refused(
      fmt::format("его владелец — пользователь {}, а не тот, кто запустил программу, и не владелец "
                  "директории",
                  st.st_uid));
}

}  // namespace

Result<File> OpenLogFile(const std::string& path, mode_t mode) {
  // Not following a link and not waiting for a FIFO's reader: whoever can
  // put a name in the working directory must not choose where root writes.
  auto file = CreateFile(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (!file) {
    const int err = file.error().Errno();
    struct stat lst {};
    if ((err == ELOOP || err == ENXIO) && ::lstat(path.c_str(), &lst) == 0 && !S_ISREG(lst.st_mode)) {
      return Fail(NotRegular(path, lst.st_mode));
    }
    return Fail(file.error());
  }
  struct stat st {};
  if (::fstat(file->Fd(), &st) != 0) return Fail(SysError("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular(path, st.st_mode));
  KELVO_TRY(CheckLogOwner(path, st));
  // Writes to a regular file never block anyway; the flag was only for the open.
  (void)::fcntl(file->Fd(), F_SETFL, O_APPEND);
  return std::move(*file);
}

std::shared_ptr<LogOutput> FileLogOutput(File file, std::string name) {
  return std::make_shared<FdLogOutput>(std::move(file), std::move(name));
}

}  // namespace kelvo::platform
