#include "storage/update_notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "storage/atomic_file.h"

namespace kelvo::storage {

using platform::Fail;
using platform::Status;
using platform::SysError;

Status WriteUpdateNotice(const std::string& path, const std::string& text) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // Not the service's RuntimeDirectory=, which systemd removes, notice
    // and all, as soon as the check ends.
    const std::string dir = path.substr(0, slash);
    auto made = platform::MakeDirUnlessPresent(dir, 0755);
    if (!made) return Fail(made.error());
    // Exactly 0755 whatever the umask: the login script reads it as root,
    // and anyone may look whether a newer version is out.
    if (*made && ::chmod(dir.c_str(), 0755) != 0) return Fail(SysError("chmod", dir, errno));
  }
  return ReplaceFileAtomically(path, text, 0644);
}

Status RemoveUpdateNotice(const std::string& path) {
  // Looked for first: unlink on a read-only file system fails with EROFS
  // even when there is nothing to remove.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("unlink", path, errno));
  return {};
}

}  // namespace kelvo::storage
