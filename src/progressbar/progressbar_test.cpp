/*
 * Checks the progress bar in two ways. The first tests swap file descriptor 2 for a pipe, a
 * read-only descriptor or a pseudo-terminal; those that draw use the real clock, so they leave the
 * timing-dependent parts of the output unchecked. The BarTest fixture instead hands the bar a
 * clock that stands still until At moves it and an output that collects each piece, so whole
 * lines, rates and times can be compared exactly. Take empties that collection between steps.
 */
#include "progressbar/progressbar.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "progressbar/display_width.h"

namespace kelvo::progressbar {
namespace {

// Points standard error somewhere else for the life of the object.
class StderrSwap {
 public:
  // The initializer saves the old descriptor before the body overwrites it. The caller keeps
  // ownership of fd and may close it at once, since descriptor 2 is then a duplicate of its own.
  explicit StderrSwap(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StderrSwap() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(GetProgressBarTest, DrawsOnStandardError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::size_t written = 0;
  {
    // The inner block ends the swap before the pipe is read: descriptor 2 is a second write end,
    // and the read loop sees the end of the data only when both are closed.
    StderrSwap swap(fds[1]);
    auto bar = GetProgressBar(3, "x");
    written = bar->Write("abc");
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);

  EXPECT_EQ(written, 3u);
  const std::string created = "\rx   0% [" + std::string(25, ' ') + "] (0/3, 0 it/hr) [0s:0s]";
  // The line is plain ASCII here, so its bytes less the leading "\r" are its columns.
  const std::string erase = "\r" + std::string(created.size() - 1, ' ') + "\r";
  // The rate on the finished line depends on how fast the test ran, so only the text before and
  // after it is compared.
  ASSERT_TRUE(out.starts_with(created + erase + "\rx 100% [\x1b[32m=\x1b[0m")) << out;
  EXPECT_TRUE(out.ends_with(")\x1b[0m\n")) << out;
}

TEST(GetProgressBarTest, IgnoresAnUnwritableStandardError) {
  const int readOnly = open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  // Writes to a descriptor opened read-only fail, yet Write must still report every byte as taken.
  StderrSwap swap(readOnly);
  close(readOnly);
  auto bar = GetProgressBar(-1, "x");
  EXPECT_EQ(bar->Write("abc"), 3u);
  EXPECT_EQ(bar->Write(""), 0u);
}

// A pseudo-terminal of `columns` columns, raw so that what the program
// writes is what the other side reads.
class Pty {
 public:
  // Any failing step returns early and leaves a descriptor negative, which Ok() reports; callers
  // must check it before using the terminal.
  explicit Pty(unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal_ < 0) return;
    termios mode{};
    tcgetattr(terminal_, &mode);
    // Without raw mode the terminal would turn "\n" into "\r\n" on output, and the text read back
    // would differ from what was written.
    cfmakeraw(&mode);
    tcsetattr(terminal_, TCSANOW, &mode);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ioctl(terminal_, TIOCSWINSZ, &size);
  }
  ~Pty() {
    CloseTerminal();
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return master_ >= 0 && terminal_ >= 0; }
  int Terminal() const { return terminal_; }
  void CloseTerminal() {
    if (terminal_ >= 0) close(terminal_);
    // Resetting to -1 lets the destructor call this again without closing the descriptor twice.
    terminal_ = -1;
  }
  // Everything written on the terminal side, once it is closed.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    // Ends on the end of the data or on an error; on Linux, reading the master fails once the
    // terminal side is closed and drained.
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

TEST(GetProgressBarTest, MeasuresTheTerminalOnStandardError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    StderrSwap swap(fds[1]);
    EXPECT_EQ(StderrColumns(), 0u);  // a pipe: lines stay as they are
  }
  close(fds[0]);
  close(fds[1]);
  struct Case {
    unsigned short Columns;
    std::size_t Seen;
  } cases[] = {{40, 40}, {132, 132}, {0, 80}};  // 0: a serial line nobody sized
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Columns);
    Pty pty(c.Columns);
    ASSERT_TRUE(pty.Ok());
    // Declared after pty, so it is destroyed first and standard error is restored before the
    // terminal closes.
    StderrSwap swap(pty.Terminal());
    EXPECT_EQ(StderrColumns(), c.Seen);
  }
}

TEST(GetProgressBarTest, DrawsWithinANarrowTerminal) {
  Pty pty(40);
  ASSERT_TRUE(pty.Ok());
  {
    StderrSwap swap(pty.Terminal());
    auto bar = GetProgressBar(3, "Скачивание kelvo-welcome-assistant");
    bar->Write("abc");
  }
  pty.CloseTerminal();
  const std::string out = pty.ReadAll();
  ASSERT_TRUE(out.ends_with("\x1b[0m\n")) << out;
  // Every drawing and erasing between one "\r" or "\n" and the next keeps to
  // one row.
  std::string row;
  // Erasing pieces consist of blanks between two "\r", so they are measured as rows too.
  for (const char ch : out) {
    if (ch != '\r' && ch != '\n') {
      row += ch;
      continue;
    }
    EXPECT_LE(DisplayWidth(row), 40u) << row;
    row.clear();
  }
  // The parenthesis closing right after the count shows that the rate was left out to fit 40
  // columns.
  EXPECT_NE(out.find("(3/3)"), std::string::npos) << out;
}

using namespace std::chrono_literals;
using Pieces = std::vector<std::string>;

// The green and reset escape sequences around one character: ten bytes that fill a single column.
const std::string kFill = "\x1b[32m=\x1b[0m";
const std::string kHead = "\x1b[32m>\x1b[0m";
const std::string kReset = "\x1b[0m";

std::string Times(const std::string& mark, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += mark;
  return out;
}
std::string Spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// The piece render sends before redrawing; cells is the widest line drawn so far, not just the
// last one.
std::string Erase(int cells) { return "\r" + Spaces(cells) + "\r"; }

// "d   0% [" ... "] (0/100, 0 it/hr) [0s:0s]" on screen.
constexpr int kCreationWidth = 59;

// The lambdas capture the fixture, so a bar must not be used after its test. Make passes no width,
// so lines are drawn unfitted.
class BarTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProgressBar> Make(std::int64_t length, std::string description = "d") {
    return NewProgressBar(
        length, std::move(description), [this] { return now_; },
        [this](std::string_view piece) { pieces_.emplace_back(piece); });
  }
  // The offset counts from kStart, not from the previous call.
  void At(std::chrono::steady_clock::duration sinceStart) { now_ = kStart + sinceStart; }
  Pieces Take() { return std::exchange(pieces_, {}); }

  static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point now_ = kStart;
  Pieces pieces_;
};

TEST_F(BarTest, DrawsAtCreation) {
  Make(100, "Скачивание a.deb");
  EXPECT_EQ(Take(), Pieces{"\rСкачивание a.deb   0% [" + Spaces(25) + "] (0/100, 0 it/hr) [0s:0s]"});

  Make(-1, "Скачивание b");
  EXPECT_EQ(Take(), Pieces{"\r| Скачивание b (0/-, 0 it/hr) [0s] "});
}

TEST_F(BarTest, ShowsPercentageCellsAndStatistics) {
  struct Case {
    std::int64_t Length;
    std::size_t Count;
    std::string Line;
  } cases[] = {
      {100, 5, "\rd   5% [" + kHead + Spaces(24) + "] (5/100, 5 it/s) [1s:19s]" + kReset},
      {100, 42, "\rd  42% [" + Times(kFill, 9) + kHead + Spaces(15) + "] (42/100, 42 it/s) [1s:1s]" + kReset},
      {25, 10, "\rd  40% [" + Times(kFill, 9) + kHead + Spaces(15) + "] (10/25, 10 it/s) [1s:1s]" + kReset},
      {100, 96, "\rd  96% [" + Times(kFill, 23) + kHead + " ] (96/100, 96 it/s) [1s:0s]" + kReset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    // The case before left the clock at 1 s; a bar created then would see no time pass before its
    // write.
    now_ = kStart;
    auto bar = Make(c.Length);
    Take();
    At(1s);
    EXPECT_EQ(bar->Write(std::string(c.Count, 'x')), c.Count);
    // "0/25" is one digit shorter than "0/100", so that creation line is one column narrower.
    EXPECT_EQ(Take(), (Pieces{Erase(kCreationWidth - (c.Length == 25 ? 1 : 0)), c.Line}));
  }
}

TEST_F(BarTest, FinishesOnceWithALineBreak) {
  auto bar = Make(25);
  At(1s);
  bar->Write(std::string(10, 'x'));
  const int widthAt40 = 59;  // "d  40% [" ... "] (10/25, 10 it/s) [1s:1s]"
  Take();
  At(1010ms);  // inside the throttle, but reaching the length is always drawn
  EXPECT_EQ(bar->Write(std::string(15, 'x')), 15u);
  // The finished line is only 51 columns wide, but later erasing keeps to the widest, 59. Its rate
  // is the mean of the whole run: 25 bytes in 1.01 s is 24.75, shown as 25.
  EXPECT_EQ(Take(), (Pieces{Erase(widthAt40), "\rd 100% [" + Times(kFill, 25) + "] (25/25, 25 it/s)" + kReset, "\n"}));

  // Finished: later writes only blank the fresh line, nothing is drawn again.
  At(5s);
  EXPECT_EQ(bar->Write("more"), 4u);
  EXPECT_EQ(bar->Write(""), 0u);
  EXPECT_EQ(Take(), (Pieces{Erase(widthAt40), Erase(widthAt40)}));
}

TEST_F(BarTest, LengthZeroFinishesAtCreation) {
  auto bar = Make(0);
  // No bytes are needed to reach 0, so the bar finishes in its constructor. The percentage stays
  // 0, which keeps the time field.
  EXPECT_EQ(Take(), (Pieces{"\rd   0% [" + Spaces(25) + "] (0/0, 0 it/hr) [0s:0s]", "\n"}));
}

// A file kept from an earlier run: its bytes are counted but are no part of
// this run's rate.
TEST_F(BarTest, StartsAtTheBytesAlreadyAtHand) {
  auto whole = NewProgressBar(
      100, "d", [this] { return now_; }, [this](std::string_view piece) { pieces_.emplace_back(piece); }, {}, 100);
  // All bytes were at hand and none came through this bar, hence a full bar with a rate of 0.
  EXPECT_EQ(Take(), (Pieces{"\rd 100% [" + Times(kFill, 25) + "] (100/100, 0 it/hr)" + kReset, "\n"}));

  auto part = NewProgressBar(
      100, "d", [this] { return now_; }, [this](std::string_view piece) { pieces_.emplace_back(piece); }, {}, 90);
  EXPECT_EQ(Take(),
            Pieces{"\rd  90% [" + Times(kFill, 21) + kHead + Spaces(3) + "] (90/100, 0 it/hr) [0s:0s]" + kReset});
  At(1s);
  part->Write(std::string(5, 'x'));
  // The rate counts the 5 bytes of this run, not all 95, and 5 bytes left at 5 a second make 1 s.
  // 95 * 25 / 100 = 23 cells.
  EXPECT_EQ(Take().back(), "\rd  95% [" + Times(kFill, 22) + kHead + Spaces(2) + "] (95/100, 5 it/s) [1s:1s]" + kReset);
  At(2s);
  part->Write(std::string(5, 'x'));
  const Pieces finish = Take();
  ASSERT_EQ(finish.size(), 3u);
  EXPECT_EQ(finish[1], "\rd 100% [" + Times(kFill, 25) + "] (100/100, 5 it/s)" + kReset);
  EXPECT_EQ(finish[2], "\n");
}

TEST_F(BarTest, ThrottlesRedrawsToOnePer65Milliseconds) {
  auto bar = Make(100);
  Take();
  At(10ms);
  bar->Write("x");
  At(64ms);
  bar->Write("x");
  EXPECT_EQ(Take(), Pieces{});

  At(65ms);
  bar->Write("x");
  // No sample exists before half a second, so the rate is the mean since creation: 3 / 0.065 = 46.
  // The 97 bytes left then take 2.1 s, cut to 2.
  EXPECT_EQ(Take(), (Pieces{Erase(kCreationWidth), "\rd   3% [" + Spaces(25) + "] (3/100, 46 it/s) [0s:2s]"}));

  At(129ms);
  bar->Write("x");
  // The throttle runs from the last drawing at 65 ms, so 129 ms is only 64 ms later.
  EXPECT_EQ(Take(), Pieces{});

  At(130ms);
  bar->Write(std::string(96, 'x'));
  EXPECT_EQ(Take(),
            (Pieces{Erase(kCreationWidth), "\rd 100% [" + Times(kFill, 25) + "] (100/100, 769 it/s)" + kReset, "\n"}));
}

TEST_F(BarTest, CountPastTheLengthStopsDrawingForGood) {
  auto bar = Make(10);
  At(1s);
  bar->Write(std::string(5, 'x'));
  Take();
  At(2s);
  // 5 + 10 = 15 passes the length of 10. The count stays there, so the writes after it draw and
  // erase nothing either.
  EXPECT_EQ(bar->Write(std::string(10, 'x')), 10u);
  At(3s);
  EXPECT_EQ(bar->Write("x"), 1u);
  EXPECT_EQ(bar->Write(""), 0u);
  EXPECT_EQ(Take(), Pieces{});
}

TEST_F(BarTest, HalfAByteASecondReadsThirtyPerMinute) {
  auto bar = Make(100);
  Take();
  At(2s);
  bar->Write("x");
  // 0.5 a second is not above 1, so it is shown as 30 a minute; 99 bytes left at that rate take
  // 198 s, or 3m18s.
  EXPECT_EQ(Take(), (Pieces{Erase(kCreationWidth), "\rd   1% [" + Spaces(25) + "] (1/100, 30 it/min) [2s:3m18s]"}));
}

TEST_F(BarTest, RateIsTheMeanOfTheTenNewestHalfSecondSamples) {
  auto bar = Make(1000000);
  At(1s);
  bar->Write(std::string(1000, 'x'));  // sample 1000/s
  At(2s);
  bar->Write(std::string(10, 'x'));  // sample 10/s
  // The mean of 1000 and 10 is 505, and 998990 / 505 is 1978 s, or 32m58s.
  EXPECT_EQ(Take().back(), "\rd   0% [" + Spaces(25) + "] (1010/1000000, 505 it/s) [2s:32m58s]");

  for (int s = 3; s <= 11; ++s) {  // nine more samples of 10/s push out the first
    At(std::chrono::seconds(s));
    bar->Write(std::string(10, 'x'));
  }
  At(11500ms);  // exactly half a second: no new sample
  bar->Write(std::string(100, 'x'));
  // The last 100 bytes are in the total but in no sample, so the rate stays 10 and 998800 bytes
  // take 99880 s.
  EXPECT_EQ(Take().back(), "\rd   0% [" + Spaces(25) + "] (1200/1000000, 10 it/s) [11s:27h44m40s]");
}

TEST_F(BarTest, SpinnerTurnsEveryTenthOfASecondAndNeverEnds) {
  auto bar = Make(-1);
  Take();
  const char* frames[] = {"/", "-", "\\", "|"};
  for (int i = 1; i <= 4; ++i) {
    At(std::chrono::milliseconds(100 * i));
    bar->Write("x");
    const Pieces pieces = Take();
    ASSERT_EQ(pieces.size(), 2u);
    // Each write comes before the first sample, so the rate is i bytes in i tenths of a second.
    EXPECT_EQ(pieces[1], fmt::format("\r{} d ({}/-, 10 it/s) [0s] ", frames[i - 1], i));
  }
  At(65s);
  bar->Write(std::string(96, 'x'));  // a multiple of 25 more bytes than the bar's end count
  At(3607s);
  bar->Write("x");
  const Pieces pieces = Take();
  // Two pairs of erasing and drawing: a line break would show up as a fifth piece.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], "\r- d (100/-, 2 it/s) [1m5s] ");
  // The samples are 100 / 65 and 1 / 3542 a second; their mean of about 0.77 is 46 a minute.
  EXPECT_EQ(pieces[3], "\r- d (101/-, 46 it/min) [1h0m7s] ");
}

TEST_F(BarTest, ConvertsColourNamesInTheDescription) {
  const std::string rest = "   0% [" + Spaces(25) + "] (0/100, 0 it/hr) [0s:0s]";
  struct Case {
    std::string Description;
    std::string Line;
  } cases[] = {
      {"[red]файл", "\r\x1b[31mфайл" + rest + kReset},
      {"[RED]файл", "\r[RED]файл" + rest},
      {"[файл] [word]", "\r[файл] [word]" + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Description);
    Make(100, c.Description);
    // At 0 % no cell is coloured, so the reset expected in the first case is due to the
    // description's colour alone.
    EXPECT_EQ(Take(), Pieces{c.Line});
  }
}

TEST_F(BarTest, ErasesByDisplayWidth) {
  constexpr int kWithoutDescription = kCreationWidth - 1;
  struct Case {
    std::string Description;
    int Cells;
  } cases[] = {
      {"file", 4}, {"Скачивание", 10}, {"下载文件", 8}, {"ＡＢ", 4}, {"e\xcc\x81", 1}, {"[red]x[reset]", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Description);
    now_ = kStart;
    auto bar = Make(100, c.Description);
    Take();
    At(100ms);
    bar->Write("");
    const Pieces pieces = Take();
    ASSERT_EQ(pieces.size(), 2u);
    // The erasing reveals how wide the first line was taken to be; a wide character counts as 2
    // columns, a combining accent or a colour name as 0.
    EXPECT_EQ(pieces[0], Erase(kWithoutDescription + c.Cells));
  }
}

TEST_F(BarTest, FitsEveryDrawingToTheTerminalMeasuredOnceAtCreation) {
  int asked = 0;
  auto bar = NewProgressBar(
      393452, "Скачивание kelvo-welcome", [this] { return now_; },
      [this](std::string_view piece) { pieces_.emplace_back(piece); },
      [&asked] {
        ++asked;
        return std::size_t{80};
      });
  At(1s);
  bar->Write(std::string(301461, 'x'));
  At(2s);
  bar->Write(std::string(393452 - 301461, 'x'));
  const Pieces pieces = Take();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(pieces.size(), 6u);  // drawn, erased, drawn, erased, finished, "\n"
  for (const auto& piece : pieces) EXPECT_LE(DisplayWidth(piece), 80u) << piece;
  // 301461 * 25 / 393452 gives 19 cells, 18 fills and a head. Rate and time are gone to fit 80
  // columns, while description and count stay whole.
  EXPECT_EQ(pieces[2],
            "\rСкачивание kelvo-welcome  76% [" + Times(kFill, 18) + kHead + Spaces(6) + "] (301461/393452)" + kReset);
  EXPECT_EQ(pieces[4], "\rСкачивание kelvo-welcome 100% [" + Times(kFill, 25) + "] (393452/393452)" + kReset);
  EXPECT_EQ(pieces[5], "\n");
}

}  // namespace
}  // namespace kelvo::progressbar
