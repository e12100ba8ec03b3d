// How much of a body arrived over the last stretch of time, to tell a body
// that trickles in from one that is merely slow.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace kelvo::platform {

// Bytes counted in slices of 1/kSlices of the window, so a count costs one
// addition and the window slides a slice at a time: per second for a window
// of 120 s. The time is the owner's: a duration from the start of the body
// that never goes back (a transfer leaves out the time its caller holds).
class ThroughputWindow {
 public:
  using Duration = std::chrono::nanoseconds;
  static constexpr int kSlices = 120;

  // A window or a minimum of zero or less never finds too little.
  ThroughputWindow(Duration window, std::int64_t minBytes);

  // Counts `bytes` that arrived at `at`.
  void Add(Duration at, std::int64_t bytes);

  // False once some window that ended on a slice boundary by `at` held fewer
  // than the minimum, and from then on. No window is judged before a whole
  // one has passed, so a body that ends sooner is never too slow.
  bool Enough(Duration at);

  // How long after `at` the next window ends: until then Enough cannot change.
  Duration UntilNextCheck(Duration at) const;

 private:
  // Closes the slices before the one holding `at`.
  void advanceTo(Duration at);

  Duration slice_;
  std::int64_t minBytes_;
  bool enabled_;
  // The slice being filled (counted from the body's start) and its bytes;
  // the ring holds the kSlices closed slices before it, `closedSum_` their sum.
  std::int64_t current_ = 0;
  std::int64_t open_ = 0;
  std::array<std::int64_t, kSlices> closed_{};
  std::int64_t closedSum_ = 0;
  bool short_ = false;  // some window held too little: for good
};

}  // namespace kelvo::platform
