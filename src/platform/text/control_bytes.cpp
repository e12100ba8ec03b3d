/*
 * Builds the escaped copy in one pass, byte by byte.
 */
#include "platform/text/control_bytes.h"

#include <fmt/format.h>

namespace kelvo::platform {

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kelvo::platform
