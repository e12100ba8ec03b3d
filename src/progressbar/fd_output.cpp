/*
 * Writes a piece to a descriptor in a loop, dropping errors.
 */
#include "progressbar/fd_output.h"

#include <unistd.h>

#include <cerrno>

namespace kelvo::progressbar {

void WriteAllIgnoringErrors(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // With nothing written, `bytes` would not shrink and the loop might never end.
    if (written == 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace kelvo::progressbar
