/*
 * Picks the reboot command by one directory check and runs it as a child process.
 */
#include "storage/board_reboot.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/process/child_process.h"

namespace kelvo::storage {

platform::Status RebootBoard(const std::string& systemdRuntimeDir) {
  struct stat st {};
  // lstat does not follow a link at the path itself, so a symbolic link there selects plain
  // reboot.
  const bool systemd = ::lstat(systemdRuntimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const std::string program = systemd ? "systemctl" : "reboot";
  const std::vector<std::string> args = systemd ? std::vector<std::string>{"reboot"} : std::vector<std::string>{};
  if (auto st = platform::RunChild(program, args); !st) {
    // Exit status 1 from systemctl reads "systemctl reboot: exit status 1".
    return platform::Fail(platform::Error::New((systemd ? "systemctl reboot: " : "reboot: ") + st.error().Text()));
  }
  return {};
}

}  // namespace kelvo::storage
