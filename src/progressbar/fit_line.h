// A progress line fitted to a terminal narrower than the line. A wrapped line
// would leave a row behind at every redraw, since erasing and drawing go back
// only to the start of the row the cursor is on.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::progressbar {

// One line of the bar in the pieces that fitting shortens or leaves out,
// colour tags not yet converted. Drawn as head, description, body, count,
// rate, ")", time.
struct LineParts {
  std::string Head;         // "\r", or "\r" and the spinner frame and a space
  std::string Description;  // the caller's description
  std::string Body;         // the percentage and the cells, or one space
  std::string Count;        // "(" and the total over the length or "-"
  std::string Rate;         // ", " and the rate
  std::string Time;         // " [elapsed:remaining]", " [elapsed] ", or ""
};

// Room the description keeps before the time field and the rate give way:
// the download's word and the start of the file's name.
inline constexpr std::size_t kMinDescriptionCells = 20;

// The line to draw, colour tags converted. `width` 0 (no terminal), or a
// line that fits in `width` cells: the parts as they are. Narrower: the
// description is cut to end in "…" (down to kMinDescriptionCells), then the
// time field and after it the rate are left out, the description getting
// back what room they leave. A terminal too narrow even for that gets the
// description cut further and, last, the line cut at the width. The result
// never takes more than `width` cells.
std::string FitLine(const LineParts& parts, std::size_t width);

}  // namespace kelvo::progressbar
