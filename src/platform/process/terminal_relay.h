// The pseudo-terminal of one relayed child and the relay itself
// (child_terminal.h says why).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process/child_terminal.h"

namespace kelvo::platform {

// A new pseudo-terminal: the master, close-on-exec, and the path of its
// slave for the child to open as its controlling terminal. The slave takes
// the user's terminal mode when the user's input is a terminal, and the
// master the user's window size.
struct ChildPty {
  File Master;
  std::string SlavePath;
};
Result<ChildPty> OpenChildPty(const ChildTerminal& terminal);

// Relays between `master` and the user's side of `terminal` until the child
// `pid` has been reaped and the master has nothing more to read at once: a
// daemon the child started may keep the slave open for good, so its end of
// file is never waited for. The user's terminal is raw (ISIG kept) meanwhile
// and put back as it was. `timeLimit`, when positive, kills the child after
// that long. *status is the child's wait status.
Status RelayChild(const std::string& path, pid_t pid, File master, ChildTerminal& terminal,
                  std::chrono::milliseconds timeLimit, int* status);

}  // namespace kelvo::platform
