/*
 * Turns a rate, a duration and an estimate of the time left into the numbers and text of the bar's
 * line, with out-of-range input mapped to a fixed result instead of an error.
 */
#include "progressbar/stats_format.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kelvo::progressbar {
namespace {

// 9223372036 s, the most whole seconds whose nanoseconds fit in 64 bits.
constexpr std::int64_t kMaxRemainingSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;

// Printed from the rounded double so that no rate, however large, overflows
// an integer conversion.
std::string Rounded(double value, const char* unit) { return fmt::format("{:.0f} it/{}", std::round(value), unit); }

}  // namespace

std::string FormatRate(double bytesPerSecond) {
  if (bytesPerSecond > 1) return Rounded(bytesPerSecond, "s");
  if (60 * bytesPerSecond > 1) return Rounded(60 * bytesPerSecond, "min");
  return Rounded(3600 * bytesPerSecond, "hr");
}

std::string FormatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  seconds %= 60;
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}s", seconds);
}

std::int64_t RemainingSeconds(std::int64_t bytesLeft, double bytesPerSecond) {
  // Written as a negation so that a NaN rate also gives 0.
  if (bytesLeft <= 0 || !(bytesPerSecond > 0)) return 0;
  const double seconds = static_cast<double>(bytesLeft) / bytesPerSecond;
  // Compared before the cast, since converting a double too large for the integer type is
  // undefined.
  if (!(seconds < static_cast<double>(kMaxRemainingSeconds))) return kMaxRemainingSeconds;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace kelvo::progressbar
