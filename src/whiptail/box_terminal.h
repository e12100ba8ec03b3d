// Whether whiptail can show its boxes at all, checked once at start before
// any request. Without a terminal (ssh without -t, cron, a systemd unit, a
// pipe) whiptail ends at once and every offer would read as "Пропустить":
// the run would report success having done nothing. So such a run ends
// loudly instead; no switch, variable or build option skips the check.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "whiptail/terminal_type.h"

namespace kelvo::whiptail {

// What the process has for the boxes.
struct BoxTerminal {
  bool InputIsTerminal = false;
  bool OutputIsTerminal = false;
  std::optional<std::string> Term;  // TERM; nullopt when unset
  // What whiptail's terminal library makes of a TERM that is set.
  TermSupport Support = TermSupport::kUsable;
  bool ToolFound = false;  // whiptail on the search path
  std::string SearchPath;  // PATH as searched, for the text
};

// Standard input and output, TERM and whiptail looked up on PATH as the
// program's children find it (call it once PATH has been completed).
BoxTerminal ProbeBoxTerminal();

// No error when boxes can be shown. Otherwise one error (in Russian) that
// names everything missing, then how to run the program so that it works.
platform::Status CheckBoxTerminal(const BoxTerminal& terminal);

}  // namespace kelvo::whiptail
