// How many terminal cells a drawn line takes, for erasing it with spaces.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::progressbar {

// Cells taken by `line` once its colour sequences (ESC "[" digits/";" "m")
// and "\r" characters are taken out: East Asian wide and full-width
// characters two, combining marks and other zero-width characters none.
// A byte that is not valid UTF-8 counts as one cell.
std::size_t DisplayWidth(std::string_view line);

}  // namespace kelvo::progressbar
