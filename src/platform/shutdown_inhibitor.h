// A logind inhibitor lock: while its descriptor is open, logind holds off
// what the lock names for everyone who respects inhibitors (a reboot asked
// with `systemctl reboot --check-inhibitors=yes`, any asked by a user other
// than root). The lock lives in logind; we hold only a descriptor, so it ends
// when that closes, with the process at the latest, however it ends.
#pragma once

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/files.h"

namespace kelvo::platform {

// The arguments of logind's Inhibit call, as its interface names them.
struct InhibitorRequest {
  std::string What = "shutdown";
  std::string Who;
  std::string Why;
  std::string Mode = "block";
  // For the whole exchange, connecting and authenticating included: a wedged
  // bus costs a root update no more than this.
  std::chrono::milliseconds Timeout{5000};
};

// Asks logind (org.freedesktop.login1.Manager.Inhibit on the system bus, or
// on the bus that DBUS_SYSTEM_BUS_ADDRESS names) for the lock and returns its
// descriptor, close-on-exec. Errors read "logind inhibit: <reason>": no
// system bus, no logind on it, logind's refusal, or no answer in time.
Result<File> TakeInhibitorLock(const InhibitorRequest& request);

}  // namespace kelvo::platform
