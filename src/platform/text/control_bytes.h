// Text bound for a terminal or the system log that may hold bytes from the
// version table or a server: a control byte there (ESC above all) would
// clear the screen, move the cursor or forge a journal line before the user
// has accepted anything.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::platform {

// `text` with every byte below 0x20 but the line feed, and 0x7F, written as
// Go writes an unprintable byte: "\x1b". Everything else is kept, UTF-8
// included.
std::string EscapeControls(std::string_view text);

}  // namespace kelvo::platform
