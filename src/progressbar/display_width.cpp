#include "progressbar/display_width.h"

#include <utf8proc.h>

namespace kelvo::progressbar {
namespace {

// Length of the colour sequence starting at `i`, or 0 if there is none.
std::size_t ColourSequenceAt(std::string_view line, std::size_t i) {
  if (line[i] != '\x1b' || i + 1 >= line.size() || line[i + 1] != '[') return 0;
  for (std::size_t j = i + 2; j < line.size(); ++j) {
    const char c = line[j];
    if (c == 'm') return j + 1 - i;
    if (!((c >= '0' && c <= '9') || c == ';')) return 0;
  }
  return 0;
}

struct Piece {
  std::size_t Bytes;
  std::size_t Cells;
};

// The piece of `line` at `i` (i < size): a colour sequence, a "\r", one
// character, or one stray byte.
Piece PieceAt(std::string_view line, std::size_t i) {
  if (const std::size_t skip = ColourSequenceAt(line, i)) return {skip, 0};
  if (line[i] == '\r') return {1, 0};
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + i),
                                                 static_cast<utf8proc_ssize_t>(line.size() - i), &codePoint);
  if (used <= 0) return {1, 1};
  return {static_cast<std::size_t>(used), static_cast<std::size_t>(utf8proc_charwidth(codePoint))};
}

}  // namespace

std::size_t DisplayWidth(std::string_view line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const Piece piece = PieceAt(line, i);
    width += piece.Cells;
    i += piece.Bytes;
  }
  return width;
}

std::size_t PrefixFittingCells(std::string_view line, std::size_t cells) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const Piece piece = PieceAt(line, i);
    if (width + piece.Cells > cells) break;
    width += piece.Cells;
    i += piece.Bytes;
  }
  return i;
}

}  // namespace kelvo::progressbar
