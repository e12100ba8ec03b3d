#include "progressbar/progressbar.h"

#include <unistd.h>

#include <chrono>

#include "progressbar/bar.h"
#include "progressbar/fd_output.h"

namespace kelvo::progressbar {

std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description) {
  return NewProgressBar(
      length, description, [] { return std::chrono::steady_clock::now(); },
      [](std::string_view piece) { WriteAllIgnoringErrors(STDERR_FILENO, piece); });
}

}  // namespace kelvo::progressbar
