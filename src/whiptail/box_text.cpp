#include "whiptail/box_text.h"

namespace kelvo::whiptail {

std::string FitBoxText(const std::string& text) {
  if (text.size() <= kMaxBoxText) return text;
  std::size_t end = kMaxBoxText;
  // Never end inside a character: step back over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

}  // namespace kelvo::whiptail
