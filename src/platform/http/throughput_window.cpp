#include "platform/http/throughput_window.h"

#include <algorithm>

namespace kelvo::platform {

ThroughputWindow::ThroughputWindow(Duration window, std::int64_t minBytes)
    : slice_(std::max<Duration>(window / kSlices, Duration(1))),
      minBytes_(minBytes),
      enabled_(window > Duration::zero() && minBytes > 0) {}

void ThroughputWindow::advanceTo(Duration at) {
  const std::int64_t target = at / slice_;
  if (target <= current_) return;
  if (target - current_ > kSlices) {
    // The whole window ending now is empty: nothing arrived for longer than it.
    closed_.fill(0);
    closedSum_ = 0;
    open_ = 0;
    current_ = target;
    short_ = true;
    return;
  }
  // Every window that ends on the way is judged, so bytes that arrive later
  // cannot hide one that held too little.
  while (current_ < target) {
    auto& oldest = closed_[static_cast<std::size_t>(current_ % kSlices)];
    closedSum_ += open_ - oldest;
    oldest = open_;
    open_ = 0;
    ++current_;
    if (current_ >= kSlices && closedSum_ < minBytes_) short_ = true;
  }
}

void ThroughputWindow::Add(Duration at, std::int64_t bytes) {
  if (!enabled_) return;
  advanceTo(at);
  open_ += bytes;
}

bool ThroughputWindow::Enough(Duration at) {
  if (!enabled_) return true;
  advanceTo(at);
  return !short_;
}

ThroughputWindow::Duration ThroughputWindow::UntilNextCheck(Duration at) const {
  const std::int64_t next = std::max<std::int64_t>(at / slice_ + 1, kSlices);
  return next * slice_ - at;
}

}  // namespace kelvo::platform
