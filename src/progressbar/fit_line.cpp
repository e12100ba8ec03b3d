#include "progressbar/fit_line.h"

#include <string_view>

#include "progressbar/colour_tags.h"
#include "progressbar/display_width.h"

namespace kelvo::progressbar {
namespace {

constexpr std::string_view kEllipsis = "…";  // one cell

struct Layout {
  bool Rate;
  bool Time;
};

std::string Join(const LineParts& parts, std::string_view description, Layout layout) {
  std::string line = parts.Head;
  line += description;
  line += parts.Body;
  line += parts.Count;
  if (layout.Rate) line += parts.Rate;
  line += ')';
  if (layout.Time) line += parts.Time;
  return ConvertColourTags(line);
}

// `description` in at most `cells` cells, ending in "…" when cut. Measured
// before its colour tags are converted, which can only make it narrower.
std::string Shorten(const std::string& description, std::size_t cells) {
  if (DisplayWidth(description) <= cells) return description;
  if (cells == 0) return "";
  std::string cut = description.substr(0, PrefixFittingCells(description, cells - 1));
  cut += kEllipsis;
  return cut;
}

// Width of the line with nothing for the description: no tag can run from
// the description into what surrounds it, so this is the rest's share.
std::size_t RestWidth(const LineParts& parts, Layout layout) { return DisplayWidth(Join(parts, "", layout)); }

}  // namespace

std::string FitLine(const LineParts& parts, std::size_t width) {
  std::string full = Join(parts, parts.Description, {.Rate = true, .Time = true});
  if (width == 0 || DisplayWidth(full) <= width) return full;

  for (const Layout layout : {Layout{.Rate = true, .Time = true}, Layout{.Rate = true, .Time = false},
                              Layout{.Rate = false, .Time = false}}) {
    const std::size_t rest = RestWidth(parts, layout);
    if (rest >= width) continue;
    const std::size_t room = width - rest;
    if (room >= kMinDescriptionCells || DisplayWidth(parts.Description) <= room) {
      return Join(parts, Shorten(parts.Description, room), layout);
    }
  }

  // Too narrow for the bare layout with a readable description.
  constexpr Layout kBare{.Rate = false, .Time = false};
  const std::size_t rest = RestWidth(parts, kBare);
  std::string line = Join(parts, Shorten(parts.Description, rest < width ? width - rest : 0), kBare);
  const std::size_t keep = PrefixFittingCells(line, width);
  if (keep == line.size()) return line;
  const bool coloured = line.find('\x1b') != std::string::npos;
  line.resize(keep);
  if (coloured) line += "\x1b[0m";  // the cut took the line's own reset
  return line;
}

}  // namespace kelvo::progressbar
