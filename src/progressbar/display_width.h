// How many terminal cells a drawn line takes, for erasing it with spaces and
// for fitting it to a narrow terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::progressbar {

// Cells taken by `line` once its colour sequences (ESC "[" digits/";" "m")
// and "\r" characters are taken out: East Asian wide and full-width
// characters two, combining marks and other zero-width characters none.
// A byte that is not valid UTF-8 counts as one cell.
std::size_t DisplayWidth(std::string_view line);

// Bytes of the longest start of `line` that takes at most `cells` by the
// rule of DisplayWidth, never ending inside a character or a colour
// sequence; what takes no cell right after that start is kept too.
std::size_t PrefixFittingCells(std::string_view line, std::size_t cells);

}  // namespace kelvo::progressbar
