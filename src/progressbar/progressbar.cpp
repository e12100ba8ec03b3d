#include "progressbar/progressbar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "platform/files.h"
#include "progressbar/bar.h"

namespace kelvo::progressbar {

std::size_t StderrColumns() {
  if (::isatty(STDERR_FILENO) == 0) return 0;
  winsize size{};
  // A serial line that nobody sized with stty reports 0 columns; the
  // terminal at its other end is then most likely the classic 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description) {
  return NewProgressBar(
      length, description, [] { return std::chrono::steady_clock::now(); },
      // A bar that cannot be drawn must not stop the download.
      [](std::string_view piece) { (void)platform::WriteAllBytes(STDERR_FILENO, piece); }, StderrColumns);
}

}  // namespace kelvo::progressbar
