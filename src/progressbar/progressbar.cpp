/*
 * Draws a one-line download bar, or a spinner when the length is negative, by rewriting the same
 * terminal row. Bytes reported to Write go into the counters, a rate sample may be taken, and a
 * throttle then decides whether render erases the old line and draws a new one, built by line and
 * passed through FitLine. Time comes from the injected clock and text leaves through the injected
 * output, so Bar itself touches no terminal.
 */
#include "progressbar/progressbar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"
#include "progressbar/display_width.h"
#include "progressbar/fit_line.h"
#include "progressbar/stats_format.h"

namespace kelvo::progressbar {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kWidth = 25;
constexpr auto kThrottle = 65ms;
constexpr auto kSampleEvery = 500ms;
constexpr std::size_t kMaxSamples = 10;
constexpr std::string_view kFill = "[green]=[reset]";
constexpr std::string_view kHead = "[green]>[reset]";
constexpr std::string_view kEmpty = " ";
constexpr std::array<std::string_view, 4> kSpinner{"|", "/", "-", "\\"};

// Adds without overflow, for an a that is not negative: n is compared with the room left, kMax -
// a, before the addition, so a sum too large stops at kMax.
std::int64_t AddSaturating(std::int64_t a, std::size_t n) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (n > static_cast<std::size_t>(kMax - a)) return kMax;
  return a + static_cast<std::int64_t>(n);
}

double Seconds(steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Repeat(std::string& out, std::string_view mark, std::int64_t times) {
  for (std::int64_t i = 0; i < times; ++i) out += mark;
}

class Bar final : public ProgressBar {
 public:
  Bar(std::int64_t length, std::string description, Clock clock, Output output, std::size_t columns, std::int64_t start)
      : spinner_(length < 0),
        length_(spinner_ ? kWidth : length),
        description_(std::move(description)),
        clock_(std::move(clock)),
        output_(std::move(output)),
        columns_(columns) {
    // Bytes at hand raise the shown total in both modes but move only a real bar; received_ stays
    // 0, which keeps them out of the rate.
    if (start > 0) {
      total_ = start;
      if (!spinner_) count_ = start;
    }
    created_ = lastSample_ = lastDrawn_ = clock_();
    render(created_);
  }

  std::size_t Write(std::string_view bytes) override {
    const auto now = clock_();
    const std::size_t n = bytes.size();
    if (spinner_) {
      // Reducing n first keeps the sum below 50, and the second modulo keeps count_ below 25, so a
      // spinner does not reach length_ and does not finish: 24 plus 96 bytes gives (24 + 21) % 25
      // = 20.
      count_ = (count_ + static_cast<std::int64_t>(n % kWidth)) % kWidth;
    } else if (count_ < length_) {
      count_ = AddSaturating(count_, n);
    }
    total_ = AddSaturating(total_, n);
    received_ = AddSaturating(received_, n);
    sinceSample_ = AddSaturating(sinceSample_, n);
    if (now - lastSample_ > kSampleEvery) takeSample(now);
    // A count past the announced length means the length was wrong: the
    // bar stays as it was rather than showing more than 100 %.
    if (count_ > length_) return n;
    // The write that reaches the length gets past the throttle, or the finished line might not be
    // drawn.
    if (now - lastDrawn_ < kThrottle && count_ < length_) return n;
    render(now);
    return n;
  }

 private:
  void takeSample(steady_clock::time_point now) {
    if (samplesUsed_ == kMaxSamples) {
      std::move(samples_.begin() + 1, samples_.end(), samples_.begin());
      --samplesUsed_;
    }
    // The caller has checked that more than kSampleEvery has passed, so the divisor is above zero.
    samples_[samplesUsed_++] = static_cast<double>(sinceSample_) / Seconds(now - lastSample_);
    lastSample_ = now;
    sinceSample_ = 0;
  }

  // Everything of a redraw after the throttle: erase, then finish or draw.
  void render(steady_clock::time_point now) {
    if (drawnAny_) {
      // Blanks as many columns as the widest line so far, since a shorter line would leave the
      // tail of a longer one on screen.
      std::string erase = "\r";
      erase.append(widest_, ' ');
      erase += '\r';
      output_(erase);
    }
    if (!finished_ && count_ >= length_) {
      // Set before line() is called, because rateAt then gives the mean over the bar's whole life
      // instead of the recent samples.
      finished_ = true;
      draw(line(now));
      output_("\n");
    }
    if (finished_) return;
    draw(line(now));
    lastDrawn_ = now;
  }

  void draw(const LineParts& line) {
    const std::string shown = FitLine(line, columns_);
    output_(shown);
    widest_ = std::max(widest_, DisplayWidth(shown));
    drawnAny_ = true;
  }

  double rateAt(steady_clock::time_point now) const {
    if (samplesUsed_ == 0 || finished_) {
      const double seconds = Seconds(now - created_);
      return seconds > 0 ? static_cast<double>(received_) / seconds : 0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < samplesUsed_; ++i) sum += samples_[i];
    return sum / static_cast<double>(samplesUsed_);
  }

  LineParts line(steady_clock::time_point now) const {
    const auto elapsed = std::max(now - created_, steady_clock::duration::zero());
    const std::string elapsedText = FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const double rate = rateAt(now);
    if (spinner_) {
      // One frame per 100 ms: 3607 s is 36070 frames, and 36070 % 4 = 2 picks "-". The clamp on
      // elapsed keeps the index from going negative.
      const auto frame = kSpinner[static_cast<std::size_t>(elapsed / 100ms % 4)];
      return {.Head = fmt::format("\r{} ", frame),
              .Description = description_,
              .Body = " ",
              .Count = fmt::format("({}/-", total_),
              .Rate = ", " + FormatRate(rate),
              .Time = fmt::format(" [{}] ", elapsedText)};
    }
    // 128-bit products: a count near the 64-bit limit times 100 must not wrap.
    const auto percent = length_ > 0 ? static_cast<std::int64_t>(static_cast<__int128>(count_) * 100 / length_) : 0;
    // 42 of 100 gives 42 * 25 / 100 = 10 cells, nine fills and a head; 3 of 100 gives 0 cells and
    // no head.
    const auto filled = length_ > 0 ? static_cast<std::int64_t>(static_cast<__int128>(count_) * kWidth / length_) : 0;
    std::string body = fmt::format("{:4d}% [", percent);
    if (filled > 0) {
      Repeat(body, kFill, filled - 1);
      body += filled == kWidth ? kFill : kHead;
    }
    Repeat(body, kEmpty, kWidth - filled);
    body += "] ";
    LineParts line{.Head = "\r",
                   .Description = description_,
                   .Body = std::move(body),
                   .Count = fmt::format("({}/{}", total_, length_),
                   .Rate = ", " + FormatRate(rate),
                   .Time = ""};
    // At 100 % there is no time left to show. A length of 0 keeps percent at 0, so its one line
    // still has the field.
    if (percent < 100) {
      line.Time = fmt::format(" [{}:{}]", elapsedText, FormatDuration(RemainingSeconds(length_ - count_, rate)));
    }
    return line;
  }

  // Declared before length_, whose initializer reads it.
  const bool spinner_;
  const std::int64_t length_;
  const std::string description_;
  const Clock clock_;
  const Output output_;
  const std::size_t columns_;  // 0: lines are drawn as they are

  // Position within length_; for a spinner it only circles from 0 to 24.
  std::int64_t count_ = 0;
  std::int64_t total_ = 0;     // shown: the bytes at hand before the bar and those since
  std::int64_t received_ = 0;  // since the bar was made: the rate's
  std::int64_t sinceSample_ = 0;
  steady_clock::time_point created_;
  steady_clock::time_point lastSample_;
  steady_clock::time_point lastDrawn_;
  // Bytes per second, oldest first; only the first samplesUsed_ entries hold samples.
  std::array<double, kMaxSamples> samples_{};
  std::size_t samplesUsed_ = 0;
  std::size_t widest_ = 0;
  bool drawnAny_ = false;
  bool finished_ = false;
};

}  // namespace

// The constructor calls both clock and output, so each must hold a function.
std::unique_ptr<ProgressBar> NewProgressBar(std::int64_t length, std::string description, Clock clock, Output output,
                                            const TerminalWidth& width, std::int64_t start) {
  // Once per bar: a terminal resized during one download is not followed.
  const std::size_t columns = width ? width() : 0;
  return std::make_unique<Bar>(length, std::move(description), std::move(clock), std::move(output), columns, start);
}

std::size_t StderrColumns() {
  if (::isatty(STDERR_FILENO) == 0) return 0;
  winsize size{};
  // A serial line that nobody sized with stty reports 0 columns; the
  // terminal at its other end is then most likely the classic 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::unique_ptr<ProgressBar> GetProgressBar(std::int64_t length, const std::string& description, std::int64_t start) {
  return NewProgressBar(
      length, description, [] { return std::chrono::steady_clock::now(); },
      // A bar that cannot be drawn must not stop the download.
      [](std::string_view piece) { (void)platform::WriteAll(STDERR_FILENO, piece, "stderr"); }, StderrColumns, start);
}

}  // namespace kelvo::progressbar
