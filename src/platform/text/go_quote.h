// Double-quoted text with quotes, backslashes and unprintable characters
// escaped, byte for byte as Go's %q writes a string (maker-facing messages use it).
#pragma once

#include <string>
#include <string_view>

namespace kelvo::platform {

std::string GoQuote(std::string_view text);

}  // namespace kelvo::platform
