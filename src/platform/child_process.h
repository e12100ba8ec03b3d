// Starts a child program the way every tool of the updater is started:
// directly (never through a shell), with our own standard streams,
// environment and working directory, and waits for it to end.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace kelvo::platform {

// `program` without a "/" is looked up on PATH (absolute entries only; the
// usual system directories when PATH is unset or empty); with one it is
// started as is. A program or argument holding a NUL byte is a start failure.
// The child gets default signal dispositions and an empty signal mask.
// Success only for exit status 0. Errors read "exit status N",
// "signal: <description>", or a start failure that names the program.
Status RunChild(const std::string& program, const std::vector<std::string>& args);

}  // namespace kelvo::platform
