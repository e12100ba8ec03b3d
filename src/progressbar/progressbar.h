// The one-line download progress bar on standard error.
#pragma once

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

// A bar for a body of `length` bytes (-1, or any negative: unknown, spinner
// mode), drawn once at once, writing to unbuffered standard error with the real clock.
std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description);

}  // namespace kelvo::progressbar
