// Starts a child program the way every tool of the updater is started:
// directly (never through a shell), with our own standard streams,
// environment and working directory, and waits for it to end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kelvo::platform {

// `program` without a "/" is looked up on PATH (absolute entries only; the
// usual system directories when PATH is unset or empty); with one it is
// started as is. A program or argument holding a NUL byte is a start failure.
// The child gets default signal dispositions and an empty signal mask.
// While a ChildTerminal is in use (child_terminal.h), the child leads a
// session of its own, and one with our standard streams runs on a
// pseudo-terminal relayed to the user's.
// Success only for exit status 0. Errors read "exit status N",
// "signal: <description>", or a start failure that names the program.
Status RunChild(const std::string& program, const std::vector<std::string>& args);

// What a caller may change about a child, all off by default.
struct ChildOptions {
  // "NAME=value" entries that replace the inherited variable of that name.
  std::vector<std::string> SetEnv;
  // Standard input, output and error on /dev/null, for a tool whose own words
  // must never reach the terminal.
  bool Quiet = false;
  // When >= 3: the child's descriptor of this number is the write end of a
  // pipe whose text (up to StatusLimit bytes; the rest is drained and
  // dropped) lands in *StatusText. Descriptors above it are closed.
  // When 1: the same for standard output (with Quiet, standard input and
  // error stay on /dev/null), and descriptors above 2 are closed.
  int StatusFd = -1;
  std::string* StatusText = nullptr;
  std::size_t StatusLimit = 1 << 20;
  // Never on a ChildTerminal (child_terminal.h): a child that draws on the
  // user's terminal itself, such as a dialog box.
  bool OwnTerminal = false;
  // When positive: a child still running after this long is killed, and the
  // run fails with "<program>: time limit of N s exceeded".
  std::chrono::milliseconds TimeLimit{0};
};

// RunChild with `options`; the same outcomes and texts.
Status RunChild(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options);

}  // namespace kelvo::platform
