#include "version_table/white_space.h"

namespace kelvo::version_table {
namespace {

// Exactly one white-space character, in UTF-8: tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. A byte that is not well-formed
// UTF-8 is never white space.
bool IsSpace(std::string_view c) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  switch (c.size()) {
    case 1:
      return (b(0) >= '\t' && b(0) <= '\r') || b(0) == ' ';
    case 2:
      return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0);
    case 3:
      if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80;
      if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80;
      if (b(0) != 0xE2) return false;
      if (b(1) == 0x81) return b(2) == 0x9F;
      return b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF);
    default:
      return false;
  }
}

}  // namespace

std::size_t SpaceAtStart(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (IsSpace(text.substr(0, n))) return n;
  }
  return 0;
}

std::size_t SpaceAtEnd(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (IsSpace(text.substr(text.size() - n))) return n;
  }
  return 0;
}

std::string_view TrimLeftSpace(std::string_view text) {
  while (std::size_t n = SpaceAtStart(text)) text.remove_prefix(n);
  return text;
}

std::string_view TrimRightSpace(std::string_view text) {
  while (std::size_t n = SpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

std::string_view TrimSpace(std::string_view text) { return TrimRightSpace(TrimLeftSpace(text)); }

}  // namespace kelvo::version_table
