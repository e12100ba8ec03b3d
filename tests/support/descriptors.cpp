/*
 * Provides both halves of a descriptor leak check. A script run as the child records its open
 * descriptors, and the parser reduces that listing to those the child should not hold, given the
 * set collected from this process beforehand.
 */
#include "support/descriptors.h"

#include <fcntl.h>

#include <cstdlib>
#include <sstream>

#include "platform/process/close_on_exec.h"

namespace kelvo::testing {

std::string FdListingScript(const std::string& path) { return "#!/bin/sh\nls -l /proc/self/fd > '" + path + "'\n"; }

std::map<int, std::string> ListedDescriptors(const std::string& listing, const std::set<int>& inherited) {
  // "lrwx------ 1 root root 64 Dec 16 03:27 3 -> socket:[123]"
  std::map<int, std::string> held;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // Lines without an arrow, such as the "total 0" heading, name no descriptor.
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    // The last space before the arrow precedes the number: in the sample above atoi starts at "3"
    // and stops at the following space.
    const int fd = std::atoi(line.c_str() + line.rfind(' ', arrow - 1) + 1);
    if (fd > 2 && target.rfind("/proc/", 0) != 0 && !inherited.contains(fd)) held[fd] = target;
  }
  return held;
}

std::set<int> InheritableDescriptors() {
  std::set<int> fds;
  for (int fd : platform::OpenDescriptors()) {
    const int flags = ::fcntl(fd, F_GETFD);
    // Negative flags mean the descriptor was closed after it was listed, so it is left out.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  return fds;
}

}  // namespace kelvo::testing
