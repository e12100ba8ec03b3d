// The progress bar behind GetProgressBar, with its clock, output and terminal
// width as seams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "progressbar/progressbar.h"

namespace kelvo::progressbar {

// Monotonic time; the bar reads it once per write.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Receives each drawing, erasing and line break as one piece; cannot fail.
using Output = std::function<void(std::string_view)>;

// Columns of the terminal the output reaches; 0 when it is no terminal.
using TerminalWidth = std::function<std::size_t()>;

// A bar for `length` bytes (negative: unknown, spinner mode) that draws
// itself once before returning and then redraws at most every 65 ms. `width`
// is asked once, at creation; each line is fitted to it (FitLine), and without
// it (or at 0) lines are drawn as they are.
std::unique_ptr<ProgressBar> NewProgressBar(std::int64_t length, std::string description, Clock clock,
                                            Output output, const TerminalWidth& width = {});

}  // namespace kelvo::progressbar
