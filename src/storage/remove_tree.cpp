#include "storage/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace kelvo::storage {
namespace {

using platform::Fail;
using platform::Status;
using platform::SysError;

// Works relative to open directory descriptors, so a directory swapped for a
// symbolic link during the walk cannot lead the removal elsewhere, and deep
// trees are not bounded by PATH_MAX.
Status RemoveAt(int dirfd, const char* name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SysError("remove", shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return Fail(SysError("remove", shown, errno));
    return {};
  }

  platform::File dir(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.IsOpen()) {
    if (errno == ENOENT) return {};
    return Fail(SysError("open", shown, errno));
  }
  DIR* d = ::fdopendir(dir.Fd());
  if (d == nullptr) return Fail(SysError("open", shown, errno));
  dir.Release();  // the stream owns it now
  // Names first, removal after: unlinking while readdir runs may skip entries.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  if (errno != 0) {
    const int err = errno;
    ::closedir(d);
    return Fail(SysError("open", shown, err));
  }
  for (const auto& child : names) {
    Status st = RemoveAt(::dirfd(d), child.c_str(), shown + "/" + child);
    if (!st) {
      ::closedir(d);
      return st;
    }
  }
  ::closedir(d);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return Fail(SysError("remove", shown, errno));
  return {};
}

}  // namespace

Status RemoveTree(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str(), path); }

}  // namespace kelvo::storage
