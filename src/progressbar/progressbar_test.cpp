#include "progressbar/progressbar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "progressbar/display_width.h"

namespace kelvo::progressbar {
namespace {

// Points standard error somewhere else for the life of the object.
class StderrSwap {
 public:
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
  const std::string erase = "\r" + std::string(created.size() - 1, ' ') + "\r";
  ASSERT_TRUE(out.starts_with(created + erase + "\rx 100% [\x1b[32m=\x1b[0m")) << out;
  EXPECT_TRUE(out.ends_with(")\x1b[0m\n")) << out;
}

TEST(GetProgressBarTest, IgnoresAnUnwritableStandardError) {
  const int read_only = open("/dev/null", O_RDONLY);
  ASSERT_GE(read_only, 0);
  StderrSwap swap(read_only);
  close(read_only);
  auto bar = GetProgressBar(-1, "x");
  EXPECT_EQ(bar->Write("abc"), 3u);
  EXPECT_EQ(bar->Write(""), 0u);
}

// A pseudo-terminal of `columns` columns, raw so that what the program
// writes is what the other side reads.
class Pty {
 public:
  explicit Pty(unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal_ < 0) return;
    termios mode{};
    tcgetattr(terminal_, &mode);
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
    terminal_ = -1;
  }
  // Everything written on the terminal side, once it is closed.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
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
    unsigned short columns;
    std::size_t seen;
  } cases[] = {{40, 40}, {132, 132}, {0, 80}};  // 0: a serial line nobody sized
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    Pty pty(c.columns);
    ASSERT_TRUE(pty.Ok());
    StderrSwap swap(pty.Terminal());
    EXPECT_EQ(StderrColumns(), c.seen);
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
  for (const char ch : out) {
    if (ch != '\r' && ch != '\n') {
      row += ch;
      continue;
    }
    EXPECT_LE(DisplayWidth(row), 40u) << row;
    row.clear();
  }
  EXPECT_NE(out.find("(3/3)"), std::string::npos) << out;
}

}  // namespace
}  // namespace kelvo::progressbar
