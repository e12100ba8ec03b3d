// Cost of the progress bar on the download path: 1 GiB written in 32 KiB
// pieces through a bar with the real clock into an output that only counts.
// A run in 64-byte pieces lasts long enough to show the redraw throttle.
#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "progressbar/progressbar.h"

namespace {

using kelvo::progressbar::NewProgressBar;
using std::chrono::steady_clock;

constexpr std::int64_t kTotal = std::int64_t{1} << 30;

struct Counts {
  std::int64_t Lines = 0;
  std::int64_t Erases = 0;
  std::int64_t Breaks = 0;
};

void Run(const char* mode, std::int64_t length, std::size_t pieceSize) {
  Counts counts;
  const std::string piece(pieceSize, 'x');
  const auto start = steady_clock::now();
  {
    auto bar = NewProgressBar(
        length, "bench", [] { return steady_clock::now(); },
        [&counts](std::string_view out) {
          if (out == "\n") {
            ++counts.Breaks;
          } else if (out.starts_with("\r ") || out == "\r\r") {
            ++counts.Erases;
          } else {
            ++counts.Lines;
          }
        });
    for (std::int64_t done = 0; done < kTotal; done += static_cast<std::int64_t>(pieceSize)) bar->Write(piece);
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - start).count();
  const std::int64_t writes = kTotal / static_cast<std::int64_t>(pieceSize);
  // The creation drawing, one per 65 ms after it, and the finishing one.
  const std::int64_t allowed = 1 + ns / 65'000'000 + (length >= 0 ? 1 : 0);
  fmt::print(
      "{:<8} piece={:<5} writes={:<8} total_ms={:.2f} ns_per_write={:.1f} lines_drawn={} (allowed <= {}) erases={} "
      "line_breaks={}\n",
      mode, pieceSize, writes, static_cast<double>(ns) / 1e6, static_cast<double>(ns) / static_cast<double>(writes),
      counts.Lines, allowed, counts.Erases, counts.Breaks);
}

}  // namespace

int main() {
  for (int round = 0; round < 2; ++round) {  // the first round warms up
    Run("known", kTotal, 32 * 1024);
    Run("spinner", -1, 32 * 1024);
  }
  Run("known", kTotal, 64);
  Run("spinner", -1, 64);
  return 0;
}
