// The operation log: one JSON line per event, members in a fixed order,
// written at once in a single write. Copies share one output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/files.h"

namespace kelvo::platform {

// Where finished lines go; one call per line, the line ends in "\n".
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual Status WriteLine(std::string_view line) = 0;
};

// Opens (creating it with `mode` if need be) `path` for appending, only if it
// is a regular file: a symbolic link, a FIFO, a device or a directory under
// that name is refused ("open <path>: <reason>") without following it,
// writing to it or waiting for it. So is a file with more than one link, or
// one owned by neither the effective user nor the owner of its directory
// ("журнал <path> не принят: <why>; ..."). The descriptor is close-on-exec.
Result<File> OpenLogFile(const std::string& path, mode_t mode);

// Appends to an open file with one write(2) per line; owns it and closes it
// when the last user is gone. `name` only labels write errors
// ("write <name>: <reason>").
std::shared_ptr<LogOutput> FileLogOutput(File file, std::string name = "kelvo-os-update.log");

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Logger();  // writes nowhere
  // `now` defaults to the system clock; tests pass a fixed one.
  explicit Logger(std::shared_ptr<LogOutput> output, Clock now = {});

  // One event at level info; fields keep the order in which they are added.
  // An event holds its own share of the output, so it may outlive the Logger.
  class Event {
   public:
    Event& Str(std::string_view key, std::string_view value);
    Event& Bool(std::string_view key, bool value);
    // Adds "time" (local RFC 3339, whole seconds) and "message" (left out
    // when empty), writes the line. A failed write loses the event and
    // leaves a one-line notice on standard error; it is not reported back.
    void Msg(std::string_view message);

   private:
    friend class Logger;
    Event(std::shared_ptr<LogOutput> output, Clock now);
    std::shared_ptr<LogOutput> output_;
    Clock now_;
    std::string line_;
  };

  Event Info() const;

 private:
  std::shared_ptr<LogOutput> output_;
  Clock now_;
};

// JSON string body (without the quotes) of arbitrary bytes: UTF-8 copied,
// controls escaped, ill-formed bytes as \ufffd.
std::string JsonEscape(std::string_view bytes);

// "2024-03-15T10:04:05+03:00", or "...Z" when the local offset is zero.
// Uses the process's time zone as set up by tzset().
std::string Rfc3339Local(std::chrono::system_clock::time_point t);

}  // namespace kelvo::platform
