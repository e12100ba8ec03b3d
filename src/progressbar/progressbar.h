// The one-line download progress bar on standard error: its line format,
// its redraw throttle and its fitting to the terminal, with the clock, the
// output and the terminal width as seams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelvo::progressbar {

// A byte sink that shows how much has passed through it. Writing never fails.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  // Always returns bytes.size(), whatever happens on the screen.
  virtual std::size_t Write(std::string_view bytes) = 0;
};

// Columns of the terminal on standard error, 0 when it is none (a file, a
// pipe); 80 for a terminal that does not know its size.
std::size_t StderrColumns();

// A bar for a body of `length` bytes (-1, or any negative: unknown, spinner
// mode), drawn once at once, writing to unbuffered standard error with the
// real clock. On a terminal narrower than a line, the lines are fitted to
// its width (measured once, at creation), so redraws leave no trail. `start`
// bytes of the length are at hand already (see NewProgressBar).
std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description,
                                            std::int64_t start = 0);

// Monotonic time; the bar reads it once per write.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Receives each drawing, erasing and line break as one piece; cannot fail.
using Output = std::function<void(std::string_view)>;

// Columns of the terminal the output reaches; 0 when it is no terminal.
using TerminalWidth = std::function<std::size_t()>;

// A bar for `length` bytes (negative: unknown, spinner mode) that draws
// itself once before returning and then redraws at most every 65 ms. `width`
// is asked once, at creation; each line is fitted to it (FitLine), and without
// it (or at 0) lines are drawn as they are. With `start`, the bytes of a file
// kept from an earlier run, the count shown starts there (a bar whose start
// is its length finishes at once), while the rate counts only what is
// written to this bar.
std::unique_ptr<ProgressBar> NewProgressBar(std::int64_t length, std::string description, Clock clock, Output output,
                                            const TerminalWidth& width = {}, std::int64_t start = 0);

}  // namespace kelvo::progressbar
