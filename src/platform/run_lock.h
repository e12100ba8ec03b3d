// One run at a time: two runs would remove each other's scratch directories
// and install each other's half-written files.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::platform {

// Where the lock lives: /run is writable by root alone, so no other local
// user can take the lock first and stop every update (as anyone could in
// the world-writable /run/lock).
inline constexpr const char* kRunLockPath = "/run/kelvo-os-update.lock";

// Opens (creating, 0600) and locks `path` for as long as the process lives:
// the descriptor is left open on purpose, and the kernel lets go of the
// lock however the process ends, so nothing stale can stop a later run.
// Refused before locking: a file that is not a regular file owned by root
// with one link (someone else made it, or links it elsewhere). Errors:
// the open error, the refusal naming the lock and why, or, when another
// process holds it, RunInProgress.
Status TakeRunLock(const std::string& path = kRunLockPath);

// The error text when another run holds the lock at `path`.
std::string RunInProgressText(const std::string& path);

}  // namespace kelvo::platform
