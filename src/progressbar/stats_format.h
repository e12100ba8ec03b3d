// The rate and time fields of the progress bar line.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::progressbar {

// "<n> it/s" for a rate above 1, else "<n> it/min" if 60 times the rate is
// above 1, else "<n> it/hr"; n is rounded half away from zero.
std::string FormatRate(double bytesPerSecond);

// Hours, minutes and seconds with leading zero units left out:
// 0 -> "0s", 65 -> "1m5s", 3607 -> "1h0m7s". Negative reads as 0s.
std::string FormatDuration(std::int64_t seconds);

// Whole seconds left for `bytesLeft` at `bytesPerSecond`, truncated; 0
// when nothing is left or the rate is not positive. An estimate that would
// not fit in 64-bit nanoseconds is capped at the largest one that does.
std::int64_t RemainingSeconds(std::int64_t bytesLeft, double bytesPerSecond);

}  // namespace kelvo::progressbar
