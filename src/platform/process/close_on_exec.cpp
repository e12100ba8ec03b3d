/*
 * Tells new descriptors from old ones by comparing two listings of /proc/self/fd: one kept at
 * construction, one taken by each MarkNew.
 */
#include "platform/process/close_on_exec.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

namespace kelvo::platform {

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // The listing shows its own directory descriptor too, which is closed before the return and so
  // is left out.
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  // readdir promises no order, and MarkNew's binary_search needs one.
  std::sort(fds.begin(), fds.end());
  return fds;
}

NewDescriptorsCloseOnExec::NewDescriptorsCloseOnExec() : before_(OpenDescriptors()) {}

void NewDescriptorsCloseOnExec::MarkNew() const {
  for (int fd : OpenDescriptors()) {
    if (std::binary_search(before_.begin(), before_.end(), fd)) continue;
    // Negative when the descriptor was closed after the listing; it is then passed over.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace kelvo::platform
