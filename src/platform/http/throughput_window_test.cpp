#include "platform/http/throughput_window.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;
using Duration = ThroughputWindow::Duration;

constexpr std::int64_t KiB = 1024;

Duration Seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// A link that brings `piece` bytes every `every`, watched for `watch` the
// way a transfer does (a look at every piece and every second between):
// when the window first finds too little, or nothing.
std::optional<Duration> FirstShort(std::int64_t piece, Duration every, Duration watch) {
  ThroughputWindow window(120s, 120 * KiB);
  Duration nextPiece = every;
  for (Duration t = 0s; t <= watch;) {
    if (!window.Enough(t)) return t;
    if (t == nextPiece) {
      window.Add(t, piece);
      nextPiece += every;
    }
    t = std::min(nextPiece, t + window.UntilNextCheck(t));
  }
  return std::nullopt;
}

TEST(ThroughputWindowTest, PassesALinkFromAboutOneKibPerSecondUp) {
  // TLS hands a body over in records of up to 16 KiB, so a slow link's bytes
  // arrive in lumps; 1.1 KiB/s passes whatever the lump size.
  struct Case {
    std::string Name;
    std::int64_t Piece;
    Duration Every;
    bool Passes;
  } cases[] = {
      {"1.1 KiB/s in 1 KiB pieces", KiB, Seconds(1 / 1.1), true},
      {"1.1 KiB/s in 16 KiB records", 16 * KiB, Seconds(16 / 1.1), true},
      {"1.05 KiB/s in 100 byte pieces", 105, 100ms, true},
      {"2 KiB/s in 16 KiB records", 16 * KiB, 8s, true},
      {"64 KiB/s", 64 * KiB, 1s, true},
      {"0.95 KiB/s in 100 byte pieces", 95, 100ms, false},
      {"1 KiB/s in 16 KiB records, 112 KiB in some windows", 16 * KiB, 16s, false},
      {"one byte just under a stall limit of 120 s", 1, 119s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto shortAt = FirstShort(c.Piece, c.Every, 30min);
    if (c.Passes) {
      EXPECT_EQ(shortAt, std::nullopt) << "short at " << shortAt->count() << " ns";
    } else {
      ASSERT_NE(shortAt, std::nullopt);
      // Found at the end of the first window that held too little.
      EXPECT_GE(*shortAt, 120s);
      EXPECT_LE(*shortAt, 4min);
    }
  }
}

TEST(ThroughputWindowTest, JudgesWholeWindowsOnly) {
  // A body that ends within the window is never too slow, however small.
  ThroughputWindow slowStart(120s, 120 * KiB);
  slowStart.Add(1s, 10);
  EXPECT_TRUE(slowStart.Enough(119s));
  EXPECT_FALSE(slowStart.Enough(120s));

  // A burst at the start carries the first window, not the next one.
  ThroughputWindow burst(120s, 120 * KiB);
  burst.Add(500ms, 1024 * KiB);
  EXPECT_TRUE(burst.Enough(120s + 999ms));
  EXPECT_FALSE(burst.Enough(121s));
}

TEST(ThroughputWindowTest, BytesThatComeLaterDoNotHideAShortWindow) {
  // Between two looks the transfer counts what arrived: the windows that
  // ended before it are judged all the same.
  ThroughputWindow window(120s, 120 * KiB);
  window.Add(10s, KiB);
  window.Add(200s, 1024 * KiB);
  EXPECT_FALSE(window.Enough(200s));
  // And too little once is too little for good.
  window.Add(300s, 1024 * KiB);
  EXPECT_FALSE(window.Enough(301s));
}

TEST(ThroughputWindowTest, TellsWhenTheNextWindowEnds) {
  ThroughputWindow window(120s, 120 * KiB);
  EXPECT_EQ(window.UntilNextCheck(0s), 120s);
  EXPECT_EQ(window.UntilNextCheck(100s + 250ms), 19s + 750ms);
  EXPECT_EQ(window.UntilNextCheck(150s + 250ms), 750ms);
  EXPECT_EQ(window.UntilNextCheck(151s), 1s);

  // A shortened window slides in shorter slices.
  ThroughputWindow shortWindow(6s, 6 * KiB);
  EXPECT_EQ(shortWindow.UntilNextCheck(7s + 20ms), 30ms);
}

TEST(ThroughputWindowTest, AWindowOrMinimumOfZeroIsOff) {
  for (auto window : {ThroughputWindow(0s, 120 * KiB), ThroughputWindow(120s, 0)}) {
    window.Add(1s, 1);
    EXPECT_TRUE(window.Enough(1h));
  }
}

}  // namespace
}  // namespace kelvo::platform
