// The one-line download progress bar on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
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
// its width (measured once, at creation), so redraws leave no trail.
std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description);

}  // namespace kelvo::progressbar
