#include "progressbar/progressbar.h"

#include <unistd.h>

#include <chrono>

#include "platform/files.h"
#include "progressbar/bar.h"

namespace kelvo::progressbar {

std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description) {
  return NewProgressBar(
      length, description, [] { return std::chrono::steady_clock::now(); },
      // A bar that cannot be drawn must not stop the download.
      [](std::string_view piece) { (void)platform::WriteAllBytes(STDERR_FILENO, piece); });
}

}  // namespace kelvo::progressbar
