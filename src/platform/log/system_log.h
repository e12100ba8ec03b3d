// The board's system log, beside the operation log: why a run failed and
// which versions were recorded, where a maker looks when a board is in
// trouble (journalctl -t kelvo-os-update). The operation log stays as it is.
#pragma once

#include <memory>
#include <string>

namespace kelvo::platform {

enum class SystemLogLevel { kInfo, kError };

// Where the run's system-log messages go: the wiring picks syslog(3), tests
// record them.
class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;
  // One message. Never fails: with nothing there to take it the message is
  // lost, and nothing else about the run changes.
  virtual void Write(SystemLogLevel level, const std::string& text) = 0;
};

// syslog(3) under `ident`, with the process ID, facility user, as Debian's
// tools log. Opened without LOG_CONS, with which glibc writes to
// /dev/console when no socket answers (a container, a rescue shell), and
// without LOG_PERROR: standard error has its own panic line. The socket is
// connected at the first message, close-on-exec.
std::unique_ptr<SystemLogSink> NewSyslogSink(std::string ident);

}  // namespace kelvo::platform
